#include "vm/data/coll/iterate.h"

#include "base/fmt.h"
#include "vm/data/host_value.h"
#include "vm/data/coll/list.h"
#include "vm/data/types.h"

namespace qk::vm {

ValueType* Iterate::Type() { return IterateType; }
HostValue Iterate::Unbox() { return HostValue::none(); }
void Iterate::Print(std::string& out) { out += Sprintf("<quenk.lang.Iterate %s %s>", f, state); }
Object* Iterate::Cons(Value v) { return NewCons(v, this); }

Object* Iterate::Next() {
  Value arg = state;
  Result r = f.asObject() ? f->Invoke(Args(&arg, 1)) : Result(Errorf("%s is not a function", f));
  // Ending quietly would pass a failure off as the end of the sequence.
  if (r.err) raise(r.err);
  return new Iterate(f, r.val.isAbsent() ? NIL : r.val);
}

}  // namespace qk::vm
