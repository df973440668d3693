/*
 * Gives compiler tests a small core namespace, fresh namespaces to compile in, and helpers that
 * turn results and bytecode into text. Core is built once, on first use, and freshNamespace makes
 * sure of that before it registers a new namespace and makes it current; newContext and run build
 * on it. The note! builtin appends to one text shared by the whole process and guarded by a mutex.
 * takeNotes empties it, so notes that a test does not take are seen by the next caller.
 */
#include "support/compiler_env.h"

#include <atomic>
#include <mutex>

#include "compiler/namespace_env.h"
#include "vm/engine/ns_registry.h"
#include "vm/data/coll/array_vector.h"
#include "vm/data/num/arith.h"
#include "vm/engine/code_chunk.h"
#include "vm/engine/consts.h"
#include "vm/data/lang_errors.h"
#include "base/fmt.h"
#include "vm/data/coll/list.h"
#include "vm/engine/native_fn.h"
#include "vm/engine/opcodes.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/coll/persistent_set.h"
#include "vm/engine/var.h"

namespace qk::compiler::testing {

using vm::Args;
using vm::Result;
using vm::Value;

namespace {

std::mutex notesMu;
std::string notes;

// Copies the items of a collection into a vector; nil gives none. A value that already is a seq is
// walked as it stands, others are asked for their seq first. The walk runs to the end, so the
// sequence must be finite.
vm::GcVector<Value> seqItems(Value coll) {
  vm::GcVector<Value> out;
  if (coll.isNil()) return out;
  vm::Object* s = coll.has(vm::CAP_SEQ) ? coll.asObject() : coll->Seq();
  for (; !vm::SeqIsEmpty(s); s = s->Next()) out.push_back(s->First());
  return out;
}

Result sum(Args a) {
  // Starting from 0 makes a call without arguments return 0. An error from NumAdd ends the loop
  // and is returned.
  Value acc = vm::MakeInt(0);
  for (Value v : a) {
    QK_TRY(r, vm::NumAdd(acc, v));
    acc = r;
  }
  return acc;
}

Result apply(Args a) {
  if (a.empty()) return vm::Errorf("apply needs a function");
  // The last argument is left out here because its items are appended below: (apply f 1 [2 3])
  // starts with 1 and ends up calling f with 1 2 3. With only the function given, the range is
  // empty.
  vm::GcVector<Value> args(a.begin() + 1, a.end() - (a.size() > 1 ? 1 : 0));
  if (a.size() > 1) {
    vm::GcVector<Value> rest = seqItems(a.back());
    args.insert(args.end(), rest.begin(), rest.end());
  }
  return a[0]->Invoke(args);
}

Result concatStar(Args a) {
  vm::GcVector<Value> all;
  for (Value v : a) {
    // Checked before seqItems, which would call Seq() on the value. Nil passes and adds nothing.
    if (!v.isNil() && !v.has(vm::CAP_SEQ) && !v.has(vm::CAP_SEQUABLE)) return vm::Errorf("concat expected Seq");
    vm::GcVector<Value> items = seqItems(v);
    all.insert(all.end(), items.begin(), items.end());
  }
  return vm::NewListObj(all);
}

void def(vm::Namespace* ns, std::string_view name, vm::BuiltinFn fn) { ns->Def(name, vm::Wrap(fn)); }

// As the core installer does: *ns* first, whose var holds the current
// namespace, then the builtins; then core is registered.
vm::Namespace* makeCore() {
  vm::Namespace* core = vm::NewNamespace("core");
  vm::CurrentNS = core->Def("*ns*", core);
  def(core, "vector", [](Args a) -> Result { return vm::NewArrayVector(a); });
  def(core, "array-map", [](Args a) -> Result { return vm::NewArrayMap(a); });
  def(core, "hash-map", [](Args a) -> Result { return vm::NewMap(a); });
  def(core, "hash-set", [](Args a) -> Result { return vm::NewSet(a); });
  def(core, "list", [](Args a) -> Result { return vm::NewListObj(a); });
  def(core, "apply", apply);
  def(core, "concat*", concatStar);
  def(core, "throw", [](Args a) -> Result { return Result(vm::NIL, vm::NewThrownError(a.empty() ? vm::NIL : a[0])); });
  def(core, "fail", [](Args a) -> Result { return vm::Errorf("failed: %v", a.empty() ? vm::NIL : a[0]); });
  def(core, "note!", [](Args a) -> Result {
    std::lock_guard<std::mutex> g(notesMu);
    notes += (a.empty() ? vm::NIL : a[0]).String() + "\n";
    return vm::NIL;
  });
  def(core, "set-macro!", [](Args a) -> Result {
    a[0].as<vm::Var>()->SetMacro();
    return vm::NIL;
  });
  def(core, "+", sum);
  def(core, "inc", [](Args a) -> Result { return vm::NumAdd(a[0], vm::MakeInt(1)); });
  def(core, "dec", [](Args a) -> Result { return vm::NumSub(a[0], vm::MakeInt(1)); });
  // A single argument is negated, so (- 5) gives -5.
  def(core, "-", [](Args a) -> Result { return a.size() == 1 ? vm::NumNeg(a[0]) : vm::NumSub(a[0], a[1]); });
  def(core, "*", [](Args a) -> Result { return vm::NumMul(a[0], a[1]); });
  // Called as functions, these return nil whatever the arguments; they give the names a var in
  // core.
  for (const char* cmp : {"<", "<=", ">", ">=", "="}) def(core, cmp, [](Args) -> Result { return vm::NIL; });
  vm::CoreNS = core;
  vm::RegisterNS(core);
  return core;
}

// Numbers the test namespaces, test0, test1 and so on, so that no two calls share one.
std::atomic<int> nsCounter{0};

}  // namespace

vm::Namespace* testCore() {
  static vm::Namespace* core = makeCore();
  return core;
}

vm::Namespace* freshNamespace() {
  // Called for its effect: core must be registered and CurrentNS set before the new namespace is
  // made current.
  testCore();
  vm::Namespace* ns = vm::LookupOrRegisterNSNoLoad(vm::Sprintf("test%d", nsCounter.fetch_add(1)));
  SetCurrentNS(ns);
  return ns;
}

std::string takeNotes() {
  std::lock_guard<std::mutex> g(notesMu);
  std::string out;
  // The swap happens under the lock, so a note is either in this result or kept for the next call.
  out.swap(notes);
  return out;
}

Context* newContext() { return NewCompiler(vm::NewConsts(), freshNamespace()); }

std::string runIn(Context* c, std::string_view text) {
  CompileResult r = c->CompileMultiple(text);
  if (r.err) return "!" + r.err->Text();
  return r.value.String();
}

std::string run(std::string_view text) { return runIn(newContext(), text); }

// Prints each instruction as offset:mnemonic, its operands separated by commas, then a slash and
// the annotation.
std::string listing(const vm::CodeChunk* chunk) {
  std::string out;
  const auto& code = chunk->Code();
  for (size_t ip = 0; ip < code.size();) {
    int32_t w = code[ip];
    uint8_t op = vm::opcodeOf(w);
    if (!out.empty()) out += ' ';
    out += std::to_string(ip) + ":";
    out += op < vm::kOpcodeCount ? vm::kOpInfo[op].mnemonic : "???";
    // An unknown opcode counts as having no operands, so the listing goes on at the very next
    // word.
    int n = op < vm::kOpcodeCount ? vm::kOpInfo[op].operands : 0;
    // Operands past the end of the code print as 0 instead of being read.
    for (int i = 1; i <= n; i++) out += (i == 1 ? " " : ",") + std::to_string(ip + i < code.size() ? code[ip + i] : 0);
    out += "/" + std::to_string(vm::annotationOf(w));
    ip += 1 + static_cast<size_t>(n);
  }
  return out;
}

}  // namespace qk::compiler::testing
