// Syntax-quote: the backquote's template, expanded at read time into code
// that rebuilds the form when it runs (quote, and calls of apply, concat*,
// vector and hash-map), and the tilde's unquote forms.
#include <atomic>

#include "compiler/form_builders.h"
#include "compiler/namespace_env.h"
#include "compiler/reader.h"
#include "compiler/special_names.h"
#include "base/fmt.h"
#include "vm/data/coll/list.h"
#include "vm/data/string.h"
#include "base/thread.h"
#include "vm/data/types.h"

namespace qk::compiler {

using vm::Result;
using vm::Value;

namespace {

// Auto-gensyms are numbered from one process-wide counter, so that the
// templates of different macros (or one macro expanded twice, nested) never
// make the same symbol.
std::atomic<uint64_t> gensymCounter{0};

// The generated symbols of one syntax-quoted form: every occurrence of x#
// within it gives the same symbol.
struct gensymEnv {
  vm::GcMap<std::string, Value> syms;

  Value Get(std::string_view written) const {
    auto it = syms.find(std::string(written));
    return it == syms.end() ? Value() : it->second;
  }
  Value Set(std::string_view written) {
    std::string_view name = written.substr(0, written.size() - 1);
    uint64_t n = gensymCounter.fetch_add(1, std::memory_order_relaxed);
    Value sym = vm::NewSymbol(vm::Sprintf("%s__G__%d", name, n));
    syms.emplace(std::string(written), sym);
    return sym;
  }
};

Value quoted(Value v) { return list2(specialSymbol(Sym::Quote), v); }
Value vector1(Value v) { return newReadVector(vm::Args(&v, 1)); }

// A list of exactly two elements headed by the symbol.
bool isUnquoteForm(Value form, Sym head) {
  if (!form.is<vm::List>()) return false;
  auto* l = form.as<vm::List>();
  if (l->count != 2) return false;
  return isSymbolNamed(l->first, head == Sym::Unquote ? "unquote" : "unquote-splicing");
}
Value secondOf(Value list) { return list.as<vm::List>()->next->first; }

Result syntaxQuote(LispReader& r, Value form, gensymEnv& env);

// The parts of a collection template: [x] for ~x, x for ~@x, and [expansion]
// for anything else.
Result expandUnquotes(LispReader& r, Value form, gensymEnv& env) {
  if (!form.has(vm::CAP_SEQUABLE)) return r.error("expandUnquotes expected Sequable");
  vm::GcVector<Value> parts;
  for (vm::Object* s = form->Seq(); !vm::SeqIsEmpty(s); s = s->Next()) {
    Value e = s->First();
    if (isUnquoteForm(e, Sym::Unquote)) {
      parts.push_back(vector1(secondOf(e)));
    } else if (isUnquoteForm(e, Sym::UnquoteSplicing)) {
      parts.push_back(secondOf(e));
    } else {
      QK_TRY(x, syntaxQuote(r, e, env));
      parts.push_back(vector1(x));
    }
  }
  return newReadVector(parts);
}

// The keys and values of a map in its order, as one vector.
Value flattenMap(Value map) {
  vm::GcVector<Value> kv;
  for (vm::Object* s = map->Seq(); !vm::SeqIsEmpty(s); s = s->Next()) {
    Value e = s->First();
    kv.push_back(e->ValueAt(vm::MakeInt(0)));
    kv.push_back(e->ValueAt(vm::MakeInt(1)));
  }
  return newReadVector(kv);
}

// (apply concat* parts), and (apply f (apply concat* parts)).
Value concatCall(Value parts) {
  return list3(specialSymbol(Sym::Apply), specialSymbol(Sym::ConcatStar), parts);
}

// A failure that no enclosing expansion replaces by its own message.
ReaderError* limitError(LispReader& r, std::string_view message) {
  ReaderError* e = r.error(message);
  e->overLimit = true;
  return e;
}

Result syntaxQuote(LispReader& r, Value form, gensymEnv& env) {
  if (vm::stackNearlyExhausted()) [[unlikely]]
    return limitError(r, "form nested too deeply");
  if (--r.syntaxQuoteBudget < 0) [[unlikely]]
    return limitError(r, "syntax-quote expansion too large");
  if (form.is<vm::Symbol>()) {
    std::string_view text = form.as<vm::Symbol>()->view();
    if (isSpecialFormName(text)) return quoted(form);
    vm::NameParts parts = vm::splitSymbolText(text);
    if (!parts.hasNs && !text.empty() && text.back() == '#') {
      Value g = env.Get(text);
      if (g.isAbsent()) g = env.Set(text);
      return quoted(g);
    }
    std::string ns;
    if (!parts.hasNs && text != "with-meta" && currentNSHasOwnVar(text) && currentNSName(ns))
      return quoted(vm::NewSymbol(ns + "/" + std::string(text)));
    return quoted(form);
  }
  if (isUnquoteForm(form, Sym::Unquote)) return secondOf(form);
  if (isUnquoteForm(form, Sym::UnquoteSplicing)) return r.error("unquote-splicing used outside of a list");
  if (form.isAbsent()) return quoted(form);
  vm::ValueType* t = form.Type();
  if (t == vm::ArrayVectorType) {
    Result parts = expandUnquotes(r, form, env);
    if (parts.err) return r.replacing("expanding unquotes for vector", parts.err);
    return list3(specialSymbol(Sym::Apply), specialSymbol(Sym::Vector), concatCall(parts.val));
  }
  if (t == vm::MapType) {
    Result parts = expandUnquotes(r, flattenMap(form), env);
    if (parts.err) return r.replacing("expanding unquotes for vector", parts.err);
    return list3(specialSymbol(Sym::Apply), specialSymbol(Sym::HashMap), concatCall(parts.val));
  }
  if (t == vm::ListType) {
    Result parts = expandUnquotes(r, form, env);
    if (parts.err) return r.replacing("expanding unquotes for list", parts.err);
    return concatCall(parts.val);
  }
  return quoted(form);
}

}  // namespace

Result readSyntaxQuote(LispReader& r, int32_t) {
  Result f = r.readTarget();
  if (f.err) return r.withCause("reading quoted form", f.err);
  gensymEnv env;
  return syntaxQuote(r, f.val, env);
}

Result readUnquote(LispReader& r, int32_t) {
  int32_t c;
  if (!r.next(c)) return r.error("reading unquote prefix")->Wrap(ErrEOF());
  Sym which = Sym::Unquote;
  if (c == '@') {
    which = Sym::UnquoteSplicing;
  } else if (!r.unread()) {
    return r.error("unreading unquoted form")->Wrap(errors::New("invalid use of unread"));
  }
  Result f = r.readTarget();
  if (f.err) return r.withCause("reading unquoted form", f.err);
  return list2(specialSymbol(which), f.val);
}

}  // namespace qk::compiler
