// Value: the 16-byte handle every language value travels in, and Object, the
// base of every value that lives in collector memory.
//
// A Value is either an immediate (Int, Float, Float32, Char) or a pointer to
// an Object; the null pointer is "absent" (no value, no seq), which is
// distinct from NIL. Only this header knows the layout.
//
// Object carries one virtual interface for every capability a value may have
// (sequence, collection, lookup, function, ...). Which of them a kind really
// implements is recorded in its capability bits; callers test the bit (or the
// kind) before calling, and an unimplemented operation raises a host fault.
#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/gc.h"

namespace qk::vm {

class Object;
class ValueType;
class Symbol;
struct HostValue;
struct Result;

// Every concrete kind of value and its name (kindName: diagnostics, and the
// host type names %T gives, "*vm.<name>"), one row each, immediates first. Append new kinds before Other; nothing depends on the numbers
// except this header. The host collections HostMap and HostSet are named
// after the host types they stand for, "Map" and "Set".
#define QK_KINDS(X)                             \
  X(Int, "Int")                                 \
  X(Float, "Float")                             \
  X(Float32, "Float32")                         \
  X(Char, "Char")                               \
  X(Nil, "Nil")                                 \
  X(Void, "Void")                               \
  X(Boolean, "Boolean")                         \
  X(String, "String")                           \
  X(Keyword, "Keyword")                         \
  X(Symbol, "Symbol")                           \
  X(BigInt, "BigInt")                           \
  X(Ratio, "Ratio")                             \
  X(BigDecimal, "BigDecimal")                   \
  X(UUID, "UUID")                               \
  X(Instant, "Instant")                         \
  X(Regex, "Regex")                             \
  X(Chan, "Chan")                               \
  X(TypedArray, "TypedArray")                   \
  X(TypedArraySeq, "TypedArraySeq")             \
  X(ExInfo, "ExInfo")                           \
  X(List, "List")                               \
  X(Cons, "Cons")                               \
  X(LazySeq, "LazySeq")                         \
  X(PersistentVector, "PersistentVector")       \
  X(PersistentVectorSeq, "PersistentVectorSeq") \
  X(ArrayVector, "ArrayVector")                 \
  X(ArrayVectorSeq, "ArrayVectorSeq")           \
  X(PersistentMap, "PersistentMap")             \
  X(MapEntry, "MapEntry")                       \
  X(MapSeq, "MapSeq")                           \
  X(PersistentSet, "PersistentSet")             \
  X(SetSeq, "SetSeq")                           \
  X(HostMap, "Map")                             \
  X(HostSet, "Set")                             \
  X(SetWithMeta, "SetWithMeta")                 \
  X(SortedMap, "SortedMap")                     \
  X(SortedMapSeq, "SortedMapSeq")               \
  X(SortedSet, "SortedSet")                     \
  X(SortedSetSeq, "SortedSetSeq")               \
  X(TransientMap, "TransientMap")               \
  X(TransientVector, "TransientVector")         \
  X(TransientSet, "TransientSet")               \
  X(Range, "Range")                             \
  X(InfiniteRange, "InfiniteRange")             \
  X(Repeat, "Repeat")                           \
  X(Iterate, "Iterate")                         \
  X(Reduced, "Reduced")                         \
  X(Type, "Type") /* a built-in type object */  \
  X(Func, "Func")                               \
  X(Closure, "Closure")                         \
  X(MultiArityFn, "MultiArityFn")               \
  X(NativeFn, "NativeFn")                       \
  X(ProtocolFn, "ProtocolFn")                   \
  X(MultiFn, "MultiFn")                         \
  X(Protocol, "Protocol")                       \
  X(Namespace, "Namespace")                     \
  X(Var, "Var")                                 \
  X(Atom, "Atom")                               \
  X(Delay, "Delay")                             \
  X(Promise, "Promise")                         \
  X(Volatile, "Volatile")                       \
  X(Record, "Record")                           \
  X(RecordType, "RecordType")                   \
  X(DType, "DType")                             \
  X(DTypeInstance, "DTypeInstance")             \
  X(Boxed, "Boxed")                             \
  X(BoxedType, "BoxedType")                     \
  X(IOHandle, "IOHandle")                       \
  X(GoAST, "GoAST")                             \
  X(Other, "Other")

enum class Kind : uint8_t {
#define QK_KIND_ENUM(kind, name) kind,
  QK_KINDS(QK_KIND_ENUM)
#undef QK_KIND_ENUM
};

// The kind's name, for diagnostics ("PersistentVector").
const char* kindName(Kind k);

// Capability bits: the interfaces a kind implements.
enum Cap : uint32_t {
  CAP_SEQ = 1u << 0,          // Cons, First, More, Next
  CAP_SEQUABLE = 1u << 1,     // Seq
  CAP_COLLECTION = 1u << 2,   // Conj, Count, Empty, RawCount
  CAP_COUNTED = 1u << 3,      // Count, RawCount
  CAP_ASSOCIATIVE = 1u << 4,  // Assoc, Dissoc
  CAP_LOOKUP = 1u << 5,       // ValueAt, ValueAtOr
  CAP_KEYED = 1u << 6,        // Contains
  CAP_IMETA = 1u << 7,        // Meta, WithMeta
  CAP_FN = 1u << 8,           // Arity, Invoke
  CAP_HASHABLE = 1u << 9,     // Hash
  CAP_NAMED = 1u << 10,       // keywords and symbols
  CAP_RECEIVER = 1u << 11,    // InvokeMethod
  CAP_REFERENCE = 1u << 12,   // Deref
  CAP_EQUALS = 1u << 13,      // an Equals operation of its own
  CAP_TYPE = 1u << 14,        // a type object (ValueType)
};

using Args = std::span<const class Value>;

class Value {
 public:
  enum class Tag : uint64_t { Obj = 0, Int, Float, Float32, Char };

  // The absent value (no value at all; not NIL). An object handle clears
  // the whole payload first: where pointers are narrower than 64 bits (the
  // WebAssembly build) its upper bits are zero, so that sameAs, which
  // compares the payload's bits, holds for two handles of one object.
  constexpr Value() : i_(0), tag_(Tag::Obj) { o_ = nullptr; }
  constexpr Value(Object* o) : i_(0), tag_(Tag::Obj) { o_ = o; }  // NOLINT: implicit on purpose

  // Every computed Int goes through MakeInt.
  static constexpr Value MakeInt(int64_t i) {
    Value v;
    v.i_ = i;
    v.tag_ = Tag::Int;
    return v;
  }
  static constexpr Value MakeFloat(double d) {
    Value v;
    v.d_ = d;
    v.tag_ = Tag::Float;
    return v;
  }
  // A double already rounded to single precision (made by `float`).
  static constexpr Value MakeFloat32(double d) {
    Value v;
    v.d_ = d;
    v.tag_ = Tag::Float32;
    return v;
  }
  static constexpr Value MakeChar(int32_t c) {
    Value v;
    v.i_ = c;
    v.tag_ = Tag::Char;
    return v;
  }
  static Value Bool(bool b);

  Tag tag() const { return tag_; }
  bool isAbsent() const { return tag_ == Tag::Obj && o_ == nullptr; }
  bool isPresent() const { return !isAbsent(); }
  bool isObj() const { return tag_ == Tag::Obj && o_ != nullptr; }
  bool isInt() const { return tag_ == Tag::Int; }
  bool isFloat() const { return tag_ == Tag::Float; }
  bool isFloat32() const { return tag_ == Tag::Float32; }
  bool isAnyFloat() const { return tag_ == Tag::Float || tag_ == Tag::Float32; }
  bool isChar() const { return tag_ == Tag::Char; }
  bool isImmediate() const { return tag_ != Tag::Obj; }

  int64_t asInt() const { return i_; }
  double asFloat() const { return d_; }  // Float and Float32
  int32_t asChar() const { return static_cast<int32_t>(i_); }
  Object* asObject() const { return tag_ == Tag::Obj ? o_ : nullptr; }
  Object* operator->() const { return o_; }

  // The concrete kind; immediates included. Undefined for the absent value.
  Kind kind() const;
  bool isKind(Kind k) const { return kind() == k; }
  bool has(uint32_t caps) const;  // all of these capability bits

  // Typed access: T must declare `static constexpr Kind kKind`.
  template <class T>
  bool is() const;
  template <class T>
  T* as() const {
    return static_cast<T*>(o_);
  }

  bool isNil() const;
  bool isTrue() const;   // the Boolean true itself
  bool isFalse() const;  // the Boolean false itself
  bool isBool() const;

  // The Value interface.
  std::string String() const;         // the printed (readable) form
  void Print(std::string& out) const;  // appends the printed form
  ValueType* Type() const;
  HostValue Unbox() const;

  // Same representation and, for immediates, the same bits.
  bool sameAs(const Value& o) const { return tag_ == o.tag_ && i_ == o.i_; }

 private:
  union {
    Object* o_;
    int64_t i_;
    double d_;
  };
  Tag tag_;
};
static_assert(sizeof(Value) == 16);
static_assert(std::is_trivially_copyable_v<Value>);

// (A host fault, thrownPanic, and raise are in base/error.h.)

// ---- A value as an argument of the formatter (base/fmt.h) ----
struct FmtArg;
// A language value handed over as itself: numbers as numbers, anything else
// by its printed form under the text verbs; %T gives goTypeName.
FmtArg toFmtArg(const Value& v);
FmtArg toFmtArg(const Object* o);
// The Go-style type name of a value's host representation, for %T.
std::string goTypeName(Value v);
// Converts one element of a sequence argument for the verb it is printed with.
using FmtElemFn = FmtArg (*)(Value element, char verb);
// A sequence argument ("[]interface {}"): the elements, converted per verb.
// elems must outlive the formatting call.
FmtArg fmtSeq(const Value* elems, size_t count, FmtElemFn conv);

// Appends the printed form of a reference's contents. A reference met again
// while its own contents are being printed on this thread contains itself:
// that raises an error at once instead of recursing until the stack runs out.
void printReferenced(const void* ref, Value contents, std::string& out);

class Object : public GcObject {
 public:
  constexpr Object(Kind k, uint32_t caps) : kind_(k), caps_(caps) {}

  Kind kind() const { return kind_; }
  uint32_t caps() const { return caps_; }
  bool has(uint32_t c) const { return (caps_ & c) == c; }

  // Value
  virtual ValueType* Type() = 0;
  virtual void Print(std::string& out);
  virtual HostValue Unbox();
  // The printed form (the class String would be hidden by a method of that
  // name inside every subclass, so the method is toString here).
  std::string toString();

  // Hashable
  virtual uint32_t Hash();
  // An Equals of its own (CAP_EQUALS).
  virtual bool Equals(Value other);

  // Seq. "No seq" is nullptr.
  virtual Object* Cons(Value v);
  virtual Value First();
  virtual Object* More();
  virtual Object* Next();
  // Sequable: nullptr or EmptyList for an empty collection; NIL gives itself.
  virtual Object* Seq();

  // Collection and Counted
  virtual Value Conj(Value v);
  virtual int64_t RawCount();
  Value Count() { return Value::MakeInt(RawCount()); }
  virtual Value Empty();

  // Associative: NIL signals that the key cannot be associated or removed.
  virtual Value Assoc(Value k, Value v);
  virtual Value Dissoc(Value k);

  // Lookup
  virtual Value ValueAt(Value k);
  virtual Value ValueAtOr(Value k, Value dflt);

  // Keyed
  virtual bool Contains(Value k);

  // IMeta
  virtual Value Meta();
  virtual Value WithMeta(Value m);

  // Fn: Arity -1 means any number. Invoke never writes into args.
  virtual int Arity();
  virtual Result Invoke(Args args);

  // Receiver
  virtual Result InvokeMethod(Symbol* name, Args args);

  // Reference
  virtual Value Deref();

 protected:
  [[noreturn]] void unsupported(const char* op);

  // A byte of the header's padding where a kind may cache a fact about its
  // immutable contents (a String: whether its text is all ASCII). Relaxed
  // atomic access: every thread that computes the fact stores the same value.
  uint8_t aux() const { return __atomic_load_n(&aux_, __ATOMIC_RELAXED); }
  void setAux(uint8_t v) const { __atomic_store_n(&aux_, v, __ATOMIC_RELAXED); }

 private:
  Kind kind_;
  mutable uint8_t aux_ = 0;
  uint32_t caps_;
};

inline Kind Value::kind() const {
  switch (tag_) {
    case Tag::Obj: return o_->kind();
    case Tag::Int: return Kind::Int;
    case Tag::Float: return Kind::Float;
    case Tag::Float32: return Kind::Float32;
    case Tag::Char: return Kind::Char;
  }
  return Kind::Other;
}
inline bool Value::has(uint32_t caps) const { return isObj() && o_->has(caps); }
template <class T>
bool Value::is() const {
  return isObj() && o_->kind() == T::kKind;
}

// The result of an operation that can fail: a value, or an error beside NIL.
struct [[nodiscard]] Result {
  Value val;
  Error* err = nullptr;

  Result(Value v) : val(v) {}  // NOLINT
  Result(Object* o) : val(o) {}  // NOLINT
  Result(Error* e);             // NOLINT: val is NIL
  Result(Value v, Error* e) : val(v), err(e) {}

  bool ok() const { return err == nullptr; }
};

// Propagation: QK_TRY(x, expr) declares Value x from expr or returns its error;
// QK_CHECK(expr) returns the error of a Result-valued expression.
#define QK_CAT2(a, b) a##b
#define QK_CAT(a, b) QK_CAT2(a, b)
#define QK_TRY(var, expr)                              \
  auto QK_CAT(qk_r_, __LINE__) = (expr);               \
  if (QK_CAT(qk_r_, __LINE__).err) return QK_CAT(qk_r_, __LINE__).err; \
  ::qk::vm::Value var = QK_CAT(qk_r_, __LINE__).val
#define QK_CHECK(expr)                                 \
  do {                                                 \
    auto qk_r_chk = (expr);                            \
    if (qk_r_chk.err) return qk_r_chk.err;             \
  } while (0)

// ---- The three simplest values: nil, void and the booleans. ----

class Nil final : public Object {
 public:
  static constexpr Kind kKind = Kind::Nil;
  constexpr Nil() : Object(Kind::Nil, CAP_SEQ | CAP_SEQUABLE | CAP_COLLECTION | CAP_COUNTED | CAP_ASSOCIATIVE) {}
  ValueType* Type() override;
  void Print(std::string& out) override;
  HostValue Unbox() override;
  Object* Cons(Value v) override;
  Value First() override;
  Object* More() override;
  Object* Next() override;
  Object* Seq() override;
  Value Conj(Value v) override;
  int64_t RawCount() override { return 0; }
  Value Empty() override;
  Value Assoc(Value k, Value v) override;
  Value Dissoc(Value k) override;
};

class Void final : public Object {
 public:
  static constexpr Kind kKind = Kind::Void;
  constexpr Void() : Object(Kind::Void, 0) {}
  ValueType* Type() override;
  void Print(std::string& out) override {}
  HostValue Unbox() override;
};

class Boolean final : public Object {
 public:
  static constexpr Kind kKind = Kind::Boolean;
  constexpr explicit Boolean(bool b) : Object(Kind::Boolean, CAP_HASHABLE), val(b) {}
  ValueType* Type() override;
  void Print(std::string& out) override { out += val ? "true" : "false"; }
  HostValue Unbox() override;
  uint32_t Hash() override { return val ? 1 : 0; }
  const bool val;
};

extern constinit Nil theNil;
extern constinit Void theVoid;
extern constinit Boolean theTrue;
extern constinit Boolean theFalse;

inline constexpr Value NIL{static_cast<Object*>(&theNil)};
inline constexpr Value VOID{static_cast<Object*>(&theVoid)};
inline constexpr Value TRUE_VALUE{static_cast<Object*>(&theTrue)};
inline constexpr Value FALSE_VALUE{static_cast<Object*>(&theFalse)};

inline Value Value::Bool(bool b) { return b ? TRUE_VALUE : FALSE_VALUE; }
inline bool Value::isNil() const { return tag_ == Tag::Obj && o_ == &theNil; }
inline bool Value::isTrue() const { return tag_ == Tag::Obj && o_ == &theTrue; }
inline bool Value::isFalse() const { return tag_ == Tag::Obj && o_ == &theFalse; }
inline bool Value::isBool() const { return isTrue() || isFalse(); }

inline Result::Result(Error* e) : val(NIL), err(e) {}

// Truth: false exactly for NIL and false.
inline bool IsTruthy(Value v) { return !(v.isNil() || v.isFalse()); }

inline Value MakeInt(int64_t i) { return Value::MakeInt(i); }

}  // namespace qk::vm
