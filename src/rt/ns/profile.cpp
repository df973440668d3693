// The "profile" namespace: the engine's opcode counters (switched on and
// off, cleared, and turned into language data) and the sampling CPU
// profiler, whose profile goes to a file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "base/syserror.h"
#include "rt/builtin_util.h"
#include "rt/cpu_profiler.h"
#include "rt/sys_text.h"
#include "vm/data/coll/array_vector.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/coll/persistent_vector.h"
#include "vm/engine/namespace.h"
#include "vm/engine/native_fn.h"
#include "vm/engine/ns_registry.h"
#include "vm/engine/profiler.h"

namespace qk::rt {

namespace {

using vm::NIL;

// Held across the whole of cpu-start! and cpu-stop! once their arguments pass, so the profiler's
// state and the descriptor below change together.
std::mutex cpuProfMu;
// A value of -1 means no profile is running; both builtins use this as their state test.
int cpuProfFile = -1;  // the file receiving the profile in progress

// Returns null when the count is right; otherwise the error names the builtin, as in
// "profile/reset!: expected 0 args, got 2".
Error* noArgs(std::string_view name, Args args) {
  if (args.empty()) return nullptr;
  return vm::Errorf("profile/%s: expected 0 args, got %d", name, args.size());
}

Result enable(Args args) {
  if (Error* e = noArgs("enable!", args)) return Result(e);
  // This just sets the flag. Clearing the counters is left to reset!, so a program wanting a fresh
  // measurement calls that as well.
  vm::ProfilingEnabled.store(1);
  return NIL;
}

Result disable(Args args) {
  if (Error* e = noArgs("disable!", args)) return Result(e);
  vm::ProfilingEnabled.store(0);
  return NIL;
}

Result reset(Args args) {
  if (Error* e = noArgs("reset!", args)) return Result(e);
  vm::ResetProfile();
  return NIL;
}

// The mnemonic as a keyword, without the blanks the table pads it with.
Value mnemonic(std::string_view name) {
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  // An entry whose name is blank after trimming still needs a usable keyword, hence the
  // placeholder.
  return vm::InternKeyword(name.empty() ? "???" : name);
}

Value vectorOf(const vm::GcVector<Value>& items) {
  return Value(vm::NewPersistentVector(Args(items.data(), items.size())));
}

// Builds a map of two vectors: under :ops, rows of mnemonic and count; under :pairs, rows of
// previous mnemonic, current mnemonic and count. The two are read one after the other, so with
// counting still on they may not match exactly.
Result snapshot(Args args) {
  if (Error* e = noArgs("snapshot", args)) return Result(e);
  vm::GcVector<Value> ops, pairs;
  for (const vm::ProfileSample& s : vm::ProfileSnapshot()) {
    Value row[] = {mnemonic(s.Name), vm::MakeInt(static_cast<int64_t>(s.Count))};
    ops.push_back(vm::NewArrayVector(Args(row, 2)));
  }
  for (const vm::PairSample& s : vm::PairSnapshot()) {
    Value row[] = {mnemonic(s.PrevName), mnemonic(s.CurrName), vm::MakeInt(static_cast<int64_t>(s.Count))};
    pairs.push_back(vm::NewArrayVector(Args(row, 3)));
  }
  Value m = Value(vm::EmptyPersistentMap);
  // Assoc returns the extended map and leaves the shared empty map alone, so the result must be
  // assigned back.
  m = m.asObject()->Assoc(vm::InternKeyword("ops"), vectorOf(ops));
  m = m.asObject()->Assoc(vm::InternKeyword("pairs"), vectorOf(pairs));
  return m;
}

Result cpuStart(Args args) {
  if (args.size() != 1) return Result(vm::Errorf("profile/cpu-start!: expected 1 arg (path), got %d", args.size()));
  if (!isString(args[0])) return Result(errors::New("profile/cpu-start!: arg must be String"));
  std::lock_guard<std::mutex> g(cpuProfMu);
  // Refused before the file is opened, because O_TRUNC would otherwise wipe the output of the
  // profile in progress if the same path were given.
  if (cpuProfFile >= 0) return Result(errors::New("profile/cpu-start!: profile already in progress"));
  std::string path(stringView(args[0]));
  int fd = -1;
  // Preset for a path the system cannot take: open is then skipped, fd stays -1, and the check
  // below reports "invalid argument".
  errno = EINVAL;
  if (isSysText(path)) {
    do fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) return Result(vm::Errorf("profile/cpu-start!: %w", errors::PathError("open", path, errno)));
  if (Error* e = StartCPUProfile(fd)) {
    ::close(fd);
    return Result(vm::Errorf("profile/cpu-start!: %w", e));
  }
  // Recorded only after the profiler has started; on the failure path above, the descriptor is
  // closed and the state stays idle.
  cpuProfFile = fd;
  return NIL;
}

Result cpuStop(Args args) {
  if (!args.empty()) return Result(vm::Errorf("profile/cpu-stop!: expected 0 args, got %d", args.size()));
  std::lock_guard<std::mutex> g(cpuProfMu);
  if (cpuProfFile < 0) return Result(errors::New("profile/cpu-stop!: no profile in progress"));
  // The profiler is stopped before the file is closed, since it writes to that descriptor. Its
  // error is kept until later so that the cleanup happens either way.
  Error* written = StopCPUProfile();
  int fd = cpuProfFile;
  // Cleared before the close is checked, so a failed close or write still lets a new profile
  // start.
  cpuProfFile = -1;
  // A close error is reported ahead of a write error; an interrupted close counts as done.
  if (::close(fd) != 0 && errno != EINTR) return Result(vm::Errorf("profile/cpu-stop!: %w", errors::SyscallError("close", errno)));
  if (written) return Result(vm::Errorf("profile/cpu-stop!: %w", written));
  return NIL;
}

}  // namespace

void installProfileNS() {
  vm::Namespace* ns = vm::NewNamespace("profile");
  ns->Refer(vm::CoreNS, "", true);
  // profile's own reset!; excluding core's keeps the shadowing warning quiet.
  ns->Exclude(vm::NewSymbol("reset!"));
  ns->Def("enable!", vm::Wrap(enable));
  ns->Def("disable!", vm::Wrap(disable));
  ns->Def("reset!", vm::Wrap(reset));
  ns->Def("snapshot", vm::Wrap(snapshot));
  ns->Def("cpu-start!", vm::Wrap(cpuStart));
  ns->Def("cpu-stop!", vm::Wrap(cpuStop));
  vm::RegisterNS(ns);
}

}  // namespace qk::rt
