/*
 * Dispatches protocol functions on the type of their first argument. ProtocolFn::Invoke asks its
 * Protocol for an implementation through Lookup, which takes the map implFor finds for the
 * target's type and reads the method keyword from it. Extend and ExtendNil feed implFor: typed
 * maps sit in an atomically published table, the map for nil in a separate atomic pointer.
 */
#include "vm/engine/protocol.h"

#include "vm/engine/ref_support.h"
#include "base/fmt.h"
#include "vm/engine/frame.h"
#include "vm/engine/record.h"

namespace qk::vm {

Protocol::Protocol(std::string_view name, Args methods)
    : Object(Kind::Protocol, 0), name_(gcStrdup(name)), nameLen_(name.size()), methods_(copyValueList(methods, methods.size())),
      nmethods_(static_cast<int64_t>(methods.size())) {}

Protocol* NewProtocol(std::string_view name, Args methods) { return new Protocol(name, methods); }

void Protocol::Print(std::string& out) {
  out += "<protocol ";
  out += Name();
  out += '>';
}

// Works on a copy with room for one more entry, as readers may still be scanning the old table. A
// known type has its map replaced in place, a new one is appended: with two types, extending a
// third gives n = 3, extending the first again leaves 2.
void Protocol::Extend(ValueType* type, Value impl) {
  std::lock_guard<std::mutex> g(mu_);
  const Table* old = table_.load(std::memory_order_acquire);
  size_t n = old ? old->n : 0;
  auto* impls = static_cast<Impl*>(gcAlloc(sizeof(Impl) * (n + 1)));
  size_t m = 0;
  bool replaced = false;
  for (size_t i = 0; i < n; ++i) {
    impls[m] = old->impls[i];
    if (impls[m].type == type) {
      impls[m].map = impl.asObject();
      replaced = true;
    }
    ++m;
  }
  if (!replaced) impls[m++] = Impl{type, impl.asObject()};
  auto* t = new Table();
  t->impls = impls;
  t->n = m;
  // The store comes after impls and n are filled; its release order pairs with the acquire load in
  // implFor, so a reader sees a finished table.
  table_.store(t, std::memory_order_release);
}

void Protocol::ExtendNil(Value impl) { nilImpl_.store(impl.asObject(), std::memory_order_release); }

Object* Protocol::implFor(Value target) {
  if (target.isNil()) return nilImpl_.load(std::memory_order_acquire);
  const Table* t = table_.load(std::memory_order_acquire);
  if (!t) return nullptr;
  ValueType* type = target.Type();
  for (size_t i = 0; i < t->n; ++i)
    if (t->impls[i].type == type) return t->impls[i].map;
  return nullptr;
}

bool Protocol::Lookup(Keyword* method, Value target, Value& fn) {
  Object* impl = implFor(target);
  if (!impl || !impl->has(CAP_LOOKUP)) return false;
  Value f = impl->ValueAtOr(method, NIL);
  // NIL stands in for a missing method, so missing, nil and non-function entries fail alike and
  // leave fn untouched.
  if (f.isNil() || !f.has(CAP_FN)) return false;
  fn = f;
  return true;
}

bool Protocol::Satisfies(Value target) { return implFor(target) != nullptr; }

ProtocolFn::ProtocolFn(Protocol* p, Symbol* method)
    : Object(Kind::ProtocolFn, CAP_FN), protocol_(p), method_(method), key_(InternKeyword(method->view())) {}

ProtocolFn* NewProtocolFn(Protocol* p, Symbol* method) { return new ProtocolFn(p, method); }

void ProtocolFn::Print(std::string& out) {
  out += "<protocol-fn ";
  out += protocol_->Name();
  out += '/';
  out += Name();
  out += '>';
}

Result ProtocolFn::Invoke(Args args) {
  if (Error* e = nestedCallRefused()) [[unlikely]]
    return e;
  if (args.empty()) return Errorf("protocol fn %s requires at least one argument", Name());
  Value f;
  if (protocol_->Lookup(key_, args[0], f)) return f->Invoke(args);
  std::string_view type = args[0].isNil() ? std::string_view("nil") : args[0].Type()->Name();
  return Errorf("no implementation of protocol %s method %s for type %s", protocol_->Name(), Name(), type);
}

}  // namespace qk::vm
