// The unix namespace in the WebAssembly build: a page has no sockets, so
// every function fails with an error saying so. The names are those of the
// native build, so that a program that only mentions them still compiles.
#include "base/fmt.h"
#include "rt/ns/installers.h"
#include "vm/engine/namespace.h"
#include "vm/engine/native_fn.h"
#include "vm/engine/ns_registry.h"

namespace qk::rt {

namespace {

template <const char* Name>
vm::Result unavailable(vm::Args) {
  return vm::Errorf("unix/%s: sockets are not available in the web build", std::string_view(Name));
}

constexpr char kListen[] = "listen", kAccept[] = "accept", kConnect[] = "connect", kSend[] = "send",
               kRecv[] = "recv", kClose[] = "close", kFd[] = "fd";

}  // namespace

void installUnixNS() {
  vm::Namespace* ns = vm::NewNamespace("unix");
  ns->Refer(vm::CoreNS, "", true);
  ns->Def("listen", vm::Wrap(unavailable<kListen>));
  ns->Def("accept", vm::Wrap(unavailable<kAccept>));
  ns->Def("connect", vm::Wrap(unavailable<kConnect>));
  ns->Def("send", vm::Wrap(unavailable<kSend>));
  ns->Def("recv", vm::Wrap(unavailable<kRecv>));
  ns->Def("close", vm::Wrap(unavailable<kClose>));
  ns->Def("fd", vm::Wrap(unavailable<kFd>));
  vm::RegisterNS(ns);
}

}  // namespace qk::rt
