// installLangNS: builds namespace "core" in its fixed order: the six values
// core starts with, then the rows of the core listing (core_defs.inc) one by
// one. The order is observable: a function value defined under several
// names carries the last of them, each Def makes a new var (so the second
// `compare` is the var found by name), and no definition warns about
// shadowing because the engine learns which namespace is core only near the
// end.
#include <cmath>

#include "rt/builtin_util.h"
#include "rt/core/builtins.h"
#include "rt/equality.h"
#include "rt/ns/installers.h"
#include "vm/data/coll/list.h"
#include "vm/engine/namespace.h"
#include "vm/engine/native_fn.h"
#include "vm/engine/ns_registry.h"
#include "vm/engine/var.h"

namespace qk::rt {
namespace {

using vm::NativeFn;

// The native bootstrap macro: (ns name ...) becomes (in-ns (quote name)).
Result nsMacro(Args args) {
  if (args.empty() || !args[0].is<vm::Symbol>()) return vm::NIL;
  Value quoted[] = {vm::NewSymbol("quote"), args[0]};
  Value form[] = {vm::NewSymbol("in-ns"), vm::NewListObj(Args(quoted))};
  return vm::NewListObj(Args(form));
}

// not= over the = function captured when core was made: redefining the var
// = later does not change it.
struct NotEquals {
  NativeFn* eq;
  Result operator()(Args args) const {
    if (args.size() < 2) return vm::FALSE_VALUE;
    if (args.size() == 2 && args[0].isAnyFloat() && args[1].isAnyFloat() && std::isnan(args[0].asFloat()) &&
        std::isnan(args[1].asFloat()))
      return vm::FALSE_VALUE;
    Result r = eq->Invoke(args);
    if (r.err) return r.err;
    return Value::Bool(!IsTruthy(r.val));
  }
};

// The function value an earlier row defined under `name`.
NativeFn* coreFn(vm::Namespace* core, std::string_view name) { return core->LookupLocal(name)->Root().as<NativeFn>(); }

// One row of the core listing; exactly one of the fields after the name is
// set.
struct CoreRow {
  const char* name;
  vm::BuiltinFn entry = nullptr;
  vm::BuiltinNoErrFn noFail = nullptr;
  const char* same = nullptr;
  Value (*maker)(vm::Namespace* core) = nullptr;
  void (*step)() = nullptr;
};

#define QK_CORE(N, F) {.name = N, .entry = F},
#define QK_CORE_NOFAIL(N, F) {.name = N, .noFail = F},
#define QK_CORE_SAME(N, EARLIER) {.name = N, .same = EARLIER},
#define QK_CORE_MADE(N, MAKER) {.name = N, .maker = MAKER},
#define QK_CORE_STEP(STEP) {.name = #STEP, .step = STEP},
const CoreRow kCoreRows[] = {
#include "rt/core/core_defs.inc"
};

}  // namespace

Value notEqualsFn(vm::Namespace* core) { return vm::WrapFn(NotEquals{coreFn(core, "=")}); }

Value mapvFn(vm::Namespace* core) { return makeMapv(coreFn(core, "map*"), coreFn(core, "vec")); }

void installLangNS() {
  vm::Namespace* core = vm::NewNamespace("core");
  vm::CurrentNS = core->Def("*ns*", core);
  core->Def("*compiling-aot*", vm::FALSE_VALUE);
  core->Def("*in-wasm*", vm::FALSE_VALUE);
  core->Def("Object", vm::AnyType);
  core->Def("*ansi?*", vm::TRUE_VALUE);
  core->Def("ns", vm::Wrap(nsMacro));
  core->LookupLocal("ns")->SetMacro();

  for (const CoreRow& row : kCoreRows) {
    Value v;
    if (row.entry) v = vm::Wrap(row.entry);
    else if (row.noFail) v = vm::WrapNoErr(row.noFail);
    else if (row.same) v = coreFn(core, row.same);
    else if (row.maker) v = row.maker(core);
    else {
      row.step();
      continue;
    }
    core->Def(row.name, v);
  }
  installFastEntries(core);

  vm::CoreNS = core;
  vm::SetCoreNamespace(core);
  vm::RegisterNS(core);
  installHostTypeAliases(core);
}

}  // namespace qk::rt
