// installLangNS: builds namespace "core" in its fixed order. The order is
// observable: a function value defined under several names carries the last
// of them, each Def makes a new var (so the second `compare` is the var found
// by name), and no definition warns about shadowing because the engine learns
// which namespace is core only near the end.
#include <cmath>

#include "rt/builtin_util.h"
#include "rt/core/builtins.h"
#include "rt/core/builtins2.h"
#include "rt/equality.h"
#include "rt/ns/installers.h"
#include "vm/data/coll/array_vector.h"
#include "vm/data/coll/list.h"
#include "vm/engine/namespace.h"
#include "vm/engine/native_fn.h"
#include "vm/engine/ns_registry.h"
#include "vm/data/coll/persistent_set.h"
#include "vm/engine/var.h"

namespace qk::rt {
namespace {

using vm::NativeFn;

// The three constructors that have no other home.
Value vectorOf(Args args) { return vm::NewArrayVector(args); }
Value listOf(Args args) { return vm::NewListObj(args); }
Value hashSetOf(Args args) { return vm::NewSet(args); }

// The native bootstrap macro: (ns name ...) becomes (in-ns (quote name)).
Result nsMacro(Args args) {
  if (args.empty() || !args[0].is<vm::Symbol>()) return vm::NIL;
  Value quoted[] = {vm::NewSymbol("quote"), args[0]};
  Value form[] = {vm::NewSymbol("in-ns"), vm::NewListObj(Args(quoted))};
  return vm::NewListObj(Args(form));
}

// not= over the = function captured when core was made: redefining the var
// = later does not change it.
struct NotEquals {
  NativeFn* eq;
  Result operator()(Args args) const {
    if (args.size() < 2) return vm::FALSE_VALUE;
    if (args.size() == 2 && args[0].isAnyFloat() && args[1].isAnyFloat() && std::isnan(args[0].asFloat()) &&
        std::isnan(args[1].asFloat()))
      return vm::FALSE_VALUE;
    Result r = eq->Invoke(args);
    if (r.err) return r.err;
    return Value::Bool(!IsTruthy(r.val));
  }
};

// One definition of the core listing: its builtin, or `same`, an earlier
// definition whose function value this one shares; the few without either
// are made in CoreDefiner::define.
struct CoreDef {
  const char* name;
  vm::BuiltinFn fn = nullptr;
  const char* same = nullptr;
};

// Positions 7 to 151 of the listing.
const CoreDef kCoreDefsA[] = {
    {"+", add}, {"*", multiply}, {"-", subtract}, {"/", divide}, {"+'", addP}, {"*'", multiplyP},
    {"-'", subtractP}, {"unchecked-add", uncheckedAdd}, {"unchecked-subtract", uncheckedSubtract},
    {"unchecked-multiply", uncheckedMultiply}, {"unchecked-negate", uncheckedNegate},
    {"unchecked-divide-int", uncheckedDivideInt}, {"unchecked-long", uncheckedLong},
    {"unchecked-int", uncheckedInt}, {"unchecked-short", uncheckedShort}, {"unchecked-byte", uncheckedByte},
    {"unchecked-char", uncheckedChar}, {"unchecked-double", uncheckedDouble},
    {"unchecked-float", uncheckedFloat},
    {"=", equals}, {"not="},  // not= is made over the = value
    {"gt", gt}, {"lt", lt}, {"ge", ge}, {"le", le}, {"mod", mod}, {"abs", absolute}, {"not", notf},
    {"complement", complement},
    {"set-macro!", setMacro}, {"gensym", gensym}, {"in-ns", inNs}, {"exclude-in-current-ns", excludeInCurrentNs},
    {"use", use}, {"alias", aliasf},
    {"name", name}, {"namespace", namespaceOf},
    {"vector"},  // made with WrapNoErr below
    {"vec", vec}, {"hash-map", hashMap}, {"array-map", arrayMap},
    {"list"},  // WrapNoErr
    {"range", range}, {"keyword", keyword}, {"symbol", symbol},
    {"hash-set"},  // WrapNoErr
    {"sorted-map", sortedMap}, {"sorted-set", sortedSet}, {"sorted-map-by", sortedMapBy}, {"sorted-set-by", sortedSetBy},
    {"seq", seq}, {"seq?", seqP}, {"list?", listP}, {"coll?", collP},
    {"empty", empty}, {"assoc", assoc}, {"dissoc", dissoc}, {"update", update},
    {"cons", cons},
    {"conj", conj}, {"disj", disj},
    {"first", first}, {"second", second}, {"next", next}, {"rest", rest},
    {"get", get}, {"key", key}, {"val", val}, {"nth", nth}, {"count", count}, {"contains?", containsP},
    {"map*", mapStar}, {"mapv"},
    {"reduce", reduce}, {"concat*", concatStar}, {"some", some},
    {"println", println}, {"type", type},
    {"apply*", applyStar},
    {"deref", deref}, {"atom", atom}, {"reset!", resetBang}, {"swap!", swapBang}, {"swap-vals!", swapVals}, {"reset-vals!", resetVals},
    {"now", now},
    {"slurp", slurp}, {"spit", spit},
    {"lines", lines},
    {"parse-int", parseInt}, {"parse-long", nullptr, "parse-int"}, {"max", maximum}, {"min", minimum},
    {"compare", compare},
    {"sort", sort},
    {".", methodCall},
    {"go*", goStar}, {"chan", chan}, {">!", put}, {"<!", take}, {">!!", nullptr, ">!"}, {"<!!", nullptr, "<!"},
    {"int", toInt}, {"long", toLong}, {"byte", nullptr, "int"}, {"short", nullptr, "int"}, {"float", toFloat},
    {"double", toDouble}, {"number?", isNumberP}, {"float?", isFloatP}, {"int?", isIntP}, {"char", toChar},
    {"str", str},
    {"split", split}, {"str-replace", strReplace},
    {"re-pattern", rePattern},
    {"refer-list", referList}, {"refer", refer},
    {"trim", trim}, {"triml", triml}, {"trimr", trimr}, {"upper-case", upperCase}, {"lower-case", lowerCase},
    {"starts-with?", startsWith}, {"ends-with?", endsWith}, {"includes?", includes}, {"subs", subs},
    {"format", formatf},
    {"rand", randomFloat}, {"random-uuid", randomUuid}, {"rand-int", randInt}, {"rand-nth", randNth},
    {"shuffle", shuffle},
    {"transient", transient}, {"persistent!", persistentBang}, {"conj!", conjBang}, {"assoc!", assocBang}, {"disj!", disjBang}, {"dissoc!", dissocBang},
    {"make-record-type", makeRecordType}, {"make-record", makeRecord}, {"record?", recordP}, {"make-deftype", makeDeftype}, {"make-deftype-instance", makeDeftypeInstance},
    {"defprotocol*", defprotocolStar},
};

// Positions 160 to 300.
const CoreDef kCoreDefsB[] = {
    {"make-protocol-fn", makeProtocolFn}, {"extend-type*", extendTypeStar}, {"satisfies?", satisfiesP}, {"defmulti*", defmultiStar}, {"defmethod*", defmethodStar}, {"methods", methods},
    {"pr-str", prStr}, {"prn", prn}, {"prn-str", prnStr}, {"print-str", printStr}, {"println-str", printlnStr},
    {"re-find", reFind}, {"re-matches", reMatches}, {"re-seq", reSeq},
    {"require", require}, {"find-ns", findNs}, {"resolve", resolve}, {"all-ns", allNs}, {"the-ns", theNs}, {"ns-name", nsName},
    {"peek", peek}, {"pop", pop},
    {"iterate", iterate}, {"repeat", repeat}, {"lazy-seq*", lazySeqStar},
    {"with-meta", withMeta}, {"meta", meta}, {"push-binding!", pushBinding}, {"pop-binding!", popBinding}, {"bound-fn*", boundFnStar}, {"throw", throwValue}, {"ex-info", exInfo},
    {"ex-message", exMessage}, {"ex-data", exData}, {"ex-cause", exCause},
    {"delay*", delayStar}, {"force", force}, {"delay?", delayP}, {"realized?", realizedP}, {"volatile!", volatileBang}, {"vreset!", vresetBang}, {"vswap!", vswapBang},
    {"bigint", bigint}, {"bigint?", isBigIntP}, {"big-int?", nullptr, "bigint?"}, {"ratio?", isRatioP},
    {"decimal?", isDecimalP},
    {"sorted?", sortedP}, {"map?", mapP}, {"set?", setP}, {"map-entry?", mapEntryP}, {"lazy-seq?", lazySeqP}, {"reversible?", reversibleP}, {"rseq", rseq},
    {"numerator", numerator}, {"denominator", denominator},
    {"bigdec", bigdec}, {"round-bigdec", roundBigdec},
    {"rationalize", rationalize},
    {"transformer-seq*", transformerSeq},
    {"compare", nullptr, "compare"},
    {"fn?", fnP}, {"ifn?", ifnP}, {"double?", doubleP}, {"instance?", instanceP}, {"identical?", identicalP}, {"any?", anyP},
    {"bit-and", bitAnd}, {"bit-or", bitOr}, {"bit-xor", bitXor}, {"bit-not", bitNot},
    {"bit-shift-left", bitShiftLeft}, {"bit-shift-right", bitShiftRight},
    {"unsigned-bit-shift-right", unsignedBitShiftRight}, {"bit-test", bitTest}, {"bit-set", bitSet},
    {"bit-clear", bitClear}, {"bit-and-not", bitAndNot}, {"bit-flip", bitFlip},
    {"re-groups", reGroups},
    {"promise", promise}, {"deliver", deliver},
    {"future*", futureStar}, {"add-tap", addTap}, {"remove-tap", removeTap}, {"tap>", tapSend},
    {"add-watch", addWatch}, {"remove-watch", removeWatch}, {"alter-meta!", alterMeta}, {"get-validator", getValidator},
    {"subvec", subvec},
    {"print", print}, {"pr", pr},
    {"reduced", reduced}, {"reduced?", reducedP}, {"unreduced", unreduced}, {"ensure-reduced", ensureReduced},
    {"quot", quot}, {"rem", rem}, {"hash", hashOf}, {"parse-double", parseDouble}, {"parse-boolean", parseBoolean},
    {"NaN?", isNaNP}, {"infinite?", isInfiniteP}, {"boolean?", isBooleanP}, {"char?", isCharP}, {"var?", isVarP},
    {"index-of", indexOf}, {"last-index-of", lastIndexOf},
    {"byte-array", byteArray}, {"int-array", intArray}, {"long-array", nullptr, "int-array"}, {"double-array", doubleArray}, {"float-array", nullptr, "double-array"}, {"object-array", objectArray},
    {"make-array", makeArray}, {"aget", aget}, {"aset", aset}, {"alength", alength}, {"aclone", aclone}, {"to-array", toArray}, {"into-array", intoArray}, {"bytes", bytes},
    {"ints", ints}, {"longs", nullptr, "ints"}, {"doubles", doubles}, {"array?", arrayP},
    {"alter-var-root", alterVarRoot}, {"var-get", varGet}, {"macroexpand", macroexpand}, {"macroexpand-1", nullptr, "macroexpand"}, {"chunk->fn", chunkToFn},
    {"sleep", sleep},
    {"intern", intern}, {"create-ns", createNs},
    {"pop!", popBang},
    {"with-out-str*", withOutStr},
    {"uuid?", isUuidP}, {"inst?", isInstP}, {"parse-uuid", parseUuid}, {"==", numEquiv},
};

// Defines a run of the listing into core, remembering each function value
// by name so that later definitions can share it.
class CoreDefiner {
 public:
  explicit CoreDefiner(vm::Namespace* core) : core_(core) {}

  template <size_t N>
  void defineAll(const CoreDef (&defs)[N]) {
    for (const CoreDef& d : defs) define(d);
  }

 private:
  void define(const CoreDef& d) {
    std::string_view name = d.name;
    NativeFn* fn = nullptr;
    if (d.same) fn = made(d.same);
    else if (d.fn) fn = vm::Wrap(d.fn);
    else if (name == "not=") fn = vm::WrapFn(NotEquals{made("=")});
    else if (name == "vector") fn = vm::WrapNoErr(vectorOf);
    else if (name == "list") fn = vm::WrapNoErr(listOf);
    else if (name == "hash-set") fn = vm::WrapNoErr(hashSetOf);
    else if (name == "mapv") fn = makeMapv(made("map*"), made("vec"));
    made_.push_back({d.name, fn});
    core_->Def(name, fn);
  }

  NativeFn* made(std::string_view name) const {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it)
      if (name == it->name) return it->fn;
    return nullptr;
  }

  struct Made {
    const char* name;
    NativeFn* fn;
  };
  vm::Namespace* core_;
  vm::GcVector<Made> made_;
};

}  // namespace

void installLangNS() {
  vm::Namespace* core = vm::NewNamespace("core");
  vm::CurrentNS = core->Def("*ns*", core);
  core->Def("*compiling-aot*", vm::FALSE_VALUE);
  core->Def("*in-wasm*", vm::FALSE_VALUE);
  core->Def("Object", vm::AnyType);
  core->Def("*ansi?*", vm::TRUE_VALUE);
  core->Def("ns", vm::Wrap(nsMacro));
  core->LookupLocal("ns")->SetMacro();

  CoreDefiner definer(core);
  definer.defineAll(kCoreDefsA);
  installHierarchyBuiltins(core);
  definer.defineAll(kCoreDefsB);
  installIRBridgeBuiltins();
  installIOBuiltins(core);

  vm::CoreNS = core;
  vm::SetCoreNamespace(core);
  vm::RegisterNS(core);
  installHostTypeAliases(core);
}

}  // namespace qk::rt
