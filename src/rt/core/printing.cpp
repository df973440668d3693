// The printing builtins of core: str, the pr/print families, type and
// with-out-str*.
#include "rt/core/printing.h"

#include <charconv>
#include <cmath>

#include "rt/builtin_util.h"
#include "rt/core/builtins.h"
#include "rt/core/lazy_steps.h"
#include "rt/seq_coerce.h"
#include "rt/seq_walk.h"
#include "rt/stdout_sink.h"
#include "base/utf8.h"

namespace qk::rt {

void appendStrValue(std::string& out, Value v) {
  if (v.isAbsent() || v.isNil()) return;
  if (v.isChar()) {
    vm::appendRune(out, v.asChar());
    return;
  }
  if (v.isFloat() && std::isinf(v.asFloat())) {
    out += v.asFloat() > 0 ? "Infinity" : "-Infinity";
    return;
  }
  if (isString(v)) {
    out += stringView(v);
    return;
  }
  if (v.isInt()) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, v.asInt()).ptr);
    return;
  }
  size_t at = out.size();
  v.Print(out);
  // A BigInt loses its N and a BigDecimal its M.
  if ((v.kind() == vm::Kind::BigInt || v.kind() == vm::Kind::BigDecimal) && out.size() > at) out.pop_back();
}

std::string strValue(Value v) {
  std::string s;
  appendStrValue(s, v);
  return s;
}

void appendDisplay(std::string& out, Value v) {
  if (isString(v)) out += stringView(v);
  else if (v.isChar()) vm::appendRune(out, v.asChar());
  else v.Print(out);
}

namespace {

enum class Form { Printed, Display };

void appendForm(std::string& out, Value v, Form f) {
  if (f == Form::Printed) v.Print(out);
  else appendDisplay(out, v);
}

std::string joined(Args args, Form f, bool newline) {
  std::string out;
  for (size_t i = 0; i < args.size(); i++) {
    if (i > 0) out += ' ';
    appendForm(out, args[i], f);
  }
  if (newline) out += '\n';
  return out;
}

// pr and print write each blank and each argument as it is made.
void writePieces(Args args, bool stringsDisplayed) {
  std::string piece;
  for (size_t i = 0; i < args.size(); i++) {
    if (i > 0) writeStdout(" ");
    piece.clear();
    if (stringsDisplayed && isString(args[i])) piece = stringView(args[i]);
    else args[i].Print(piece);
    writeStdout(piece);
  }
}

}  // namespace

Result str(Args args) {
  if (args.size() == 1 && isString(args[0])) return args[0];
  std::string out;
  for (Value v : args) appendStrValue(out, v);
  return vm::NewString(out);
}

namespace {

// Whether the str form of v is made without running anything: printing it
// realises nothing and calls no method of the program's.
bool plainText(Value v) {
  if (!v.isObj()) return true;  // absent, Int, Float, Float32, Char
  switch (v.kind()) {
    case vm::Kind::Nil:
    case vm::Kind::Boolean:
    case vm::Kind::String:
    case vm::Kind::Keyword:
    case vm::Kind::Symbol:
    case vm::Kind::BigInt:
    case vm::Kind::BigDecimal:
    case vm::Kind::Ratio:
      return true;
    default:
      return false;
  }
}

}  // namespace

Result strOfSeq(vm::Object* s) {
  std::string out;
  Value only;  // the first element, while it is the only one
  size_t count = 0;
  vm::GcVector<Value> rest;  // from the first element that is not plain text
  auto take = [&](Value x) {
    if (++count == 1) only = x;
    if (!rest.empty() || !plainText(x)) rest.push_back(x);
    else appendStrValue(out, x);
    return true;
  };
  // The cells of an interpose are walked until its rest is known to be the
  // separator and the elements of a collection in memory, which are then
  // read from the collection (the same texts, without a cell each).
  while (s && s->kind() == vm::Kind::Cons) {
    take(s->First());
    s = s->More();
    Value sep, coll;
    if (pendingInterposeRest(s, &sep, &coll)) {
      Error* err = nullptr;
      vm::Object* elems = seqToWalk(coll, &err);
      if (err) return err;
      forEachInSeq(elems, [&](Value x) { return take(sep) && take(x); });
      s = nullptr;
    } else if (s->kind() == vm::Kind::LazySeq) {
      s = static_cast<vm::LazySeq*>(s)->Resolve();
    }
  }
  forEachInSeq(s, take);
  s = nullptr;
  if (count == 1 && isString(only)) return only;
  for (Value v : rest) appendStrValue(out, v);
  return vm::NewString(out);
}

Result prStr(Args args) { return vm::NewString(joined(args, Form::Printed, false)); }
Result prnStr(Args args) { return vm::NewString(joined(args, Form::Printed, true)); }
Result printStr(Args args) { return vm::NewString(joined(args, Form::Display, false)); }
Result printlnStr(Args args) { return vm::NewString(joined(args, Form::Display, true)); }

Result pr(Args args) {
  writePieces(args, false);
  return vm::NIL;
}

Result prn(Args args) {
  writeStdout(joined(args, Form::Printed, true));
  return vm::NIL;
}

Result print(Args args) {
  writePieces(args, true);
  return vm::NIL;
}

Result println(Args args) {
  writeStdout(joined(args, Form::Display, true));
  return vm::NIL;
}

Result type(Args args) {
  if (args.size() != 1) return arityError(args.size());
  if (args[0].isNil()) return vm::NIL;
  return Value(args[0].Type());
}

Result withOutStr(Args args) {
  if (args.size() != 1) return vm::Errorf("with-out-str* expects 1 arg (a thunk)");
  if (!args[0].has(vm::CAP_FN)) return vm::Errorf("with-out-str* expects a function");
  StdoutCapture capture;
  Result r = args[0]->Invoke(Args());
  std::string text = capture.finish();
  if (r.err) return r.err;
  return vm::NewString(text);
}

}  // namespace qk::rt
