#include "vm/host/ref_boxing.h"

#include "base/thread.h"
#include "vm/data/host_type.h"
#include "vm/data/host_value.h"
#include "vm/data/lang_errors.h"
#include "vm/data/types.h"
#include "vm/host/boxed.h"
#include "vm/ref/atom.h"
#include "vm/ref/chan.h"

namespace qk::vm {
namespace {

// Moves every element of a host channel, converted, into ch; closes ch
// when the host channel is closed and drained. Each put waits for a taker.
void forward(HostChannel* host, const HostType* elem, Chan* ch) {
  size_t size = elem && elem->size ? elem->size : sizeof(void*);
  while (true) {
    // Scanned storage: an element may hold language values.
    void* storage = gcAlloc(size);
    if (!host->Receive(storage)) break;
    // An element that does not convert arrives as its error, the value a
    // catch would see, never as a nil in its place.
    Result r = BoxValue(HostView{elem, storage});
    Value v = r.err ? errorToValue(r.err) : r.val.isAbsent() ? NIL : r.val;
    if (ch->Send(v) == ChanStatus::Closed) return;  // closed by its user: nobody takes any more
  }
  ch->TryClose();
}

Result boxChan(ValueType* self, const HostValue& h) {
  if (h.k != HostValue::K::Ptr || !h.type || h.type->kind != HostKind::Chan || !h.ptr)
    return new TypeError(h, "is not a channel", self);
  auto* host = static_cast<HostChannel*>(h.ptr);
  const HostType* elem = h.type->elem;
  Chan* ch = NewChan();
  spawnThread([host, elem, ch] {
    try {
      forward(host, elem, ch);
    } catch (...) {
      // A fault in host code ends the forwarding; takers see the channel
      // closed rather than waiting for ever.
      ch->TryClose();
    }
  });
  return Value(ch);
}

// Any host value: boxed, then held by a new atom.
Result boxAtom(ValueType*, const HostValue& h) {
  Result r = ToQuenk(h);
  if (r.err) return r.err;
  return Value(NewAtom(r.val));
}

}  // namespace

void refBoxingStartup() {
  theAtomType.box = boxAtom;
  theChanType.box = boxChan;
}

}  // namespace qk::vm
