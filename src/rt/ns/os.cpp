// The "os" namespace: the process environment, the command-line arguments,
// the working directory, directory listings and file status, process exit,
// and external commands, run either in one call that captures their output
// (sh) or as a host command object the program drives itself (exec,
// with-stdin). Commands run programs directly, never through a shell.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "base/syserror.h"
#include "base/thread.h"
#include "rt/builtin_util.h"
#include "rt/child_process.h"
#include "rt/host_env.h"
#include "rt/host_records.h"
#include "rt/time_text.h"
#include "rt/stdout_sink.h"
#include "rt/sys_text.h"
#include "vm/data/coll/persistent_vector.h"
#include "vm/engine/namespace.h"
#include "vm/engine/native_fn.h"
#include "vm/engine/ns_registry.h"
#include "vm/host/boxed.h"
#include "vm/host/host_func.h"

namespace qk::rt {

namespace {

using vm::NIL;

// The length is taken from s rather than from a search for the terminator, so text with a NUL byte
// inside still reports its full size.
std::string_view gcText(std::string_view s) { return {vm::gcStrdup(s), s.size()}; }

// ---- the host command ----

// A program with its arguments, not started until Start, Run, Output or
// CombinedOutput. Standard streams not attached go to the null device.
struct HostCommand {
  const char* name;      // as given (collector text)
  vm::GcVector<std::string_view>* args;
  int stdinFd = -1;  // the read end of the input pipe, once made
  // Holds a real process id only after a successful start, which wait then uses to reap the child.
  pid_t pid = -1;
  // The two flags only ever go from false to true, so one command object stands for at most one
  // child and one wait.
  bool started = false, waited = false;
  // Start, Wait, Run, Output, CombinedOutput and with-stdin take this lock. The lower-case start,
  // wait and collect expect it to be held already and must not take it again, since std::mutex is
  // not recursive.
  std::mutex* mu;

  // Launches the program with the given output descriptors, where -1 means not attached. A failure
  // leaves started false, so the call can be repeated; a lookup failure also keeps the input pipe
  // for that next attempt.
  Error* start(int out, int err) {
    if (started) return errors::New("exec: already started");
    std::string path;
    if (Error* e = lookPath(name, path)) return e;
    ChildSpec spec;
    spec.path = path;
    // The program sees its name as the caller gave it, while the resolved path is used to find the
    // executable.
    spec.argv.emplace_back(name);
    for (std::string_view a : *args) spec.argv.emplace_back(a);
    spec.in = stdinFd;
    spec.out = out;
    spec.err = err;
    // The error is held back until the read end is closed, so that happens on failure too. If this
    // process kept that end open, the thread writing the input would never notice that the child
    // had gone and could block on a full pipe.
    Error* e = startChild(spec, pid);
    // The child has its own copy of the input pipe's read end.
    if (stdinFd >= 0) {
      ::close(stdinFd);
      stdinFd = -1;
    }
    if (e) return e;
    started = true;
    return nullptr;
  }
  Error* wait() {
    if (!started) return errors::New("exec: not started");
    if (waited) return errors::New("exec: Wait was already called");
    // Set before waiting, so even a failed wait is not repeated: once a child is reaped, its
    // process id may belong to another process.
    waited = true;
    int status = waitChild(pid);
    if (status < 0) return errors::SyscallError("wait", errno);
    return waitStatusError(status);
  }
  // Runs to the end with standard output (and standard error too when
  // combined) collected.
  vm::HostReturn<std::string_view> collect(bool combined) {
    // Checked here as well as in start, so that a second call fails before it makes a pipe.
    if (started) return {{}, errors::New("exec: already started")};
    int fds[2];
    if (int e = makePipe(fds)) return {{}, errors::SyscallError("pipe", e)};
    // When combined, both streams share one descriptor, so their text arrives in the order it was
    // written. The write end is closed here straight afterwards, because reading would not reach
    // the end of the pipe while this process still held it.
    Error* e = start(fds[1], combined ? fds[1] : -1);
    ::close(fds[1]);
    if (e) {
      ::close(fds[0]);
      return {{}, e};
    }
    std::string out, none;
    // Reading comes before waiting: a child that fills the pipe blocks until someone reads, and
    // waiting first would then hang both sides. The -1 says there is no separate error pipe.
    drainPipes(fds[0], out, -1, none);
    Error* w = wait();
    // Output is returned even when the wait reports an error, so a failing program's text is not
    // lost.
    return {gcText(out), w};
  }

  vm::HostReturn<Value> Start() {
    std::lock_guard<std::mutex> g(*mu);
    return {NIL, start(-1, -1)};
  }
  vm::HostReturn<Value> Wait() {
    std::lock_guard<std::mutex> g(*mu);
    return {NIL, wait()};
  }
  // The lock is held until the child ends, so other calls on the same command, with-stdin
  // included, block meanwhile.
  vm::HostReturn<Value> Run() {
    std::lock_guard<std::mutex> g(*mu);
    if (Error* e = start(-1, -1)) return {NIL, e};
    return {NIL, wait()};
  }
  vm::HostReturn<std::string_view> Output() {
    std::lock_guard<std::mutex> g(*mu);
    return collect(false);
  }
  vm::HostReturn<std::string_view> CombinedOutput() {
    std::lock_guard<std::mutex> g(*mu);
    return collect(true);
  }

  static const vm::HostType* hostType() {
    // A function-local static gives the descriptor one address for the whole run, which matters
    // because types are compared by pointer.
    static const vm::HostType t{.fullName = "exec.command", .bareName = "command", .kind = vm::HostKind::Struct,
                                .size = sizeof(HostCommand)};
    return &t;
  }
  static std::span<const vm::HostMethod> methods() {
    static const vm::HostMethod ms[] = {
        vm::hostMethod<&HostCommand::Start>("Start"),
        vm::hostMethod<&HostCommand::Wait>("Wait"),
        vm::hostMethod<&HostCommand::Run>("Run"),
        vm::hostMethod<&HostCommand::Output>("Output"),
        vm::hostMethod<&HostCommand::CombinedOutput>("CombinedOutput"),
    };
    return ms;
  }
  static const vm::HostType* hostPtrType() {
    static const vm::HostType t{.fullName = "exec.Cmd", .bareName = "Cmd", .kind = vm::HostKind::Pointer,
                                .size = sizeof(void*), .elem = hostType(), .methods = methods};
    return &t;
  }
};

// Returns the command behind a boxed pointer, or null for any other value. The type check must
// precede the cast, since h.ptr carries no type of its own.
HostCommand* commandOf(Value v) {
  if (!v.is<vm::Boxed>()) return nullptr;
  const vm::HostValue& h = v.as<vm::Boxed>()->HostVal();
  if (h.k != vm::HostValue::K::Ptr || h.type != HostCommand::hostPtrType()) return nullptr;
  return static_cast<HostCommand*>(h.ptr);
}

// ---- wrapped host functions ----

std::string_view osGetenv(std::string_view name) { return gcText(lookupEnv(name).value_or("")); }

// Builds the command without looking up or starting the program, so an unknown name is reported by
// the later start, not here. The name and arguments are copied into collector memory because the
// command outlives this call.
HostCommand* osExec(std::string_view program, vm::HostRest<std::string_view> rest) {
  auto* c = vm::gcNew<HostCommand>();
  c->name = vm::gcStrdup(program);
  c->args = vm::gcNew<vm::GcVector<std::string_view>>();
  for (size_t i = 0; i < rest.items.len; ++i) c->args->push_back(gcText(rest.items.data[i]));
  // The mutex is built in place with placement new, as the allocator returns raw memory and a
  // mutex must be constructed before use.
  c->mu = new (GC_MALLOC_UNCOLLECTABLE(sizeof(std::mutex))) std::mutex;
  return c;
}

std::string_view osTempDir() { return gcText(tempDir()); }

// ---- natives ----

Result withStdin(Args args) {
  if (args.size() < 2) return Result(errors::New("os/with-stdin expects a command and a String"));
  HostCommand* c = commandOf(args[0]);
  if (!c) return Result(errors::New("os/with-stdin expected a command from os/exec"));
  if (!isString(args[1])) return Result(errors::New("os/with-stdin expected String input"));
  std::lock_guard<std::mutex> g(*c->mu);
  // Input has to be attached before the start, since the child receives its descriptors at that
  // moment.
  if (c->started) return Result(errors::New("exec: Stdin already set"));
  // An open read end means input was already given; a second pipe would overwrite the descriptor
  // and leak the first.
  if (c->stdinFd >= 0) return Result(errors::New("exec: Stdin already set"));
  int fds[2];
  if (int e = makePipe(fds)) return Result(errors::SyscallError("pipe", e));
  c->stdinFd = fds[0];
  std::string_view text = stringView(args[1]);
  // The thread may still be writing after this call has returned, so it works from its own copy of
  // the text.
  const char* data = vm::gcStrdup(text);
  size_t len = text.size();
  int w = fds[1];
  // The writer ends once all is written or the reader is gone; SIGPIPE is
  // ignored process-wide, so a closed pipe is only a write error here.
  vm::spawnThread([data, len, w] {
    size_t done = 0;
    // A write may take part of the data: if 60 of 100 bytes are accepted, done becomes 60 and the
    // next round offers the remaining 40.
    while (done < len) {
      ssize_t n = ::write(w, data + done, len - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(w);
  });
  // Handing back the same command lets the call be nested inside the one that runs it.
  return args[0];
}

Result osExit(Args args) {
  if (args.size() != 1) return Result(errors::New("os/exit expects 1 arg"));
  if (!args[0].isInt()) return Result(errors::New("os/exit expected Int"));
  // There is no return after this call, so the function depends on it ending the process.
  exitProcessNow(static_cast<int>(args[0].asInt()));
}

Result cwd(Args) {
  std::optional<std::string> d = workingDir();
  if (!d) return Result(errors::SyscallError("getwd", errno));
  return Value(vm::NewString(*d));
}

Result osSetenv(Args args) {
  if (args.size() != 2) return Result(errors::New("os/setenv expects 2 args"));
  if (!isString(args[0])) return Result(errors::New("os/setenv expected String key"));
  if (!isString(args[1])) return Result(errors::New("os/setenv expected String value"));
  std::string_view key = stringView(args[0]);
  // Environment entries have the form name=value, so an empty name or one containing '=' could not
  // be read back as written.
  if (key.empty() || key.find('=') != std::string_view::npos) return Result(errors::SyscallError("setenv", EINVAL));
  if (int e = setEnv(key, stringView(args[1]))) return Result(errors::SyscallError("setenv", e));
  return NIL;
}

Result ls(Args args) {
  if (args.size() != 1) return Result(errors::New("os/ls expects 1 arg"));
  if (!isString(args[0])) return Result(errors::New("os/ls expected String path"));
  std::string path(stringView(args[0]));
  // A NUL byte would cut the path short at c_str(), and a different directory would be listed.
  if (!isSysText(path)) return Result(errors::PathError("open", path, EINVAL));
  DIR* d = ::opendir(path.c_str());
  if (!d) {
    int e = errno;
    if (e == ENOTDIR) return Result(errors::PathError("readdirent", path, e));
    return Result(errors::PathError("open", path, e));
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure; clearing errno first is what tells the
  // two apart after the loop.
  errno = 0;
  while (struct dirent* ent = ::readdir(d)) {
    std::string_view n = ent->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  // Saved before closedir, which may change errno itself.
  int e = errno;
  ::closedir(d);
  if (e) return Result(errors::PathError("readdirent", path, e));
  // readdir promises no order, so sorting by bytes makes the result repeatable.
  std::sort(names.begin(), names.end());
  vm::GcVector<Value> items;
  items.reserve(names.size());
  for (const std::string& n : names) items.push_back(vm::NewString(n));
  return Value(vm::NewPersistentVector(Args(items.data(), items.size())));
}

Result osStat(Args args) {
  if (args.size() != 1) return Result(errors::New("os/stat expects 1 arg"));
  if (!isString(args[0])) return Result(errors::New("os/stat expected String path"));
  std::string path(stringView(args[0]));
  if (!isSysText(path)) return Result(errors::PathError("stat", path, EINVAL));
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // A missing path gives nil rather than an error, so the call doubles as an existence test;
    // other failures, such as a denied directory, are still errors.
    if (errno == ENOENT) return NIL;
    return Result(errors::PathError("stat", path, errno));
  }
  // The name is the last part of the path: "/var/log/" loses its trailing slash and yields "log",
  // while "/" stays "/" because the loop and the cut both need more than one character.
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  if (size_t slash = name.rfind('/'); slash != std::string::npos && name.size() > 1) name = name.substr(slash + 1);
  // Widened to 64 bits before multiplying; 2 seconds and 5 nanoseconds give 2000000005.
  int64_t nanos = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  std::string mod = localTimeText(nanos);
  FileStat fs{gcText(name), static_cast<int64_t>(st.st_size), S_ISDIR(st.st_mode), gcText(mod)};
  return recordOf(fileStatMapping, fs);
}

Result sh(Args args) {
  if (args.empty()) return Result(errors::New("os/sh expects at least 1 arg"));
  if (!isString(args[0])) return Result(errors::New("os/sh expected String command"));
  std::string name(stringView(args[0]));
  ChildSpec spec;
  if (Error* e = lookPath(name, spec.path)) return Result(e);
  spec.argv.push_back(name);
  // Arguments that are not Strings are passed in printed form, so an Int 5 reaches the program as
  // "5".
  for (size_t i = 1; i < args.size(); ++i)
    spec.argv.push_back(isString(args[i]) ? std::string(stringView(args[i])) : args[i].String());
  pid_t pid;
  int status;
  std::string outText, errText;
  if (Error* e = runCaptured(spec, pid, status, outText, errText)) return Result(e);
  // A program that ran and failed is not an error here: its exit code goes into the record with
  // both texts, and the caller has to look at it.
  ShellResult r{exitCodeOf(status), gcText(outText), gcText(errText)};
  return recordOf(shellResultMapping, r);
}

Result osName(Args) { return Value(vm::NewString(kHostOS)); }
Result osArch(Args) { return Value(vm::NewString(kHostArch)); }
Result userName(Args) { return Value(vm::NewString(loginName())); }

Result hostname(Args) {
  char buf[256];
  if (::gethostname(buf, sizeof buf) != 0) return Result(errors::SyscallError("hostname", errno));
  // POSIX leaves open whether a truncated name is terminated, so the last byte is forced to NUL
  // before the buffer is read as a C string.
  buf[sizeof buf - 1] = '\0';
  return Value(vm::NewString(buf));
}

Value hostFn(const vm::HostValue& h) {
  Result r = vm::NativeFnType->Box(h);
  return r.val;
}

}  // namespace

void installOsNS() {
  vm::Namespace* ns = vm::NewNamespace("os");
  ns->Refer(vm::CoreNS, "", true);
  ns->Def("getenv", hostFn(vm::hostFunction<&osGetenv>()));
  ns->Def("exec", hostFn(vm::hostFunction<&osExec>()));
  ns->Def("with-stdin", vm::Wrap(withStdin));
  ns->Def("temp-dir", hostFn(vm::hostFunction<&osTempDir>()));
  vm::GcVector<Value> argv;
  // The arguments are copied once at installation, so os/args is a fixed vector rather than a
  // function.
  for (const std::string& a : processArgs()) argv.push_back(vm::NewString(a));
  ns->Def("args", Value(vm::NewPersistentVector(Args(argv.data(), argv.size()))));
  ns->Def("exit", vm::Wrap(osExit));
  ns->Def("cwd", vm::Wrap(cwd));
  ns->Def("setenv", vm::Wrap(osSetenv));
  ns->Def("ls", vm::Wrap(ls));
  ns->Def("stat", vm::Wrap(osStat));
  ns->Def("sh", vm::Wrap(sh));
  ns->Def("os-name", vm::Wrap(osName));
  ns->Def("arch", vm::Wrap(osArch));
  ns->Def("user-name", vm::Wrap(userName));
  ns->Def("hostname", vm::Wrap(hostname));
  ns->Def("file-separator", Value(vm::NewString("/")));
  ns->Def("path-separator", Value(vm::NewString(":")));
  ns->Def("line-separator", Value(vm::NewString("\n")));
  vm::RegisterNS(ns);
}

}  // namespace qk::rt
