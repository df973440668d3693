// Language values and sequences of them as arguments of the formatter.
#include <cstring>

#include "base/fmt.h"
#include "base/fmt_printer.h"
#include "vm/data/value.h"

namespace qk::vm {
namespace {

// valueOf and toFmtArg copy sizeof(Value) bytes between a value and a.w, so a size mismatch would
// overrun one side or leave part of the payload unset.
static_assert(sizeof(Value) == sizeof(FmtArg::w), "a value is the payload of its argument");

Value valueOf(const FmtArg& a) {
  Value v;
  std::memcpy(static_cast<void*>(&v), a.w, sizeof(Value));
  return v;
}

// The order of the tests decides the form. An absent value prints as <nil> whatever the verb.
// Integers and floats skip their numeric branch for 's' and 'q' and end in the text branch, as
// does a character with 'v' or 'x'. A value that no branch takes, such as a non-numeric object
// with 'd', reaches badVerb.
void printValue(FmtPrinter& p, const FmtArg& a, int32_t verb) {
  Value v = valueOf(a);
  if (v.isAbsent()) {
    p.pad("<nil>");
    return;
  }
  if (v.isInt() && verb != 's' && verb != 'q') {
    p.printInteger(static_cast<uint64_t>(v.asInt()), true, verb);
    return;
  }
  if (v.isChar() && (verb == 'c' || verb == 'd' || verb == 'U')) {
    p.printInteger(static_cast<uint64_t>(static_cast<int64_t>(v.asChar())), true, verb);
    return;
  }
  if (v.isAnyFloat() && verb != 's' && verb != 'q') {
    p.printFloat(v.asFloat(), verb);
    return;
  }
  if (verb == 'v' || verb == 's' || verb == 'q' || verb == 'w' || verb == 'x' || verb == 'X') {
    // While the printer is erroring, the text goes straight into the buffer and printString is
    // bypassed.
    if (p.erroring()) {
      p.buf += v.String();
      return;
    }
    p.printString(v.String(), verb == 'w' ? 'v' : verb);
    return;
  }
  p.badVerb(verb);
}

const FmtKind kValueKind = {
    .typeName = [](const FmtArg& a) { return goTypeName(valueOf(a)); },
    .print = printValue,
    .address =
        [](const FmtArg& a, const void*& out) {
          Value v = valueOf(a);
          if (!v.isObj() && !v.isAbsent()) return false;
          out = v.asObject();
          return true;
        },
    .integer =
        [](const FmtArg& a, int64_t& out) {
          Value v = valueOf(a);
          if (!v.isInt()) return false;
          out = v.asInt();
          return true;
        },
};

// p: the elements, n: their count, aux: the conversion.
void printSeq(FmtPrinter& p, const FmtArg& a, int32_t verb) {
  // Elements that print as 1, 2 and 3 give "[1 2 3]", or "[]interface {}{1, 2, 3}" under sharpV,
  // where conv is told 'v' whatever the verb.
  auto elems = static_cast<const Value*>(a.p);
  auto conv = reinterpret_cast<FmtElemFn>(const_cast<void*>(a.aux));
  if (p.f.sharpV) {
    p.buf += "[]interface {}{";
    for (size_t i = 0; i < a.n; i++) {
      if (i > 0) p.buf += ", ";
      p.printArg(conv(elems[i], 'v'), verb);
    }
    p.buf += '}';
    return;
  }
  p.buf += '[';
  for (size_t i = 0; i < a.n; i++) {
    if (i > 0) p.buf += ' ';
    p.printArg(conv(elems[i], static_cast<char>(verb)), verb);
  }
  p.buf += ']';
}

const FmtKind kSeqKind = {
    .typeName = [](const FmtArg&) { return std::string("[]interface {}"); },
    .print = printSeq,
    .address =
        [](const FmtArg& a, const void*& out) {
          out = a.p;
          return true;
        },
    .integer = nullptr,
};

}  // namespace

FmtArg toFmtArg(const Value& v) {
  FmtArg a = FmtArg::of(&kValueKind);
  std::memcpy(a.w, static_cast<const void*>(&v), sizeof(Value));
  return a;
}

FmtArg toFmtArg(const Object* o) { return toFmtArg(Value(const_cast<Object*>(o))); }

// Only the pointer to the elements is kept, so the array must stay alive and unchanged until the
// argument has been printed.
FmtArg fmtSeq(const Value* elems, size_t count, FmtElemFn conv) {
  FmtArg a = FmtArg::of(&kSeqKind);
  a.p = elems;
  a.n = count;
  a.aux = reinterpret_cast<const void*>(conv);
  return a;
}

}  // namespace qk::vm
