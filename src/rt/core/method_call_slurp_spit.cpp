// The host-style method call `.` with its fallback, and the whole-file
// builtins slurp and spit.
//
// A call (.m target args...) first asks the target, when it answers method
// calls. What it does not answer falls back, in this order, to: the Checker
// shim of deftypes; .reduce as core's reduce; and a function named like the
// method as the current namespace resolves it (its own vars, then its
// refers in the order they were made). Nothing else is consulted: a method
// that none of these answers is an error, never a call of whatever function
// of that name some unrelated namespace happens to define.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/syserror.h"
#include "rt/builtin_util.h"
#include "rt/core/builtins.h"
#include "rt/call_util.h"
#include "vm/engine/dtype.h"
#include "vm/engine/namespace.h"
#include "vm/engine/ns_registry.h"
#include "vm/engine/var.h"

namespace qk::rt {

using vm::Value;

namespace {

// The function a var found by name holds, or absent.
Value fnOfVar(Value v) {
  if (!v.is<vm::Var>()) return Value();
  Value f = v.as<vm::Var>()->Deref();
  return f.has(vm::CAP_FN) ? f : Value();
}

Result invokeMethodFallback(Value receiver, vm::Symbol* method, Args args, Error* firstErr) {
  std::string_view m = method->view();
  if (receiver.is<vm::DTypeInstance>() && args.size() == 1) {
    std::string_view tn = receiver.as<vm::DTypeInstance>()->GetDType()->Name();
    if (tn.size() >= 7 && tn.ends_with("Checker")) {
      if (m == "isDouble") return Value::Bool(args[0].isFloat());
      if (m == "isLong") return Value::Bool(args[0].isInt());
    }
  }
  if (m == "reduce" && (args.size() == 1 || args.size() == 2) && vm::CoreNS) {
    Value f = fnOfVar(vm::CoreNS->Lookup(vm::NewSymbol("reduce")));
    if (f.isPresent()) {
      if (args.size() == 1) return call2(f, args[0], receiver);
      Value a[3] = {args[0], args[1], receiver};
      return f->Invoke(Args(a, 3));
    }
  }
  Value cur = vm::CurrentNS ? vm::CurrentNS->Deref() : Value();
  if (cur.is<vm::Namespace>()) {
    Value f = fnOfVar(cur.as<vm::Namespace>()->Lookup(method));
    if (f.isPresent()) return callWith(f, receiver, args);
  }
  return firstErr;
}

// Opens a file named by a String; a name holding a NUL byte names no file.
int openNamed(Value name, int flags, int& err) {
  std::string_view n = stringView(name);
  if (n.find('\0') != std::string_view::npos) {
    err = EINVAL;
    return -1;
  }
  int fd = ::open(name.as<vm::String>()->data(), flags | O_CLOEXEC, 0644);
  err = fd < 0 ? errno : 0;
  return fd;
}

}  // namespace

Result methodCall(Args args) {
  if (args.size() < 2) return arityError(args.size());
  if (!args[1].is<vm::Symbol>()) return vm::Errorf("method-invoke expected Symbol");
  Value target = args[0];
  auto* method = args[1].as<vm::Symbol>();
  Args rest = args.subspan(2);
  Error* first;
  if (target.has(vm::CAP_RECEIVER)) {
    Result r = target->InvokeMethod(method, rest);
    if (!r.err) return r;
    first = r.err;
  } else {
    first = vm::Errorf("method-invoke expected Receiver");
  }
  return invokeMethodFallback(target, method, rest, first);
}

Result slurp(Args args) {
  if (args.size() != 1) return arityError(args.size());
  if (!isString(args[0])) return vm::Errorf("slurp expected String");
  std::string_view path = stringView(args[0]);
  int err;
  int fd = openNamed(args[0], O_RDONLY, err);
  if (fd < 0) return vm::Errorf("slurp failed: %w", errors::PathError("open", path, err));
  std::string data;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return vm::Errorf("slurp failed: %w", errors::PathError("read", path, e));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return Value(vm::NewString(data));
}

Result spit(Args args) {
  if (args.size() != 2) return arityError(args.size());
  if (!isString(args[0]) || !isString(args[1])) return vm::Errorf("spit expected String");
  std::string_view path = stringView(args[0]);
  std::string_view content = stringView(args[1]);
  int err;
  int fd = openNamed(args[0], O_WRONLY | O_CREAT | O_TRUNC, err);
  if (fd < 0) return vm::Errorf("spit failed: %w", errors::PathError("open", path, err));
  size_t off = 0;
  while (off < content.size()) {
    ssize_t n = ::write(fd, content.data() + off, content.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return vm::Errorf("spit failed: %w", errors::PathError("write", path, e));
    }
    off += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return vm::Errorf("spit failed: %w", errors::PathError("close", path, errno));
  return NIL;
}

}  // namespace qk::rt
