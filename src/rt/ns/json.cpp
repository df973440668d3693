// The "json" namespace: read-json and write-json over the JSON codec.
#include "rt/builtin_util.h"
#include "rt/json_codec.h"
#include "rt/ns/installers.h"
#include "vm/engine/namespace.h"
#include "vm/engine/native_fn.h"
#include "vm/engine/ns_registry.h"

namespace qk::rt {
namespace {

// The keyword flag of read-json's options: :keywords? absent or nil is false,
// a boolean is itself, anything else is true.
bool optionsHaveKeywordize(Value opts, Error*& err) {
  if (!opts.has(vm::CAP_LOOKUP)) {
    err = vm::Errorf("read-json options are not Map");
    return false;
  }
  static vm::Keyword* const kw = vm::InternKeyword("keywords?");
  Value v = opts->ValueAt(kw);
  if (v.isAbsent() || v.isNil()) return false;
  if (v.isBool()) return v.isTrue();
  return true;
}

Result readJSON(Args args) {
  if (args.empty() || args.size() > 2) return arityError(args.size());
  if (!isString(args[0])) return vm::Errorf("read-json expected String");
  bool keywords = false;
  if (args.size() == 2) {
    Error* err = nullptr;
    keywords = optionsHaveKeywordize(args[1], err);
    if (err) return err;
  }
  return toValue(keywords, stringView(args[0]));
}

Result writeJSON(Args args) {
  if (args.size() != 1) return arityError(args.size());
  std::string out;
  if (Error* e = encodeJSON(args[0], out)) return e;
  return vm::NewString(out);
}

}  // namespace

void installJSONNS() {
  vm::Namespace* ns = vm::NewNamespace("json");
  ns->Refer(vm::CoreNS, "", true);
  ns->Def("read-json", vm::Wrap(readJSON));
  ns->Def("write-json", vm::Wrap(writeJSON));
  vm::RegisterNS(ns);
}

}  // namespace qk::rt
