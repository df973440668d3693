#include "boot/bootstrap.h"

#include <unistd.h>

#include <cstdio>

#include "compiler/compiler.h"
#include "boot/precompiled_bundle.h"
#include "compiler/reader.h"
#include "resolver/embedded_sources.h"
#include "boot/core_bundle.h"
#include "rt/core/builtins.h"
#include "rt/runtime_hooks.h"
#include "vm/engine/consts.h"
#include "base/fmt.h"
#include "vm/engine/frame.h"
#include "vm/engine/native_fn.h"
#include "vm/engine/ns_registry.h"
#include "vm/data/string.h"
#include "vm/engine/var.h"

namespace qk::boot {

using namespace qk::compiler;

using vm::Args;
using vm::NIL;
using vm::Result;
using vm::Value;

namespace {

// Static data is scanned by the collector, so the pool stays alive here.
vm::Consts* consts = nullptr;

Result resultOf(const CompileResult& r) {
  if (r.err) return Result(NIL, r.err);
  return r.value.isAbsent() || r.value.is<vm::Void>() ? NIL : r.value;
}

void compileCoreSource() {
  std::string_view text = resolver::EmbeddedSource("core");
  // Without a core text the native core is all there is.
  if (text.empty()) return;
  vm::Namespace* core = vm::NS("core");
  Context* c = NewCompiler(consts, core);
  c->SetSource("<embedded:core>");
  CompileResult r = c->CompileMultiple(text);
  if (r.err) {
    std::string msg = "core.qk compilation failed: " + r.err->Text() + "\n";
    std::fflush(stdout);
    (void)!::write(2, msg.data(), msg.size());
    _exit(1);
  }
}

Result readStringBuiltin(Args a) {
  if (a.size() != 1 || !a[0].is<vm::String>()) return NIL;
  return ReadString(a[0].as<vm::String>()->view());
}

Result readDataBuiltin(Args a) {
  if (a.size() != 1 || !a[0].is<vm::String>()) return NIL;
  return ReadData(a[0].as<vm::String>()->view());
}

Result loadStringBuiltin(Args a) {
  if (a.size() != 1 || !a[0].is<vm::String>()) return NIL;
  // The text is loaded in core, which stays current afterwards.
  return evalStringInNS(a[0].as<vm::String>()->view(), vm::NS("core"));
}

Result evalBuiltin(Args a) {
  if (a.size() != 1) return NIL;
  CompileResult r;
  {
    // The current namespace is read and compiled against with no load on
    // another thread switching it meanwhile.
    vm::NSLoadExclusion noLoads;
    // A pool of its own over the shared one: the constants new to this form
    // live as long as the code compiled from it (a function it defines keeps
    // them), not as long as the process, so an eval loop stays flat.
    Context* c = NewCompiler(vm::NewChildConsts(consts), CurrentNS());
    c->SetSource("<eval>");
    r = c->CompileFormChunk(a[0]);
  }
  if (r.err) return Result(NIL, r.err);
  vm::Frame* f = vm::NewFrame(r.chunk, {});
  Result run = f->RunProtected();
  vm::ReleaseFrame(f);
  if (run.err) return Result(NIL, run.err);
  return run.val.isAbsent() ? NIL : run.val;
}

Result setReadCljBuiltin(Args a) {
  if (a.empty()) return vm::Errorf("runtime error: index out of range [0] with length 0");
  setReadClj(vm::IsTruthy(a[0]));
  return NIL;
}

vm::Var* defineIn(vm::Namespace* ns, std::string_view name, vm::BuiltinFn fn) {
  Value v = ns->LookupOrAdd(vm::NewSymbol(name));
  vm::NativeFn* f = vm::Wrap(fn);
  f->SetName(name);
  v.as<vm::Var>()->SetRoot(f);
  return v.as<vm::Var>();
}

void defineInCore(vm::Namespace* core, std::string_view name, vm::BuiltinFn fn) { defineIn(core, name, fn); }

}  // namespace

vm::Consts* startupConsts() { return consts; }

Result evalStringInNS(std::string_view code, vm::Namespace* ns) {
  // A pool of its own, as eval's: a load-string loop stays flat.
  Context* c = NewCompiler(vm::NewChildConsts(consts), ns);
  c->SetSource("<default>");
  return resultOf(c->CompileMultiple(code));
}

void evalInit() {
  consts = vm::NewConsts();
  // The bundle when there is one and it loads; else, silently, the source.
  std::string_view bundle = CoreCompiledQKB();
  if (bundle.empty() || loadPrecompiledBundle(bundle, consts)) compileCoreSource();
  markEmbeddedNamespaces();
  postCoreInit();
}

void postCoreInit() {
  if (!consts) consts = vm::NewConsts();
  vm::Namespace* core = vm::CoreNS ? vm::CoreNS : vm::NS("core");
  defineInCore(core, "read-string", readStringBuiltin);
  defineInCore(core, "load-string", loadStringBuiltin);
  defineInCore(core, "eval", evalBuiltin);
  defineInCore(core, "set-read-clj!", setReadCljBuiltin);
  rt::markFreshProducers(core);
  // The one reading of data: edn's read-string (through this private var of
  // its namespace) and the pod client's edn payloads.
  defineIn(vm::LookupOrRegisterNSNoLoad("edn"), "read-data", readDataBuiltin)->SetPrivate();
  rt::readEDN = [](std::string_view text) { return ReadData(text); };
  rt::evalInNS = evalStringInNS;
}

}  // namespace qk::boot
