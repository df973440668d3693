// The native builtins of core over collections, sequences, arrays,
// references, tasks, transients, user types, namespaces, bindings, metadata
// and exceptions. Each takes the call's arguments (borrowed, never written)
// and returns a value or an error; each checks its own argument count.
// installLangNS puts them into core under the language names given beside
// them; a few are function values made once at install time (the make*
// functions) because they hold other builtins.
#pragma once

#include "vm/data/compare.h"
#include "vm/engine/native_fn.h"
#include "vm/data/value.h"

namespace qk::rt {

using vm::Args;
using vm::FALSE_VALUE;
using vm::MakeInt;
using vm::NIL;
using vm::Result;
using vm::TRUE_VALUE;

// ---- lazy map ----
Result mapStar(Args args);  // map*
// mapv: (vec (map* args...)) through the two function values given.
vm::NativeFn* makeMapv(vm::Value mapFn, vm::Value vecFn);

// ---- collection constructors ----
Result hashMap(Args args);      // hash-map
Result arrayMap(Args args);     // array-map
Result sortedMap(Args args);    // sorted-map
Result sortedSet(Args args);    // sorted-set
Result sortedMapBy(Args args);  // sorted-map-by
Result sortedSetBy(Args args);  // sorted-set-by
Result vec(Args args);          // vec
Result range(Args args);        // range
Result keyword(Args args);      // keyword
Result symbol(Args args);       // symbol
// A language function as a sorted collection's (or sort's) comparator.
vm::Comparator fnComparator(vm::Value f);

// ---- collection access and update ----
Result assoc(Args args);      // assoc
Result dissoc(Args args);     // dissoc
Result update(Args args);     // update
Result conj(Args args);       // conj
Result disj(Args args);       // disj
Result containsP(Args args);  // contains?
Result empty(Args args);      // empty
Result get(Args args);        // get
Result key(Args args);        // key
Result val(Args args);        // val
Result nth(Args args);        // nth
Result count(Args args);      // count
Result peek(Args args);       // peek
Result pop(Args args);        // pop

// ---- sequences ----
Result cons(Args args);           // cons
Result first(Args args);          // first
Result second(Args args);         // second
Result next(Args args);           // next
Result rest(Args args);           // rest
Result seq(Args args);            // seq
Result seqP(Args args);           // seq?
Result listP(Args args);          // list?
Result collP(Args args);          // coll?
Result reduce(Args args);         // reduce
Result some(Args args);           // some
Result applyStar(Args args);      // apply*
Result concatStar(Args args);     // concat*
Result name(Args args);           // name
Result namespaceOf(Args args);    // namespace
Result iterate(Args args);        // iterate
Result repeat(Args args);         // repeat
Result lazySeqStar(Args args);    // lazy-seq*
Result reduced(Args args);        // reduced
Result reducedP(Args args);       // reduced?
Result unreduced(Args args);      // unreduced
Result ensureReduced(Args args);  // ensure-reduced

// ---- sort and transducer sequences ----
Result sort(Args args);            // sort
Result transformerSeq(Args args);  // transformer-seq*

// ---- typed arrays ----
Result byteArray(Args args);    // byte-array
Result intArray(Args args);     // int-array, long-array
Result doubleArray(Args args);  // double-array, float-array
Result objectArray(Args args);  // object-array
Result ints(Args args);         // ints, longs
Result doubles(Args args);      // doubles
Result intoArray(Args args);    // into-array
Result makeArray(Args args);    // make-array
Result aget(Args args);         // aget
Result aset(Args args);         // aset
Result alength(Args args);      // alength
Result aclone(Args args);       // aclone
Result toArray(Args args);      // to-array
Result bytes(Args args);        // bytes
Result arrayP(Args args);       // array?

// ---- references ----
Result deref(Args args);         // deref
Result atom(Args args);          // atom
Result resetBang(Args args);     // reset!
Result swapBang(Args args);      // swap!
Result swapVals(Args args);      // swap-vals!
Result resetVals(Args args);     // reset-vals!
Result delayStar(Args args);     // delay*
Result force(Args args);         // force
Result delayP(Args args);        // delay?
Result realizedP(Args args);     // realized?
Result volatileBang(Args args);  // volatile!
Result vresetBang(Args args);    // vreset!
Result vswapBang(Args args);     // vswap!
Result promise(Args args);       // promise
Result deliver(Args args);       // deliver
Result addWatch(Args args);      // add-watch
Result removeWatch(Args args);   // remove-watch
Result alterMeta(Args args);     // alter-meta!
Result getValidator(Args args);  // get-validator

// ---- tasks, channels, taps and time ----
Result goStar(Args args);      // go*
Result chan(Args args);        // chan
Result put(Args args);         // >!, >!!
Result take(Args args);        // <!, <!!
Result futureStar(Args args);  // future*
Result addTap(Args args);      // add-tap
Result removeTap(Args args);   // remove-tap
Result tapSend(Args args);     // tap>
Result sleep(Args args);       // sleep
Result now(Args args);         // now
// A duration in the host's notation ("1.5ms", "2m0.5s", "0s").
std::string durationText(int64_t nanos);

// ---- transients ----
Result transient(Args args);       // transient
Result persistentBang(Args args);  // persistent!
Result conjBang(Args args);        // conj!
Result assocBang(Args args);       // assoc!
Result disjBang(Args args);        // disj!
Result dissocBang(Args args);      // dissoc!
Result popBang(Args args);         // pop!

// ---- method calls and whole files ----
Result methodCall(Args args);  // .
Result slurp(Args args);       // slurp
Result spit(Args args);        // spit

// ---- kind predicates, subvec, rseq ----
Result fnP(Args args);          // fn?
Result doubleP(Args args);      // double?
Result instanceP(Args args);    // instance?
Result ifnP(Args args);         // ifn?
Result identicalP(Args args);   // identical?
Result anyP(Args args);         // any?
Result sortedP(Args args);      // sorted?
Result mapP(Args args);         // map?
Result setP(Args args);         // set?
Result mapEntryP(Args args);    // map-entry?
Result lazySeqP(Args args);     // lazy-seq?
Result reversibleP(Args args);  // reversible?
Result subvec(Args args);       // subvec
Result rseq(Args args);         // rseq

// ---- records, deftypes, protocols, multimethods ----
Result makeRecordType(Args args);      // make-record-type
Result makeRecord(Args args);          // make-record
Result recordP(Args args);             // record?
Result makeDeftype(Args args);         // make-deftype
Result makeDeftypeInstance(Args args);  // make-deftype-instance
Result defprotocolStar(Args args);     // defprotocol*
Result extendTypeStar(Args args);      // extend-type*
Result makeProtocolFn(Args args);      // make-protocol-fn
Result satisfiesP(Args args);          // satisfies?
Result defmultiStar(Args args);        // defmulti*
Result defmethodStar(Args args);       // defmethod*
Result methods(Args args);             // methods

// ---- namespaces and vars ----
Result require(Args args);       // require
Result findNs(Args args);        // find-ns
Result resolve(Args args);       // resolve
Result allNs(Args args);         // all-ns
Result theNs(Args args);         // the-ns
Result nsName(Args args);        // ns-name
Result createNs(Args args);      // create-ns
Result intern(Args args);        // intern
Result alterVarRoot(Args args);  // alter-var-root
Result varGet(Args args);        // var-get
Result macroexpand(Args args);   // macroexpand, macroexpand-1
Result chunkToFn(Args args);     // chunk->fn

// ---- dynamic bindings, metadata, exceptions ----
Result pushBinding(Args args);  // push-binding!
Result popBinding(Args args);   // pop-binding!
Result boundFnStar(Args args);  // bound-fn*
Result withMeta(Args args);     // with-meta
Result meta(Args args);         // meta
Result throwValue(Args args);   // throw
Result exInfo(Args args);       // ex-info
Result exMessage(Args args);    // ex-message
Result exData(Args args);       // ex-data
Result exCause(Args args);      // ex-cause

// (The hierarchy builtins are installed by installHierarchyBuiltins,
// installers.h.)

}  // namespace qk::rt
