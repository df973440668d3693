// Arbitrary text into the reader, with token recording on: whatever the
// input, every Read ends in a form or an error, and the recorded tokens stay
// in reading order without overlapping; read as data, the first form is a
// form or an error too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "compiler/compiler.h"
#include "compiler/reader.h"
#include "rt/runtime.h"
#include "vm/engine/ns_registry.h"
#include "vm/startup.h"
#include "base/thread.h"

namespace {
qk::vm::Namespace* home = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qk::vm::startup();
  qk::vm::noteThreadStack();
  // The native core: ::keywords and syntax-quote read the current namespace.
  qk::rt::initRuntime();
  qk::compiler::compilerInit();
  home = qk::vm::LookupOrRegisterNSNoLoad("fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Every nested backquote multiplies the expansion until the reader's bound
  // stops it; inputs with many would spend the run in that one path, which
  // the unit tests cover.
  if (std::count(text.begin(), text.end(), '`') > 4) return 0;
  qk::compiler::SetCurrentNS(home);
  qk::compiler::LispReader r(text, "fuzz", true);
  for (;;) {
    qk::vm::Result f = r.Read();
    if (f.err) break;
    if (f.val.isAbsent()) __builtin_trap();
  }
  int64_t last = 0;
  for (const qk::compiler::Token& t : r.Tokens) {
    if (t.Start < last || (t.End != -1 && t.End <= t.Start)) __builtin_trap();
    last = t.End == -1 ? t.Start : t.End;
  }
  // Read as data (edn), the same text gives sets, patterns and values with
  // metadata, never the void value.
  qk::vm::Result d = qk::compiler::ReadData(text);
  if (!d.err && (d.val.isAbsent() || d.val.is<qk::vm::Void>())) __builtin_trap();
  return 0;
}
