/*
 * Implements what values share whatever their representation: printing, reporting a type, unboxing
 * to a host value and naming the kind for diagnostics. Value's methods switch on the tag,
 * answering immediates directly and passing objects on to their virtual methods. Object's defaults
 * raise for most operations, so a kind overrides those it supports. Printing appends to one string
 * handed down through nested values, with a per-thread record of the references being printed to
 * catch cycles.
 */
#include "vm/data/value.h"

#include <cmath>
#include <cstdio>

#include "base/float_format.h"
#include "base/fmt.h"
#include "vm/data/host_value.h"
#include "vm/data/coll/list.h"
#include "vm/data/coll/persistent_map.h"
#include "base/thread.h"
#include "vm/data/types.h"
#include "base/utf8.h"

namespace qk::vm {

// These are the only instances that NIL, VOID and the boolean handles point to. Tests such as
// isNil and isTrue compare addresses, so a second Nil or Boolean object would not be recognized.
constinit Nil theNil;
constinit Void theVoid;
constinit Boolean theTrue{true};
constinit Boolean theFalse{false};

// ---- Printing of the immediates ----

void appendFloat(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  // Infinities must be handled before the trunc test below, which they would pass because
  // truncating an infinity gives it back.
  if (std::isinf(d)) {
    out += d > 0 ? "+Inf" : "-Inf";
    return;
  }
  if (d == std::trunc(d)) {
    // Every digit of an integral double, then ".0".
    if (d == 0) {
      // Negative zero compares equal to 0, so only the sign bit tells the two apart.
      out += std::signbit(d) ? "-0.0" : "0.0";
      return;
    }
    // The largest double has 309 integral digits; with a sign and the terminator that makes 311
    // bytes, so 400 always suffice and n is the full length.
    char buf[400];
    int n = std::snprintf(buf, sizeof buf, "%.0f", d);
    out.append(buf, static_cast<size_t>(n));
    out += ".0";
    return;
  }
  out += goFormatFloat(d, 'g', -1);
}

void appendChar(std::string& out, int32_t c) {
  switch (c) {
    case '\n': out += "\\newline"; return;
    case ' ': out += "\\space"; return;
    case '\t': out += "\\tab"; return;
    case '\r': out += "\\return"; return;
    default:
      out += '\\';
      // Any other character follows the backslash as itself, so 65 prints as \A.
      appendRune(out, c);
  }
}

void Value::Print(std::string& out) const {
  switch (tag_) {
    case Tag::Obj:
      // Printing recurses into elements: a value nested deeper than the
      // stack allows (or one holding itself through a reference) fails here
      // instead of overflowing the stack.
      if (stackNearlyExhausted()) [[unlikely]]
        raise(errors::New("stack overflow: value nested too deeply to print"));
      if (o_) o_->Print(out);
      else out += "<absent>";
      return;
    case Tag::Int: out += std::to_string(i_); return;
    case Tag::Float:
    // Both float tags keep their number as a double in d_, so one routine serves them.
    case Tag::Float32: appendFloat(out, d_); return;
    case Tag::Char: appendChar(out, static_cast<int32_t>(i_)); return;
  }
}

namespace {
// The references whose contents this thread is printing, outermost first;
// only compared, never followed. Deeper chains are left to the stack check.
constexpr size_t kPrintChain = 32;
// Each thread prints its own chain, hence thread_local. The depth may exceed kPrintChain:
// references past the first 32 are counted but not recorded.
thread_local const void* tlPrinting[kPrintChain];
thread_local size_t tlPrintingDepth = 0;
}  // namespace

// Looks for ref among the recorded references before adding it. If a reference contains itself,
// the outer call records it in a slot and the nested call finds it there and raises. The same
// reference printed twice side by side is fine, since the first call has dropped it by then.
void printReferenced(const void* ref, Value contents, std::string& out) {
  for (size_t i = 0; i < tlPrintingDepth && i < kPrintChain; i++)
    if (tlPrinting[i] == ref) raise(errors::New("cannot print a reference that contains itself"));
  if (tlPrintingDepth < kPrintChain) tlPrinting[tlPrintingDepth] = ref;
  tlPrintingDepth++;
  // The destructor lowers the depth even when an exception leaves Print. Without that, stale
  // entries would make later prints on this thread report false cycles.
  struct Pop {
    ~Pop() { tlPrintingDepth--; }
  } pop;
  contents.Print(out);
}

std::string Value::String() const {
  std::string s;
  Print(s);
  return s;
}

ValueType* Value::Type() const {
  switch (tag_) {
    // An absent value has no object to ask, so it reports the type of nil although it is not NIL.
    case Tag::Obj: return o_ ? o_->Type() : NilType;
    case Tag::Int: return IntType;
    case Tag::Float:
    case Tag::Float32: return FloatType;
    case Tag::Char: return CharType;
  }
  return AnyType;
}

HostValue Value::Unbox() const {
  switch (tag_) {
    case Tag::Obj: return o_ ? o_->Unbox() : HostValue::none();
    case Tag::Int: return HostValue::ofInt(i_);
    case Tag::Float:
    case Tag::Float32: return HostValue::ofFloat(d_);
    case Tag::Char: return HostValue::ofChar(static_cast<int32_t>(i_));
  }
  return HostValue::none();
}

// ---- Object defaults: an operation the kind does not implement ----

void Object::unsupported(const char* op) {
  // Type() is pure virtual, so a concrete kind has a name to report here. This function never
  // returns, which is why the defaults below need no return statement.
  raise(Errorf("%s is not supported by %s", op, Type()->Name()));
}

void Object::Print(std::string& out) {
  out += Sprintf("#object[%s %p]", Type()->Name(), static_cast<const void*>(this));
}
std::string Object::toString() {
  std::string s;
  Print(s);
  return s;
}
HostValue Object::Unbox() { return HostValue::ofObject(this); }
uint32_t Object::Hash() { unsupported("Hash"); }
bool Object::Equals(Value) { unsupported("Equals"); }
Object* Object::Cons(Value) { unsupported("Cons"); }
Value Object::First() { unsupported("First"); }
Object* Object::More() { unsupported("More"); }
Object* Object::Next() { unsupported("Next"); }
Object* Object::Seq() { unsupported("Seq"); }
Value Object::Conj(Value) { unsupported("Conj"); }
// The message says Count because Object::Count is a wrapper around RawCount.
int64_t Object::RawCount() { unsupported("Count"); }
Value Object::Empty() { unsupported("Empty"); }
Value Object::Assoc(Value, Value) { unsupported("Assoc"); }
Value Object::Dissoc(Value) { unsupported("Dissoc"); }
Value Object::ValueAt(Value) { unsupported("ValueAt"); }
Value Object::ValueAtOr(Value, Value) { unsupported("ValueAtOr"); }
bool Object::Contains(Value) { unsupported("Contains"); }
// Unlike its neighbours this default answers instead of raising, so metadata can be asked of an
// object whose kind keeps none.
Value Object::Meta() { return NIL; }
Value Object::WithMeta(Value) { unsupported("WithMeta"); }
int Object::Arity() { unsupported("Arity"); }
Result Object::Invoke(Args) { unsupported("Invoke"); }
Result Object::InvokeMethod(Symbol*, Args) { unsupported("InvokeMethod"); }
Value Object::Deref() { unsupported("Deref"); }

// ---- Nil, Void, Boolean ----

ValueType* Nil::Type() { return NilType; }
void Nil::Print(std::string& out) { out += "nil"; }
HostValue Nil::Unbox() { return HostValue::none(); }
Object* Nil::Cons(Value v) { return List::Of(v); }
Value Nil::First() { return NIL; }
// More gives an empty list where Next gives nullptr, so code that walks with Next sees the end
// while More still yields an object.
Object* Nil::More() { return EmptyList; }
Object* Nil::Next() { return nullptr; }
// Nil is its own seq, so a caller that tests only for nullptr would take it for a sequence with
// elements.
Object* Nil::Seq() { return this; }
Value Nil::Conj(Value v) { return List::Of(v); }
Value Nil::Empty() { return NIL; }
Value Nil::Assoc(Value k, Value v) { return assocOntoEmptyMap(k, v); }
Value Nil::Dissoc(Value) { return NIL; }

ValueType* Void::Type() { return VoidType; }
HostValue Void::Unbox() { return HostValue::none(); }

ValueType* Boolean::Type() { return BooleanType; }
HostValue Boolean::Unbox() { return HostValue::ofBool(val); }

// ---- Names for diagnostics ----

const char* kindName(Kind k) {
  // The names come from the same rows, in the same order, as the Kind enum, so the enum's number
  // is the index.
  static const char* const names[] = {
#define QK_KIND_NAME(kind, name) name,
      QK_KINDS(QK_KIND_NAME)
#undef QK_KIND_NAME
  };
  return names[static_cast<size_t>(k)];
}

std::string goTypeName(Value v) {
  // This must precede kind(), which would dereference the null pointer of an absent value.
  if (v.isAbsent()) return "<nil>";
  Kind k = v.kind();
  switch (k) {
    // Kinds listed by name here print without a star, so an integer gives "vm.Int"; the default
    // adds one, so a list gives "*vm.List".
    case Kind::Int: case Kind::Float: case Kind::Float32: case Kind::Char: case Kind::Boolean:
      return std::string("vm.") + kindName(k);
    case Kind::Nil: return "vm.Nil";
    case Kind::Void: return "vm.Void";
    // The kind's own name is "Type", so the default case would give "*vm.Type" instead.
    case Kind::Type: return "*vm.BuiltinType";
    default: return std::string("*vm.") + kindName(k);
  }
}

}  // namespace qk::vm
