// The "pods" namespace, also registered as "babashka.pods": load-pod starts
// a pod's executable as a child process, runs the describe handshake and
// makes a proxy var for every function the pod offers (or evaluates the
// client code the pod gives for a var); invoke calls a pod function by name,
// synchronously or with handlers that run on a dispatcher thread of their
// own. Every pod started is ended by ShutdownAllPods when the run ends.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>

#include "base/fmt.h"
#include "base/syserror.h"
#include "base/thread.h"
#include "rt/builtin_util.h"
#include "rt/child_process.h"
#include "rt/host_env.h"
#include "rt/ns/installers.h"
#include "rt/pod.h"
#include "rt/pod_cache.h"
#include "rt/runtime_hooks.h"
#include "rt/task.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/engine/error_recovery.h"
#include "vm/engine/namespace.h"
#include "vm/engine/native_fn.h"
#include "vm/engine/ns_registry.h"
#include "vm/engine/var.h"
#include "vm/ref/chan.h"

namespace qk::rt {

namespace {

using vm::NIL;

// How long the pods together get to end after they were asked to, before
// those still running are killed.
constexpr auto kShutdownGrace = std::chrono::seconds(2);

// The registry by pod id, and every pod ever started (a pod replaced in the
// registry by a later one of the same id is still ended at exit). Both under
// podRegistryMu; the started list, in scanned static storage, is what keeps
// the pods alive.
std::mutex podRegistryMu;
std::map<std::string, Pod*, std::less<>> podRegistry;
vm::GcVector<Pod*> startedPods;

void registerPod(Pod* pod) {
  std::lock_guard<std::mutex> lock(podRegistryMu);
  podRegistry[std::string(pod->id)] = pod;
  startedPods.push_back(pod);
}

Pod* lookupPod(std::string_view id) {
  std::lock_guard<std::mutex> lock(podRegistryMu);
  auto it = podRegistry.find(id);
  return it == podRegistry.end() ? nullptr : it->second;
}

void copyToStderr(int fd) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    podStderr(std::string_view(buf, static_cast<size_t>(n)));
  }
  ::close(fd);
}

void closeAll(std::initializer_list<int> fds) {
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
}

// Starts the child with three pipes and completes the handshake.
Error* startPod(const std::string& path, Pod*& out) {
  int in[2] = {-1, -1}, o[2] = {-1, -1}, e[2] = {-1, -1};
  int err = makePipe(in);
  if (!err) err = makePipe(o);
  if (!err) err = makePipe(e);
  if (err) {
    closeAll({in[0], in[1], o[0], o[1], e[0], e[1]});
    return errors::SyscallError("pipe", err);
  }
  std::vector<std::string> env = environSnapshot();
  env.push_back("BABASHKA_POD=true");
  ChildSpec spec;
  spec.path = path;
  spec.argv = {path};
  spec.env = &env;
  spec.in = in[0];
  spec.out = o[1];
  spec.err = e[1];
  pid_t pid = -1;
  Error* started = startChild(spec, pid);
  closeAll({in[0], o[1], e[1]});
  if (started) {
    closeAll({in[1], o[0], e[0]});
    return vm::Errorf("failed to start pod %s: %w", path, started);
  }
  Pod* pod = new Pod(path, pid, in[1], o[0]);
  int errFd = e[0];
  if (Error* t = startTask([errFd] { copyToStderr(errFd); })) {
    ::close(errFd);
    pod->Abort();
    return t;
  }
  if (Error* d = pod->describe()) {
    pod->Abort();
    return vm::Errorf("pod describe failed: %w", d);
  }
  if (Error* t = pod->startRouter()) {
    pod->Abort();
    return t;
  }
  out = pod;
  return nullptr;
}

vm::NativeFn* makePodProxy(Pod* pod, std::string_view qualified) {
  struct Proxy {
    Pod* pod;
    const char* var;
    size_t len;
    vm::Result operator()(Args args) const { return pod->Invoke(std::string_view(var, len), args); }
  };
  char* text = vm::gcStrdup(qualified);
  vm::NativeFn* fn = vm::WrapFn(Proxy{pod, text, qualified.size()});
  fn->ShareName(text);
  return fn;
}

Error* evalPodCode(std::string_view code, vm::Namespace* ns) {
  if (!evalInNS) return vm::Errorf("evalInNS not initialized");
  return evalInNS(code, ns).err;
}

void createProxyNamespaces(Pod* pod) {
  for (const PodNamespace& pns : pod->namespaces) {
    vm::Namespace* ns = vm::LookupOrRegisterNSNoLoad(pns.name);
    for (const PodVar& v : pns.vars) {
      if (!v.code.empty()) {
        if (Error* e = evalPodCode(v.code, ns))
          podStderr(vm::Sprintf("pod %s: client code eval error for %s/%s: %v\n", pod->id, pns.name, v.name,
                                std::string_view(e->Text())));
        continue;
      }
      // The var a compiled program already refers to (a module decoded
      // before the pod was loaded) is the one that gets the proxy; it is the
      // pod's var from then on, public and plain whatever it was.
      vm::NativeFn* proxy = makePodProxy(pod, std::string(pns.name) + "/" + std::string(v.name));
      vm::Var* var = ns->LookupOrAdd(vm::NewSymbol(v.name)).as<vm::Var>();
      var->ClearFlags();
      var->SetRoot(proxy);
    }
  }
}

Result loadPod(Args args) {
  if (args.empty() || args.size() > 2) return vm::Errorf("load-pod: expected 1-2 arguments (name [version])");
  std::string_view name;
  if (args[0].is<vm::String>())
    name = stringView(args[0]);
  else if (args[0].is<vm::Symbol>())
    name = args[0].as<vm::Symbol>()->view();
  else
    return vm::Errorf("load-pod: expected string or symbol, got %s", typeName(args[0]));
  std::string_view version;
  if (args.size() == 2) {
    if (!args[1].is<vm::String>()) return vm::Errorf("load-pod: version must be a string");
    version = stringView(args[1]);
  }
  std::string path;
  if (Error* e = resolvePodBinary(name, version, path)) return e;
  Pod* pod = nullptr;
  if (Error* e = startPod(path, pod)) return e;
  registerPod(pod);
  // Client code runs with the pod's namespace current; the caller's is put
  // back afterwards, so that the forms after load-pod stay where they were.
  Value current = vm::CurrentNS ? vm::CurrentNS->Deref() : Value();
  createProxyNamespaces(pod);
  if (current.asObject() && vm::CurrentNS->Deref().asObject() != current.asObject()) {
    vm::NSLoadExclusion noLoads;
    vm::CurrentNS->SetRoot(current);
  }
  if (pod->namespaces.empty()) return NIL;
  return Value(vm::NewString(pod->id));
}

// Calls the handler with args when it can be called; its outcome is
// dropped, a host fault inside it is reported.
void callHandler(Value handler, Args args) {
  if (!handler.asObject() || handler.isNil() || !handler.has(vm::CAP_FN)) return;
  try {
    (void)handler->Invoke(args);
  } catch (...) {
    Error* e = vm::errorFromCurrentException();
    podStderr(vm::Sprintf("pod callback panic: %v\n", std::string_view(e->Text())));
  }
}

Error* startDispatcher(vm::Chan* values, Value success, Value error, Value done) {
  return startTask([values, success, error, done] {
    Value errorKey = vm::InternKeyword("error");
    Value v;
    while (values->Receive(v) == vm::ChanStatus::Ok) {
      bool failed = v.is<vm::PersistentMap>() && !v->ValueAtOr(errorKey, NIL).isNil();
      callHandler(failed ? error : success, Args(&v, 1));
    }
    callHandler(done, Args());
  });
}

Result invokePod(Args args) {
  if (args.size() < 3) return vm::Errorf("pods/invoke: expected (pod-id var-sym args [opts])");
  if (!args[0].is<vm::String>())
    return vm::Errorf("pods/invoke: pod-id must be a string, got %s (%s)", typeName(args[0]), args[0]);
  Pod* pod = lookupPod(stringView(args[0]));
  if (!pod) return vm::Errorf("pods/invoke: no pod with id %q", stringView(args[0]));
  if (!args[1].is<vm::Symbol>()) return vm::Errorf("pods/invoke: var must be a symbol");
  std::string_view var = args[1].as<vm::Symbol>()->view();
  vm::GcVector<Value> callArgs;
  Value coll = args[2];
  if (coll.asObject() && !coll.isNil() && (coll.has(vm::CAP_SEQUABLE) || coll.has(vm::CAP_SEQ)))
    for (vm::Object* s = coll->Seq(); s && !vm::SeqIsEmpty(s) && !Value(s).isNil(); s = s->Next())
      callArgs.push_back(s->First());
  Args call(callArgs.data(), callArgs.size());
  if (args.size() >= 4 && args[3].asObject() && args[3].has(vm::CAP_LOOKUP)) {
    Value handlers = args[3]->ValueAtOr(vm::InternKeyword("handlers"), NIL);
    if (!handlers.isNil()) {
      QK_TRY(values, pod->InvokeAsync(var, call));
      Value success = NIL, error = NIL, done = NIL;
      if (handlers.has(vm::CAP_LOOKUP)) {
        success = handlers->ValueAtOr(vm::InternKeyword("success"), NIL);
        error = handlers->ValueAtOr(vm::InternKeyword("error"), NIL);
        done = handlers->ValueAtOr(vm::InternKeyword("done"), NIL);
      }
      if (Error* e = startDispatcher(values.as<vm::Chan>(), success, error, done)) return e;
      return NIL;
    }
  }
  return pod->Invoke(var, call);
}

}  // namespace

void ShutdownAllPods() {
  std::lock_guard<std::mutex> lock(podRegistryMu);
  for (Pod* pod : startedPods) pod->RequestShutdown();
  auto deadline = std::chrono::steady_clock::now() + kShutdownGrace;
  for (Pod* pod : startedPods)
    if (!pod->WaitExit(deadline)) pod->Kill();
  podRegistry.clear();
  startedPods.clear();
}

void installPodsNS() {
  vm::NativeFn* load = vm::Wrap(loadPod);
  vm::NativeFn* invoke = vm::Wrap(invokePod);
  for (const char* name : {"pods", "babashka.pods"}) {
    vm::Namespace* ns = vm::NewNamespace(name);
    ns->Def("load-pod", load);
    ns->Def("invoke", invoke);
    vm::RegisterNS(ns);
  }
}

}  // namespace qk::rt
