// transformer-seq*: the lazy sequence of what a transducer produces from a
// source, pulling source elements only as the sequence is walked.
//
// One state is shared by every cell of a result. Its reducing function only
// buffers: the step appends the item, the completion returns the
// accumulator. A cell delivers the oldest buffered item, or fills the buffer
// by stepping through the source until an item appears, the source ends or
// the transducer stops; at the end the completion runs once and may buffer
// last items. A step or completion that fails does not cut the sequence
// short silently: the items buffered before the failure are delivered, and
// the cell after them fails with that error. After a failed step the
// completion never runs: it would flush state the failed step left half
// made, and its items would come out ahead of the error.
//
// The state has no lock: each cell is made by realising the previous one
// and is realised once under its own lock, so fills run one after another.
#include "rt/builtin_util.h"
#include "rt/core/builtins.h"
#include "rt/call_util.h"
#include "rt/seq_coerce.h"
#include "vm/data/coll/lazy_seq.h"
#include "vm/data/coll/list.h"
#include "vm/data/coll/reduced.h"

namespace qk::rt {

using vm::Object;
using vm::Value;

namespace {

struct TState : vm::GcObject {
  Object* src = nullptr;  // the unconsumed source; none when exhausted or stopped
  vm::GcVector<Value> buf;
  size_t head = 0;  // buf[head..] are waiting, oldest first
  Value xf;
  bool done = false;     // the completion has run
  bool stopped = false;  // early termination or a failed step
  Error* err = nullptr;  // delivered once the buffer has drained

  bool buffered() const { return head < buf.size(); }
  Value takeOldest() {
    Value v = buf[head++];
    if (head == buf.size()) {
      buf.clear();
      head = 0;
    }
    return v;
  }
  // Whether the source still has an element (realising it when lazy).
  bool sourceLeft() {
    src = forceSeq(src);
    if (vm::SeqIsEmpty(src)) src = nullptr;
    return src != nullptr;
  }

  void fill() {
    while (!buffered() && !stopped && sourceLeft()) {
      Value x = src->First();
      src = src->Next();
      Result r = call2(xf, NIL, x);
      if (r.err) {
        stopped = true;
        err = r.err;
        return;
      }
      if (vm::IsReduced(r.val)) {
        stopped = true;
        src = nullptr;
      }
    }
    if (err || (!stopped && sourceLeft())) return;
    if (!done) {
      done = true;
      Result r = call1(xf, NIL);
      if (r.err) err = r.err;
    }
  }
};

Object* cell(TState* st);

Result realiseCell(TState* st) {
  if (!st->buffered()) st->fill();
  if (st->buffered()) {
    Value item = st->takeOldest();
    return Value(vm::NewCons(item, cell(st)));
  }
  if (st->err) return st->err;
  return Value(vm::EmptyList);
}

Object* cell(TState* st) {
  return vm::NewLazySeq(vm::WrapFn([st](Args) -> Result { return realiseCell(st); }));
}

}  // namespace

Result transformerSeq(Args args) {
  if (args.size() != 2) return vm::Errorf("transformer-seq* expects 2 args");
  Value xform = args[0];
  if (!xform.has(vm::CAP_FN)) return vm::Errorf("transformer-seq* expected xform Fn");
  QK_TRY(s, seqOf(args[1]));
  if (s.isAbsent()) return Value(vm::EmptyList);
  auto* st = new TState();
  st->src = s.asObject();
  vm::NativeFn* rf = vm::WrapFn([st](Args a) -> Result {
    if (a.size() == 2) {
      st->buf.push_back(a[1]);
      return a[0];
    }
    if (a.size() == 1) return a[0];
    return NIL;
  });
  QK_TRY(xf, call1(xform, Value(rf)));
  if (!xf.has(vm::CAP_FN)) return vm::Errorf("xform did not return a function");
  st->xf = xf;
  return Value(cell(st));
}

}  // namespace qk::rt
