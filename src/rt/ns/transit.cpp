// The "transit" namespace: read, write and write-verbose over the Transit
// codec. write-verbose gives the same text as write.
#include "rt/builtin_util.h"
#include "rt/ns/installers.h"
#include "rt/transit_codec.h"
#include "vm/engine/namespace.h"
#include "vm/engine/native_fn.h"
#include "vm/engine/ns_registry.h"

namespace qk::rt {
namespace {

Result transitRead(Args args) {
  if (args.size() != 1) return vm::Errorf("transit/read: expected 1 argument");
  if (!isString(args[0])) return vm::Errorf("transit/read: expected String, got %s", typeName(args[0]));
  // A decoder is obtained for each call, so nothing is carried over from one text to the next.
  return NewTransitDecoder().Decode(stringView(args[0]));
}

template <const char* kArityError>
Result transitWrite(Args args) {
  // The text is used as a format string, so it must hold no percent sign.
  if (args.size() != 1) return vm::Errorf(kArityError);
  std::string out;
  // On failure whatever was already put into out is dropped and only the error is returned.
  if (Error* e = NewTransitEncoder().Encode(args[0], out)) return e;
  return vm::NewString(out);
}

// A builtin receives nothing but its arguments, so the name for its error is fixed at compile time
// through these arrays.
constexpr char kWriteArity[] = "transit/write: expected 1 argument";
constexpr char kWriteVerboseArity[] = "transit/write-verbose: expected 1 argument";

}  // namespace

void installTransitNS() {
  vm::Namespace* ns = vm::NewNamespace("transit");
  ns->Refer(vm::CoreNS, "", true);
  ns->Def("read", vm::Wrap(transitRead));
  ns->Def("write", vm::Wrap(transitWrite<kWriteArity>));
  // Differs from "write" only in the arity message.
  ns->Def("write-verbose", vm::Wrap(transitWrite<kWriteVerboseArity>));
  vm::RegisterNS(ns);
}

}  // namespace qk::rt
