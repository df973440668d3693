// Which of core's functions are fresh producers (vm/engine/fresh_producer.h).
//
// Each returns a new object that nothing else references and keeps its last
// argument only as its source, for every arity: the natives map*, filter*,
// take*, take-while* and keep* make a lazy sequence of their step over that
// argument (map* over its seq), or give the empty list or an error; called
// with a function only, map, filter, take, take-while and keep return a
// transducer, and take with a count that is not an Int a lazy sequence over
// a thunk. The compiled ones reach their native step through core's vars,
// so each stays fresh only while those vars hold what they hold at start-up:
// map calls map* (apply for four collections and more), filter filter*,
// remove filter (and through it filter*), take take*, take-while
// take-while* and keep keep*. (take also asks int?, which only chooses
// between two fresh results.)
#include "rt/core/builtins.h"
#include "vm/engine/fresh_producer.h"
#include "vm/engine/namespace.h"
#include "vm/engine/var.h"

namespace qk::rt {

void markFreshProducers(vm::Namespace* core) {
  struct Row {
    const char* name;
    const char* via[2];
  };
  static constexpr Row rows[] = {
      {"map*", {}},
      {"filter*", {}},
      {"take*", {}},
      {"take-while*", {}},
      {"keep*", {}},
      {"map", {"map*", "apply"}},
      {"filter", {"filter*"}},
      {"remove", {"filter", "filter*"}},
      {"take", {"take*"}},
      {"take-while", {"take-while*"}},
      {"keep", {"keep*"}},
  };
  for (const Row& row : rows) {
    vm::Var* var = core->LookupLocal(row.name);
    if (!var || !var->Root().isObj()) continue;
    vm::Var* via[2] = {nullptr, nullptr};
    bool found = true;
    for (int i = 0; i < 2 && row.via[i]; i++) found &= (via[i] = core->LookupLocal(row.via[i])) != nullptr;
    if (!found) continue;
    vm::Object* fn = var->Root().asObject();
    if (!via[0]) vm::MarkFreshProducer(fn, {});
    else if (!via[1]) vm::MarkFreshProducer(fn, {via[0]});
    else vm::MarkFreshProducer(fn, {via[0], via[1]});
  }
}

}  // namespace qk::rt
