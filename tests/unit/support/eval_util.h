// A small evaluator over the reader's forms, so that the collection,
// sequence and reference builtins can be tested with expressions written as
// the language writes them, without the compiler: symbols name builtins or
// locals; (quote x), (def name x), (fn name? [params & rest] body...), (let [a 1 ...]
// body...), (do ...) and (if c a b) are understood; any other list is a
// call; vectors and maps evaluate their elements. ev() gives the printed
// result or "error: <text>".
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "compiler/reader.h"
#include "rt/core/builtins.h"
#include "rt/equality.h"
#include "vm/data/num/arith.h"
#include "vm/data/coll/array_vector.h"
#include "vm/engine/error_recovery.h"
#include "vm/data/hash.h"
#include "vm/data/coll/list.h"
#include "vm/engine/native_fn.h"
#include "vm/data/num/num_compare.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/coll/persistent_set.h"
#include "vm/data/coll/persistent_vector.h"
#include "base/fmt.h"
#include "vm/data/string.h"
#include "support/test_fn.h"

namespace qk::rt::testing {

using vm::Args;
using vm::Object;
using vm::Result;
using vm::Value;

// Local bindings, innermost first.
struct Locals : vm::GcObject {
  // A new binding goes in front of an existing chain and leaves that chain unchanged, so closures
  // and nested scopes can share the outer part.
  Locals(std::string_view n, Value v, const Locals* up) : name(vm::gcStrdup(n)), val(v), up(up) {}
  const char* name;
  // Set once at creation, except for the cell of a named fn, which starts as nil and is filled
  // after the function is built.
  Value val;
  const Locals* up;
};

// `run` reads the text form by form and hands each to `eval`, which calls itself through
// `evalList` for calls and special forms. Failures travel back as the `err` of a Result. The
// globals last as long as the evaluator, so a name defined in one `run` is visible in the next.
class Evaluator {
 public:
  Evaluator() {
    // Equality is handed to the vm layer as a function, through a setter that takes no evaluator,
    // so it is not a setting of this one object.
    vm::SetValueEquals(valueEquals);
    installBuiltins();
  }

  // Binds a name for every later evaluation.
  void def(std::string_view name, Value v) { globals_[std::string(name)] = v; }

  Result eval(Value form, const Locals* env = nullptr) {
    if (form.is<vm::Symbol>()) return lookup(form.as<vm::Symbol>()->view(), env);
    // An empty list is not a call. It falls through every branch and evaluates to itself.
    if (form.is<vm::List>() && form.as<vm::List>()->count > 0) return evalList(form.as<vm::List>(), env);
    if (form.is<vm::ArrayVector>() || form.is<vm::PersistentVector>()) {
      vm::GcVector<Value> out;
      for (Object* s = form->Seq(); !vm::SeqIsEmpty(s); s = s->Next()) {
        // Elements are evaluated from left to right and the first error ends the whole vector,
        // leaving later elements unevaluated.
        QK_TRY(x, eval(s->First(), env));
        out.push_back(x);
      }
      return Value(vm::NewArrayVector(Args(out.data(), out.size())));
    }
    if (form.is<vm::PersistentMap>()) {
      vm::GcVector<Value> kvs;
      for (Object* s = form->Seq(); !vm::SeqIsEmpty(s); s = s->Next()) {
        auto* e = s->First().as<vm::MapEntry>();
        // Both halves of an entry are evaluated, the key first, so `{:a (inc 1)}` becomes a map
        // from `:a` to 2.
        QK_TRY(k, eval(e->key, env));
        QK_TRY(v, eval(e->val, env));
        kvs.push_back(k);
        kvs.push_back(v);
      }
      return Value(vm::NewArrayMap(Args(kvs.data(), kvs.size())));
    }
    return form;
  }

  // Reads and evaluates every form of the text; the last one's result.
  Result run(std::string_view text) {
    compiler::LispReader r(text, "test");
    // Text with no forms in it gives nil.
    Result last = vm::NIL;
    while (!r.AtEnd()) {
      Result f = r.Read();
      if (f.err) {
        // An end-of-input error with the reader at the end counts as the normal finish, so the
        // last form's result stands. Other read errors are returned.
        if (r.AtEnd() && compiler::asReaderError(f.err) && compiler::asReaderError(f.err)->IsEOF()) break;
        return f.err;
      }
      // VOID marks a read that produced no value. Skipping it keeps the result of the form before
      // it.
      if (f.val.sameAs(vm::VOID)) continue;
      // Forms are guarded one at a time, and an error stops the run there. Definitions made by
      // earlier forms of the same text stay in place.
      last = vm::guardHostFaults([&] { return eval(f.val); });
      if (last.err) return last;
    }
    return last;
  }

  // The printed result (realising lazy results), or "error: <text>".
  std::string ev(std::string_view text) {
    Result r = run(text);
    if (r.err) return "error: " + r.err->Text();
    std::string out;
    // Lazy elements may be computed only while the value is printed, so printing can fail as well
    // and needs its own guard. On such a failure the text in `out` is dropped and the error is
    // given instead.
    Result p = vm::guardHostFaults([&]() -> Result {
      out = r.val.String();
      return vm::NIL;
    });
    if (p.err) return "error: " + p.err->Text();
    return out;
  }

 private:
  Result lookup(std::string_view name, const Locals* env) {
    // The walk starts at the innermost binding, so `(let [a 1 a 2] a)` gives 2. Locals come before
    // globals, and since builtins are globals too, a local may shadow one.
    for (const Locals* l = env; l; l = l->up)
      if (name == l->name) return l->val;
    auto it = globals_.find(std::string(name));
    if (it == globals_.end()) return vm::Errorf("unbound symbol %s", name);
    return it->second;
  }

  static vm::GcVector<Value> elems(Value coll) {
    vm::GcVector<Value> out;
    for (Object* s = coll->Seq(); !vm::SeqIsEmpty(s); s = s->Next()) out.push_back(s->First());
    return out;
  }

  Result evalBody(Object* body, const Locals* env) {
    // An empty body gives nil.
    Result r = vm::NIL;
    for (Object* s = body; !vm::SeqIsEmpty(s); s = s->Next()) {
      r = eval(s->First(), env);
      if (r.err) return r;
    }
    return r;
  }

  Result makeFn(Object* rest, const Locals* env) {
    // A named fn sees itself through a cell filled once it exists.
    Locals* self = nullptr;
    if (rest->First().is<vm::Symbol>()) {
      // The cell joins the environment before the closure captures it, so the body can find its
      // own name. Its value is still nil here, which does no harm because the body runs only when
      // the function is called.
      self = new Locals(rest->First().as<vm::Symbol>()->view(), vm::NIL, env);
      env = self;
      rest = rest->Next();
    }
    Value params = rest->First();
    Object* body = rest->Next();
    Evaluator* ev = this;
    // The closure keeps a plain pointer to the evaluator, so the function must not be called after
    // the evaluator is gone. The environment is the one of the definition, not of the caller,
    // which gives lexical scope.
    Value f = vm::testing::fn([ev, params, body, env](Args args) -> Result {
      vm::GcVector<Value> ps = elems(params);
      const Locals* l = env;
      // Counts the arguments used so far, apart from the parameter index `p`, since `&` takes up a
      // parameter slot but no argument.
      size_t i = 0;
      for (size_t p = 0; p < ps.size(); p++) {
        std::string_view pn = ps[p].as<vm::Symbol>()->view();
        if (pn == "&") {
          // With `[x & r]`, the arguments 1 2 3 bind `x` to 1 and `r` to `(2 3)`. With the
          // argument 1 alone, `r` is nil and not an empty list.
          Value restList = i < args.size() ? Value(vm::NewListObj(args.subspan(i))) : vm::NIL;
          l = new Locals(ps[p + 1].as<vm::Symbol>()->view(), restList, l);
          // Marks the remaining arguments as used; without this the check after the loop would
          // report too many.
          i = args.size();
          break;
        }
        if (i >= args.size()) return vm::Errorf("too few arguments");
        l = new Locals(pn, args[i++], l);
      }
      if (i != args.size()) return vm::Errorf("too many arguments");
      return ev->evalBody(body, l);
    });
    if (self) self->val = f;
    return f;
  }

  Result evalList(vm::List* l, const Locals* env) {
    Value head = l->first;
    Object* rest = l->Next();
    // Special forms are matched by name before any lookup, so a local or global called `if` or
    // `do` cannot be called by that name at the head of a list.
    if (head.is<vm::Symbol>()) {
      std::string_view h = head.as<vm::Symbol>()->view();
      if (h == "quote") return rest->First();
      if (h == "fn") return makeFn(rest, env);
      if (h == "do") return evalBody(rest, env);
      if (h == "def") {
        // The value is evaluated before the name is stored, so a failing expression leaves an
        // earlier definition untouched. The form returns the value itself.
        QK_TRY(v, eval(rest->Next()->First(), env));
        def(rest->First().as<vm::Symbol>()->view(), v);
        return v;
      }
      if (h == "if") {
        QK_TRY(c, eval(rest->First(), env));
        Object* branches = rest->Next();
        if (vm::IsTruthy(c)) return eval(branches->First(), env);
        Object* e = branches->Next();
        // Without an else branch, a false condition gives nil.
        return e ? eval(e->First(), env) : Result(vm::NIL);
      }
      if (h == "let") {
        vm::GcVector<Value> bs = elems(rest->First());
        const Locals* le = env;
        for (size_t i = 0; i + 1 < bs.size(); i += 2) {
          // Evaluated in the scope built so far, so a later binding sees the earlier ones: `(let
          // [a 1 b (inc a)] b)` gives 2.
          QK_TRY(v, eval(bs[i + 1], le));
          le = new Locals(bs[i].as<vm::Symbol>()->view(), v, le);
        }
        return evalBody(rest->Next(), le);
      }
    }
    // The head may be any expression, as in `((fn [x] x) 1)`. It is evaluated before the
    // arguments.
    QK_TRY(f, eval(head, env));
    vm::GcVector<Value> args;
    for (Object* s = rest; !vm::SeqIsEmpty(s); s = s->Next()) {
      QK_TRY(a, eval(s->First(), env));
      args.push_back(a);
    }
    // The test is for the ability to be called and not for a function type, which is what lets
    // keywords and multimethods stand at the head. It comes after the arguments, so an error in
    // one of them is reported first.
    if (!f.has(vm::CAP_FN)) return vm::Errorf("%s is not a function", f);
    return f->Invoke(Args(args.data(), args.size()));
  }

  void b(const char* name, vm::BuiltinFn fn) { def(name, vm::Wrap(fn)); }

  void installBuiltins();

  // Collector-visible: the values would otherwise be freed early.
  vm::GcMap<std::string, Value> globals_;
};

// Helpers that the core library defines in the language.
inline Result incF(Args a) { return vm::NumAdd(a[0], vm::MakeInt(1)); }
inline Result decF(Args a) { return vm::NumSub(a[0], vm::MakeInt(1)); }
inline Result evenF(Args a) {
  if (!a[0].isInt()) return vm::Errorf("even? expected Int, got %s", a[0]);
  return Value::Bool(a[0].asInt() % 2 == 0);
}
inline Result oddF(Args a) {
  if (!a[0].isInt()) return vm::Errorf("odd? expected Int, got %s", a[0]);
  // Compared with 0 and not with 1, because the remainder of a negative odd number is -1: -3 % 2
  // gives -1.
  return Value::Bool(a[0].asInt() % 2 != 0);
}
inline Result identityF(Args a) { return a[0]; }
inline Result posF(Args a) {
  // The comparison itself can fail, so its error is passed on before the truth value is read.
  vm::BoolResult r = vm::NumGt(a[0], vm::MakeInt(0));
  if (r.err) return r.err;
  return Value::Bool(r.val);
}
inline Result nilP(Args a) { return Value::Bool(a[0].isNil()); }

inline void Evaluator::installBuiltins() {
  b("inc", incF);
  b("dec", decF);
  b("even?", evenF);
  b("odd?", oddF);
  b("identity", identityF);
  b("pos?", posF);
  b("nil?", nilP);
  b("+", add);
  b("-", subtract);
  b("*", multiply);
  b("=", equals);
  b("<", lt);
  b(">", gt);
  b("compare", compare);
  b("mod", mod);
  b("str", str);
  def("vector", vm::WrapNoErr([](Args a) -> Value { return vm::NewArrayVector(a); }));
  def("list", vm::WrapNoErr([](Args a) -> Value { return vm::NewListObj(a); }));
  def("hash-set", vm::WrapNoErr([](Args a) -> Value { return vm::NewSet(a); }));
// The macro supplies the semicolon, so the entries can follow one another without any. `mapv` is
// built from the stored `map*` and `vec`, so it has to come after this table.
#define QK_B2(name, fn) b(name, fn);
  QK_B2("map*", mapStar)
  QK_B2("hash-map", hashMap) QK_B2("array-map", arrayMap) QK_B2("sorted-map", sortedMap)
  QK_B2("sorted-set", sortedSet) QK_B2("sorted-map-by", sortedMapBy) QK_B2("sorted-set-by", sortedSetBy)
  QK_B2("vec", vec) QK_B2("range", range) QK_B2("keyword", keyword) QK_B2("symbol", symbol)
  QK_B2("assoc", assoc) QK_B2("dissoc", dissoc) QK_B2("update", update) QK_B2("conj", conj)
  QK_B2("disj", disj) QK_B2("contains?", containsP) QK_B2("empty", empty) QK_B2("get", get)
  QK_B2("key", key) QK_B2("val", val) QK_B2("nth", nth) QK_B2("count", count) QK_B2("peek", peek)
  QK_B2("pop", pop)
  QK_B2("cons", cons) QK_B2("first", first) QK_B2("second", second) QK_B2("next", next)
  QK_B2("rest", rest) QK_B2("seq", seq) QK_B2("seq?", seqP) QK_B2("list?", listP) QK_B2("coll?", collP)
  QK_B2("reduce", reduce) QK_B2("some", some) QK_B2("apply*", applyStar) QK_B2("concat*", concatStar)
  QK_B2("name", name) QK_B2("namespace", namespaceOf) QK_B2("iterate", iterate) QK_B2("repeat", repeat)
  QK_B2("lazy-seq*", lazySeqStar) QK_B2("reduced", reduced) QK_B2("reduced?", reducedP)
  QK_B2("unreduced", unreduced) QK_B2("ensure-reduced", ensureReduced)
  QK_B2("sort", sort) QK_B2("transformer-seq*", transformerSeq)
  QK_B2("byte-array", byteArray) QK_B2("int-array", intArray) QK_B2("long-array", intArray)
  QK_B2("double-array", doubleArray) QK_B2("object-array", objectArray) QK_B2("ints", ints)
  QK_B2("doubles", doubles) QK_B2("into-array", intoArray) QK_B2("make-array", makeArray)
  QK_B2("aget", aget) QK_B2("aset", aset) QK_B2("alength", alength) QK_B2("aclone", aclone)
  QK_B2("to-array", toArray) QK_B2("bytes", bytes) QK_B2("array?", arrayP)
  QK_B2("deref", deref) QK_B2("atom", atom) QK_B2("reset!", resetBang) QK_B2("swap!", swapBang)
  QK_B2("swap-vals!", swapVals) QK_B2("reset-vals!", resetVals) QK_B2("delay*", delayStar)
  QK_B2("force", force) QK_B2("delay?", delayP) QK_B2("realized?", realizedP)
  QK_B2("volatile!", volatileBang) QK_B2("vreset!", vresetBang) QK_B2("vswap!", vswapBang)
  QK_B2("promise", promise) QK_B2("deliver", deliver) QK_B2("add-watch", addWatch)
  QK_B2("remove-watch", removeWatch) QK_B2("alter-meta!", alterMeta) QK_B2("get-validator", getValidator)
  QK_B2("go*", goStar) QK_B2("chan", chan) QK_B2(">!", put) QK_B2("<!", take) QK_B2("future*", futureStar)
  QK_B2("add-tap", addTap) QK_B2("remove-tap", removeTap) QK_B2("tap>", tapSend) QK_B2("sleep", sleep)
  QK_B2("transient", transient) QK_B2("persistent!", persistentBang) QK_B2("conj!", conjBang)
  QK_B2("assoc!", assocBang) QK_B2("disj!", disjBang) QK_B2("dissoc!", dissocBang) QK_B2("pop!", popBang)
  QK_B2(".", methodCall) QK_B2("slurp", slurp) QK_B2("spit", spit)
  QK_B2("fn?", fnP) QK_B2("double?", doubleP) QK_B2("instance?", instanceP) QK_B2("ifn?", ifnP)
  QK_B2("identical?", identicalP) QK_B2("any?", anyP) QK_B2("sorted?", sortedP) QK_B2("map?", mapP)
  QK_B2("set?", setP) QK_B2("map-entry?", mapEntryP) QK_B2("lazy-seq?", lazySeqP)
  QK_B2("reversible?", reversibleP) QK_B2("subvec", subvec) QK_B2("rseq", rseq)
  QK_B2("make-record-type", makeRecordType) QK_B2("make-record", makeRecord) QK_B2("record?", recordP)
  QK_B2("make-deftype", makeDeftype) QK_B2("make-deftype-instance", makeDeftypeInstance)
  QK_B2("defprotocol*", defprotocolStar) QK_B2("extend-type*", extendTypeStar)
  QK_B2("make-protocol-fn", makeProtocolFn) QK_B2("satisfies?", satisfiesP) QK_B2("defmulti*", defmultiStar)
  QK_B2("defmethod*", defmethodStar) QK_B2("methods", methods)
  QK_B2("push-binding!", pushBinding) QK_B2("pop-binding!", popBinding) QK_B2("bound-fn*", boundFnStar)
  QK_B2("with-meta", withMeta) QK_B2("meta", meta) QK_B2("throw", throwValue) QK_B2("ex-info", exInfo)
  QK_B2("ex-message", exMessage) QK_B2("ex-data", exData) QK_B2("ex-cause", exCause)
#undef QK_B2
  def("mapv", makeMapv(globals_["map*"], globals_["vec"]));
  // Types are bound as ordinary values, so `(instance? String "a")` finds its type by plain symbol
  // lookup.
  def("String", vm::StringType);
  def("Object", vm::AnyType);
}

}  // namespace qk::rt::testing

namespace qk::rt::testing {

// An expression and the printed result (or "error: <text>") it must give.
struct Case {
  const char* expr;
  const char* want;
};

inline void checkAll(Evaluator& e, std::initializer_list<Case> cases) {
  // Rows run in order on one evaluator, so definitions and changes of state carry over to later
  // rows. A mismatch does not stop the rest, and the expression is added to the failure message to
  // show which row it was.
  for (const Case& c : cases) EXPECT_EQ(e.ev(c.expr), c.want) << c.expr;
}

}  // namespace qk::rt::testing
