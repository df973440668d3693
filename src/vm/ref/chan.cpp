#include "vm/ref/chan.h"

#include "vm/host/boxed.h"
#include "vm/data/lang_errors.h"
#include "base/fmt.h"
#include "vm/data/host_type.h"
#include "vm/data/host_value.h"
#include "base/thread.h"
#include "vm/data/types.h"

namespace qk::vm {

Chan* NewChan(int64_t capacity) { return new Chan(capacity); }

void Chan::Put(Value v) {
  std::unique_lock lock(mu_);
  if (closed_) raise(errors::New("send on closed channel"));
  // Room: a buffered channel takes up to its capacity; an unbuffered one
  // holds the one value being handed over.
  size_t room = capacity_ > 0 ? static_cast<size_t>(capacity_) : 1;
  changed_.wait(lock, [&] { return queue_.size() < room || closed_; });
  if (closed_) raise(errors::New("send on closed channel"));
  queue_.push_back(v);
  uint64_t ticket = ++putCount_;
  changed_.notify_all();
  if (capacity_ == 0) changed_.wait(lock, [&] { return takeCount_ >= ticket; });
}

bool Chan::Take(Value& out) {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return !queue_.empty() || closed_; });
  if (queue_.empty()) return false;
  out = queue_.front();
  queue_.pop_front();
  takeCount_++;
  changed_.notify_all();
  return true;
}

void Chan::Close() {
  std::unique_lock lock(mu_);
  if (closed_) raise(errors::New("close of closed channel"));
  closed_ = true;
  changed_.notify_all();
}

bool Chan::Closed() {
  std::unique_lock lock(mu_);
  return closed_;
}

ValueType* Chan::Type() { return ChanType; }
void Chan::Print(std::string& out) { out += Sprintf("<chan %p>", static_cast<const void*>(this)); }
HostValue Chan::Unbox() { return HostValue::ofObject(this); }

namespace {

// Moves every element of a host channel, converted, into ch; closes ch
// when the host channel is closed and drained. Each put waits for a taker.
void forward(HostChannel* host, const HostType* elem, Chan* ch) {
  size_t size = elem && elem->size ? elem->size : sizeof(void*);
  while (true) {
    // Scanned storage: an element may hold language values.
    void* storage = gcAlloc(size);
    if (!host->Receive(storage)) break;
    // A failed conversion sends the value returned beside its error.
    Result r = BoxValue(HostView{elem, storage});
    ch->Put(r.val.isAbsent() ? NIL : r.val);
  }
  ch->Close();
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
      // A fault in host code, or a channel closed by its user, ends the
      // forwarding; takers see the channel closed rather than waiting for
      // ever.
      try {
        ch->Close();
      } catch (...) {
      }
    }
  });
  return Value(ch);
}

}  // namespace

void initChanType() { theChanType.box = boxChan; }

}  // namespace qk::vm
