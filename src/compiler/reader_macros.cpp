// The reader macros: the two dispatch tables, collection literals and the
// positions they record, quote, deref and var-quote, short-function literals,
// discarded forms, reader conditionals and the form skipper, metadata,
// symbolic values, tagged literals and unmatched closing delimiters.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "compiler/form_builders.h"
#include "compiler/reader.h"
#include "compiler/special_names.h"
#include "base/fmt.h"
#include "base/thread.h"
#include "vm/data/coll/list.h"
#include "vm/data/coll/persistent_set.h"
#include "vm/data/string.h"
#include "vm/data/types.h"

namespace qk::compiler {

using vm::Result;
using vm::Sprintf;
using vm::Value;

// Reader functions of reader.cpp and syntax_quote.cpp.
Result readString(LispReader& r, int32_t c);
Result readRegex(LispReader& r, int32_t c);
Result readChar(LispReader& r, int32_t c);
Result readLineComment(LispReader& r, int32_t c);
Result readSyntaxQuote(LispReader& r, int32_t c);
Result readUnquote(LispReader& r, int32_t c);

namespace {

// The most parameters a short function literal may name (see readShortFn).
constexpr int64_t kMaxShortFnParams = 10000;


// The one rule by which collection bodies take an element: a void form adds
// nothing; after a splicing reader conditional the items of its value are
// added one by one.
void appendNonVoid(LispReader& r, Value form) {
  if (form.is<vm::Void>()) {
    r.splicing = false;
    return;
  }
  if (r.splicing) {
    r.splicing = false;
    vm::Object* s = nullptr;
    if (form.has(vm::CAP_SEQUABLE)) {
      s = form->Seq();
    } else if (form.has(vm::CAP_SEQ)) {
      s = form.asObject();
    } else {
      return;
    }
    for (; !vm::SeqIsEmpty(s); s = s->Next()) r.scratch.push_back(s->First());
    return;
  }
  r.scratch.push_back(form);
}

enum class Body { List, Map, ShortFn };

// Reads elements onto the reader's scratch stack up to the closer.
Error* readElements(LispReader& r, int32_t closer, Body kind) {
  const size_t base = r.scratch.size();
  for (;;) {
    int32_t c;
    if (Error* e = r.eatWhitespace(c)) return r.wrapped(e);
    if (c == closer) {
      if (kind != Body::ShortFn) r.addToken(TokenPunctuation);
      return nullptr;
    }
    if (!r.unread()) return r.unreadError();
    Result f = r.read();
    if (f.err) return r.wrapped(f.err);
    size_t before = r.scratch.size();
    appendNonVoid(r, f.val);
    // A void value drops the key waiting for it.
    if (kind == Body::Map && r.scratch.size() == before && (before - base) % 2 == 1) r.scratch.pop_back();
  }
}

// The collection readers note their start first: the line, and the column
// of the opening character (or of the number sign of a dispatch).
struct Start {
  int64_t line, column;
  Start(const LispReader& r, int back) : line(r.line), column(std::max<int64_t>(r.column - back, 0)) {}
};

// Takes the elements above base off the scratch stack.
struct ScratchFrame {
  LispReader& r;
  size_t base;
  explicit ScratchFrame(LispReader& r) : r(r), base(r.scratch.size()) {}
  ~ScratchFrame() { r.scratch.resize(base); }
  vm::Args elems() const { return vm::Args(r.scratch.data() + base, r.scratch.size() - base); }
};

Result readList(LispReader& r, int32_t) {
  Start start(r, 1);
  ScratchFrame f(r);
  if (Error* e = readElements(r, ')', Body::List)) return e;
  Value l = vm::NewListObj(f.elems());
  recordFormPosition(l, r.inputName, start.line, start.column);
  return l;
}

Result readVector(LispReader& r, int32_t) {
  ScratchFrame f(r);
  if (Error* e = readElements(r, ']', Body::List)) return e;
  return newReadVector(f.elems());
}

Result readMap(LispReader& r, int32_t) {
  ScratchFrame f(r);
  if (Error* e = readElements(r, '}', Body::Map)) return e;
  if (f.elems().size() % 2 != 0) return r.error("map literal must contain even number of forms");
  return newReadMap(f.elems());
}

// #{...}: a call of hash-set with the elements in reverse reading order.
Result readSet(LispReader& r, int32_t) {
  Start start(r, 2);
  ScratchFrame f(r);
  if (Error* e = readElements(r, '}', Body::List)) return e;
  vm::Object* l = vm::EmptyList;
  if (r.forData) return vm::NewSet(f.elems());
  for (Value v : f.elems()) l = l->Cons(v);
  l = l->Cons(specialSymbol(Sym::HashSet));
  recordFormPosition(l, r.inputName, start.line, start.column);
  return l;
}

Result unmatchedDelim(LispReader& r, int32_t c) {
  return r.error(Sprintf("unmatched delimiter %c", static_cast<int>(c)));
}

Result readQuote(LispReader& r, int32_t) {
  Result f = r.readTarget();
  if (f.err) return r.withCause("reading quoted form", f.err);
  return list2(specialSymbol(Sym::Quote), f.val);
}

Result readDeref(LispReader& r, int32_t) {
  Result f = r.readTarget();
  if (f.err) return r.withCause("reading deref form", f.err);
  return list2(specialSymbol(Sym::Deref), f.val);
}

Result readVarQuote(LispReader& r, int32_t) {
  Result f = r.readTarget();
  if (f.err) return r.withCause("reading quoted var", f.err);
  if (!f.val.is<vm::Symbol>()) return r.error("invalid var quote");
  return list2(specialSymbol(Sym::Var), f.val);
}

// #(...): (fn* [%1 ... %N] (body)) for the highest %N used.
Result readShortFn(LispReader& r, int32_t) {
  Start start(r, 2);
  r.maxPercent = 0;
  ScratchFrame f(r);
  if (Error* e = readElements(r, ')', Body::ShortFn)) return e;
  Value body = vm::NewListObj(f.elems());
  int64_t n = r.maxPercent;
  r.maxPercent = 0;
  // %N names the N-th parameter: a large N in a few characters would make a
  // parameter vector of that length.
  if (n > kMaxShortFnParams) return r.error(Sprintf("too many parameters in a short function literal: %d", n));
  vm::GcVector<Value> params;
  params.reserve(static_cast<size_t>(n));
  for (int64_t i = 1; i <= n; i++) params.push_back(vm::NewSymbol(Sprintf("%%%d", i)));
  Value fn = list3(specialSymbol(Sym::FnStar), newReadVector(params), body);
  // The body is registered too, so errors inside it have a position.
  recordFormPosition(body, r.inputName, start.line, start.column);
  recordFormPosition(fn, r.inputName, start.line, start.column);
  return fn;
}

// #_form: reads the form and gives the void value. A failure that reaches the
// end of input is kept; any other is dropped with the form. Discards stack:
// #_ #_ a b drops both a and b.
Result readFormComment(LispReader& r, int32_t) {
  Result f = r.readTarget();
  if (f.err && errors::IsCausedBy(f.err, ErrEOF())) return f.err;
  return vm::VOID;
}

// ---- Reader conditionals. ----

// Consumes the rest of a line; false at a failure.
bool skipLine(LispReader& r) {
  int32_t c;
  for (;;) {
    if (!r.next(c)) return false;
    if (c == '\n' || c == '\r') return true;
  }
}

void skipString(LispReader& r) {
  int32_t c;
  while (r.next(c)) {
    if (c == '"') return;
    if (c == '\\' && !r.next(c)) return;
  }
}

// Consumes a character literal after its backslash: the code point after
// it, whatever it is, and the rest of its token.
void skipTokenFrom(LispReader& r, int32_t c);
void skipCharLiteral(LispReader& r) {
  int32_t c;
  if (!r.next(c) || !r.next(c)) return;
  skipTokenFrom(r, c);
}

// Consumes up to the matching closer, counting (, [, { against ), ], };
// strings, regular-expression text, character literals and comments inside
// are taken whole, so a bracket in them does not count.
void skipNested(LispReader& r, int depth) {
  int32_t c;
  while (r.next(c)) {
    if (c == '"') {
      skipString(r);
    } else if (c == '\\') {
      if (!r.next(c)) return;
    } else if (c == ';') {
      if (!skipLine(r)) return;
    } else if (c == '(' || c == '[' || c == '{') {
      depth++;
    } else if (c == ')' || c == ']' || c == '}') {
      if (--depth == 0) return;
    }
  }
}

// Consumes code points up to a terminator, which is pushed back; c is the
// one just taken.
void skipTokenFrom(LispReader& r, int32_t c) {
  for (;;) {
    if (isWhitespace(c) || isTerminatingMacro(c)) {
      r.unread();
      return;
    }
    if (!r.next(c)) return;
  }
}

// Skips one whole form of a branch that is not taken, building nothing and
// stopping silently at any input failure: comments and discarded forms
// before it, and prefixed forms (quote, metadata, tagged literals, dispatch
// forms) with what they prefix.
void skipReaderForm(LispReader& r) {
  for (;;) {
    if (vm::stackNearlyExhausted()) return;
    int32_t c;
    if (r.eatWhitespace(c)) return;
    switch (c) {
      case '"': skipString(r); return;
      case '(': case '[': case '{': skipNested(r, 1); return;
      case ')': case ']': case '}': r.unread(); return;
      case '\\': skipCharLiteral(r); return;
      case ';':
        if (!skipLine(r)) return;
        continue;
      case '\'': case '@': case '`': skipReaderForm(r); return;
      case '~':
        if (r.next(c) && c != '@') r.unread();
        skipReaderForm(r);
        return;
      case '^':  // the metadata, then its target
        skipReaderForm(r);
        skipReaderForm(r);
        return;
      case '#':
        if (!r.next(c)) return;
        switch (c) {
          case '(': case '{': skipNested(r, 1); return;
          case '"': skipString(r); return;
          case '_':  // a discarded form, then the value
            skipReaderForm(r);
            continue;
          case '\'': skipReaderForm(r); return;
          case '?':  // a nested conditional: #?(...) or #?@(...)
            if (r.next(c) && c == '@' && !r.next(c)) return;
            if (c == '(') skipNested(r, 1);
            return;
          default:
            skipTokenFrom(r, c);
            // A tagged literal: the tag, then its value.
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) skipReaderForm(r);
            return;
        }
      default: {
        int32_t d;
        if (r.next(d)) skipTokenFrom(r, d);
        return;
      }
    }
  }
}

// Reads a key or value of a reader conditional, passing over comments and
// discarded forms (which read as the void value) before it; the void value
// when the conditional's closer follows them.
Result readConditionalForm(LispReader& r) {
  for (;;) {
    Result f = r.read();
    if (f.err || !f.val.is<vm::Void>()) return f;
    int32_t c;
    if (Error* e = r.eatWhitespace(c)) return r.wrapped(e);
    if (!r.unread()) return r.unreadError();
    if (c == ')') return f;
  }
}

bool conditionalKeyMatches(Value key) {
  if (!key.is<vm::Keyword>()) return false;
  std::string_view t = key.as<vm::Keyword>()->view();
  return t == "qk" || t == "default" || (t == "clj" && readClj());
}

Result readConditional(LispReader& r, int32_t) {
  int32_t c;
  if (!r.next(c)) return r.error("reading reader conditional");
  bool splice = false;
  if (c == '@') {
    splice = true;
    if (!r.next(c)) return r.error("reading splicing reader conditional");
  }
  if (c != '(') return r.error("reading reader conditional, list expected");
  Value result = vm::VOID;
  bool chosen = false;
  for (;;) {
    if (r.eatWhitespace(c)) return r.error("reading reader conditional");
    while (c == ';') {
      if (!skipLine(r) || r.eatWhitespace(c)) return r.error("reading reader conditional");
    }
    if (c == ')') {
      r.splicing = splice;
      return result;
    }
    if (!r.unread()) return r.error("reading reader conditional");
    Result key = readConditionalForm(r);
    if (key.err) return r.replacing("reading reader conditional key", key.err);
    if (key.val.is<vm::Void>()) continue;
    if (!chosen && conditionalKeyMatches(key.val)) {
      Result v = readConditionalForm(r);
      if (v.err) return r.replacing("reading reader conditional value", v.err);
      if (v.val.is<vm::Void>()) return r.error("reading reader conditional value");
      result = v.val;
      chosen = true;
    } else {
      skipReaderForm(r);
    }
  }
}

// ---- Metadata. ----

Error* mergeMeta(LispReader& r, Value& m, Value form) {
  if (form.has(vm::CAP_SEQUABLE) && (form.Type() == vm::MapType || form.Type() == vm::PersistentMapType)) {
    for (vm::Object* s = form->Seq(); !vm::SeqIsEmpty(s); s = s->Next()) {
      Value e = s->First();
      m = mapAssoc(m, e->ValueAt(vm::MakeInt(0)), e->ValueAt(vm::MakeInt(1)));
    }
    return nullptr;
  }
  if (form.is<vm::Keyword>()) {
    m = mapAssoc(m, form, vm::TRUE_VALUE);
    return nullptr;
  }
  if (form.is<vm::Symbol>() || form.is<vm::String>()) {
    m = mapAssoc(m, vm::InternKeyword("tag"), form);
    return nullptr;
  }
  return r.error("unsupported meta form");
}

// ^meta form: (with-meta form M), M merging every ^ in a row.
Result readMeta(LispReader& r, int32_t) {
  int32_t c;
  if (!r.next(c) || !r.unread()) return r.error("reading meta");
  Value m = emptyMap();
  for (;;) {
    Result mf = r.readTarget();
    if (mf.err) return r.replacing("reading meta", mf.err);
    if (Error* e = mergeMeta(r, m, mf.val)) return e;
    if (r.eatWhitespace(c)) return r.error("reading meta");
    if (c == '^') {
      if (!r.next(c) || !r.unread()) return r.error("reading meta");
      continue;
    }
    if (!r.unread()) return r.error("reading meta");
    break;
  }
  Result target = r.readTarget();
  if (target.err) return r.replacing("reading meta", target.err);
  if (r.forData) return target.val.has(vm::CAP_IMETA) ? target.val->WithMeta(m) : target.val;
  return list3(specialSymbol(Sym::WithMeta), target.val, m);
}

// ---- Symbolic values and tagged literals. ----

Result readSymbolicValue(LispReader& r, int32_t) {
  int32_t c;
  if (!r.next(c)) return r.error("reading symbolic value");
  std::string_view t = r.readToken(c);
  if (t == "Inf") return Value::MakeFloat(HUGE_VAL);
  if (t == "-Inf") return Value::MakeFloat(-HUGE_VAL);
  if (t == "NaN") return Value::MakeFloat(std::numeric_limits<double>::quiet_NaN());
  return r.error(Sprintf("unknown symbolic value: ##%s", t));
}

Result readTaggedLiteral(LispReader& r, int32_t first) {
  std::string tag(r.readToken(first));
  Result v = r.readTarget();
  if (v.err) return r.replacing("reading tagged literal value", v.err);
  if (tag == "inst" || tag == "uuid") {
    bool inst = tag == "inst";
    if (!v.val.is<vm::String>())
      return r.error(Sprintf(inst ? "#inst requires a string, got %s" : "#uuid requires a string, got %s",
                             v.val.Type()->Name()));
    std::string_view text = v.val.as<vm::String>()->view();
    Value parsed = inst ? parseInstantText(text) : parseUUIDText(text);
    if (parsed.isAbsent())
      return r.error(Sprintf(inst ? "invalid #inst literal: %s" : "invalid UUID string: %s", v.val));
    return parsed;
  }
  return v;
}

Result readHashMacro(LispReader& r, int32_t) {
  int32_t c;
  if (!r.next(c)) return r.error("reading hash macro");
  if (ReaderFn fn = hashMacroFn(c)) {
    Result res = fn(r, c);
    if (c != '?') r.splicing = false;
    return res;
  }
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
    Result res = readTaggedLiteral(r, c);
    r.splicing = false;
    return res;
  }
  return r.error("invalid hash macro");
}

constexpr std::array<ReaderFn, 128> kMacros = [] {
  std::array<ReaderFn, 128> t{};
  t['('] = readList;
  t[')'] = unmatchedDelim;
  t['['] = readVector;
  t[']'] = unmatchedDelim;
  t['{'] = readMap;
  t['}'] = unmatchedDelim;
  t['"'] = readString;
  t['\\'] = readChar;
  t['\''] = readQuote;
  t['@'] = readDeref;
  t['`'] = readSyntaxQuote;
  t['~'] = readUnquote;
  t[';'] = readLineComment;
  t['#'] = readHashMacro;
  t['^'] = readMeta;
  return t;
}();

constexpr std::array<ReaderFn, 128> kHashMacros = [] {
  std::array<ReaderFn, 128> t{};
  t['\''] = readVarQuote;
  t['_'] = readFormComment;
  t['('] = readShortFn;
  t['{'] = readSet;
  t['"'] = readRegex;
  t['?'] = readConditional;
  t['#'] = readSymbolicValue;
  return t;
}();

}  // namespace

// The tables are constant data, complete before any thread runs.
void readerInit() {}

ReaderFn macroFn(int32_t c) { return c >= 0 && c < 128 ? kMacros[static_cast<size_t>(c)] : nullptr; }
ReaderFn hashMacroFn(int32_t c) { return c >= 0 && c < 128 ? kHashMacros[static_cast<size_t>(c)] : nullptr; }

}  // namespace qk::compiler
