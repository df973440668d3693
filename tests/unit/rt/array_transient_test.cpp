// Typed-array and transient builtins.
#include "support/eval_util.h"

namespace qk::rt::testing {
namespace {

// The first argument picks the path: an Int is a size and the second argument fills the slots,
// while for a collection the second argument is ignored, so (int-array [1 2] 9) gives [1 2]. Byte
// elements keep the low eight bits and read back unsigned: 300 - 256 = 44, and -1 becomes 255. The
// typed constructors refuse nil and empty collections, whereas to-array and one-argument
// into-array turn an empty collection into an empty object array.
TEST(Arrays, Constructors) {
  Evaluator e;
  // Each row pairs a source form with its exact printed result, or with "error: " and the message,
  // so rewording a message breaks its row. Sizes are checked before type names: (make-array :foo
  // -1) complains of the size, and only (make-array :foo 2) reports the type. The size limit must
  // also hold against overflow: 4611686018427387904 is 2^62, and multiplied by eight bytes an
  // element it would wrap to 0 in 64 bits. Requested :long and :float arrays print as int-array
  // and double-array.
  checkAll(e, {
      {"(int-array 3)", "#int-array[0 0 0]"},
      {"(int-array 3 7)", "#int-array[7 7 7]"},
      {"(byte-array 2 -1)", "#byte-array[255 255]"},
      {"(aget (byte-array 2 -1) 0)", "255"},
      {"(int-array [1 2] 9)", "#int-array[1 2]"},
      {"(int-array [1 2.5])", "error: int-array element must be Int, got quenk.lang.Float"},
      {"(int-array [1 2N])", "error: int-array element must be Int, got quenk.lang.BigInt"},
      {"(byte-array [1 :a])", "error: byte-array element must be Int, got quenk.lang.Keyword"},
      {"(byte-array [1 300])", "#byte-array[1 44]"},
      {"(double-array [1 2])", "#double-array[1.0 2.0]"},
      {"(double-array [1 \"x\"])", "error: double-array element must be numeric, got quenk.lang.String"},
      {"(double-array 2 \"x\")", "error: double-array expects numeric, got quenk.lang.String"},
      {"(byte-array 2 :x)", "error: byte-array expects Int, got quenk.lang.Keyword"},
      {"(long-array [])", "error: cannot create array from quenk.lang.ArrayVector"},
      {"(object-array nil)", "error: cannot create array from nil"},
      {"(into-array :int [])", "error: cannot create array from quenk.lang.ArrayVector"},
      {"(int-array (lazy-seq* (fn [] nil)))", "error: cannot create array from quenk.lang.PersistentList"},
      {"(int-array :k)", "error: don't know how to create ISeq from quenk.lang.Keyword"},
      {"(to-array [])", "#object-array[]"},
      {"(into-array [])", "#object-array[]"},
      {"(to-array nil)", "#object-array[]"},
      {"(to-array (lazy-seq* (fn [] nil)))", "#object-array[]"},
      {"(to-array (list 1 :a))", "#object-array[1 :a]"},
      {"(to-array 5)", "error: don't know how to create ISeq from quenk.lang.Int"},
      {"(int-array -1)", "error: negative array size: -1"},
      {"(int-array 1 2 3)", "error: wrong number of arguments 3"},
      {"(int-array 4611686018427387904)", "error: array size 4611686018427387904 too large"},
      // More than any machine holds: refused before the collector is asked.
      {"(long-array 100000000000000000)", "error: array size 100000000000000000 too large"},
      {"(make-array :byte 1000000000000000000)", "error: array size 1000000000000000000 too large"},
      {"(make-array :foo -1)", "error: negative array size: -1"},
      {"(make-array :foo 2)", "error: unknown array type: :foo"},
      {"(make-array String 2)", "#object-array[nil nil]"},
      {"(make-array :double 2)", "#double-array[0.0 0.0]"},
      {"(make-array :int 2.0)", "error: make-array size must be Int"},
      {"(make-array :int)", "error: make-array expects 2 args (type, size)"},
      {"(into-array :byte 2)", "#byte-array[0 0]"},
      {"(into-array :long [1 2])", "#int-array[1 2]"},
      {"(into-array :float [1 2])", "#double-array[1.0 2.0]"},
      {"(into-array 'x [1 :b])", "#object-array[1 :b]"},
      {"(into-array :what [1])", "error: unknown array type: :what"},
      {"(into-array)", "error: wrong number of arguments 0"},
  });
}

// Valid indexes run from 0 to length - 1, and negative ones are refused rather than counted from
// the end. Extra aget indexes walk into nested arrays: (aget m 1 1) takes the int-array [4 5] from
// slot 1 of m, then its element 1, which is 5. An inner value that is not an array stops the walk
// with its own "nested" message.
TEST(Arrays, AccessAndConversions) {
  Evaluator e;
  // The aset builtin returns the value it was given, not the one stored: 300 comes back as 300
  // while the byte slot holds 44, and 5N comes back while the slot holds 5. The conversions ints,
  // doubles and bytes hand back the same array when its kind already matches, so a caller who
  // writes to the result also changes the argument; aclone is the way to an independent copy.
  // Strings become UTF-8, which is why two characters give the three bytes 104, 195 and 169.
  checkAll(e, {
      {"(aget (int-array 5) 5)", "error: array index 5 out of bounds for length 5"},
      {"(aget (int-array 5) -1)", "error: array index -1 out of bounds for length 5"},
      {"(aget (int-array 5) 1.0)", "error: aget index must be Int"},
      {"(aget [1] 0)", "error: aget expects array, got quenk.lang.ArrayVector"},
      {"(aget (int-array 1))", "error: wrong number of arguments 1"},
      {"(let [m (object-array 2)] (aset m 1 (int-array [4 5])) (aget m 1 1))", "5"},
      {"(let [m (object-array 2)] (aset m 1 7) (aget m 1 0))", "error: aget nested: expected array, got quenk.lang.Int"},
      {"(let [m (object-array [(int-array 1)])] (aget m 0 3))", "error: array index 3 out of bounds for length 1"},
      {"(let [b (byte-array 1)] [(aset b 0 300) (aget b 0)])", "[300 44]"},
      {"(let [a (int-array 1)] [(aset a 0 5N) (aget a 0)])", "[5N 5]"},
      {"(aset (int-array 1) 0 99999999999999999999N)", "error: bigint too large for int-array"},
      {"(let [a (int-array [1 2])] (aset a 0 1.5) a)", "error: int-array expects Int, got quenk.lang.Float"},
      {"(let [a (int-array [1 2])] [(aset a 0 :x) a])", "error: int-array expects Int, got quenk.lang.Keyword"},
      {"(aset (int-array 1) 1 0)", "error: array index 1 out of bounds for length 1"},
      {"(aset (int-array 1) :i 0)", "error: aset index must be Int"},
      {"(aset 5 0 0)", "error: aset expects array, got quenk.lang.Int"},
      {"(aset (int-array 1) 0)", "error: wrong number of arguments 2"},
      {"(alength (double-array 4))", "4"},
      {"(alength nil)", "error: alength expects array, got nil"},
      {"(let [a (int-array [1 2]) b (aclone a)] (aset b 0 9) [a b])", "[#int-array[1 2] #int-array[9 2]]"},
      {"(aclone [1])", "error: aclone expects array, got quenk.lang.ArrayVector"},
      {"(let [a (int-array 2)] (identical? a (ints a)))", "true"},
      {"(ints [1 2])", "#int-array[1 2]"},
      {"(let [a (double-array 2)] (identical? a (doubles a)))", "true"},
      {"(doubles (int-array [1]))", "#double-array[1.0]"},
      {"(let [b (byte-array 1)] (identical? b (bytes b)))", "true"},
      {"(bytes \"h\\u00e9\")", "#byte-array[104 195 169]"},
      {"(bytes 5)", "error: bytes expects String or byte-array, got quenk.lang.Int"},
      {"[(array? (int-array 1)) (array? [1]) (array? 1 2)]", "[true false false]"},
  });
}

// Growing follows the persistent rules: assoc! at an index equal to the count appends, so index 2
// on [1 2] works and index 5 fails. Removing something absent is no error, and disj! then returns
// the very same transient. A transient map accepts both a pair and a whole map in conj!, so [:a 1]
// and {:b 2} together leave a count of 2. With no arguments conj! makes a new transient vector,
// and with one it returns the argument without checking its type, hence 5 for (conj! 5).
TEST(Transients, Cases) {
  Evaluator e;
  checkAll(e, {
      {"(persistent! (conj! (transient [1]) 2 3))", "[1 2 3]"},
      {"(conj!)", "<transient-vector count=0>"},
      {"(conj! 5)", "5"},
      {"(conj! [1] 2)", "error: conj! not supported on quenk.lang.ArrayVector"},
      {"(transient (sorted-map))", "error: transient not supported on quenk.lang.PersistentTreeMap"},
      {"(transient nil)", "error: transient not supported on nil"},
      {"(transient (list 1))", "error: transient not supported on quenk.lang.PersistentList"},
      {"(transient)", "error: wrong number of arguments 0"},
      {"(persistent! (assoc! (transient [1 2]) 2 3))", "[1 2 3]"},
      {"(assoc! (transient [1 2]) 5 3)", "error: index out of bounds: 5"},
      {"(assoc! (transient [1 2]) :k 3)", "error: transient vector assoc! expects Int key"},
      {"(assoc! (transient {}) :a)", "error: wrong number of arguments 2"},
      {"(assoc! (transient #{}) :a 1)", "error: assoc! not supported on quenk.lang.TransientSet"},
      {"(let [t (conj! (transient {}) [:a 1] {:b 2})] [(get t :a) (get t :b) (count t)])", "[1 2 2]"},
      {"(conj! (transient {}) 5)", "error: conj! on transient map expects [key val] pair"},
      {"(let [t (transient #{1})] (identical? t (disj! t 99)))", "true"},
      {"(persistent! (disj! (transient #{1 2}) 2))", "#{1}"},
      {"(disj! (transient {}) 1)", "error: disj! expected TransientSet"},
      {"(disj! (transient #{}))", "error: wrong number of arguments 1"},
      {"(persistent! (dissoc! (transient {:a 1 :b 2}) :a :z))", "{:b 2}"},
      {"(dissoc! (transient #{}) 1)", "error: dissoc! expected TransientMap"},
      {"(persistent! (pop! (transient [1 2])))", "[1]"},
      {"(pop! (transient []))", "error: can't pop empty transient vector"},
      {"(pop! [1])", "error: pop! expects a transient vector"},
      {"(pop!)", "error: pop! expects 1 arg"},
      {"(persistent! 5)", "error: persistent! not supported on quenk.lang.Int"},
      {"(count (persistent! (transient (vec (range 40)))))", "40"},
      {"(let [t (transient (array-map :b 1 :a 2)) p (persistent! t)] [(get p :b) (get p :a) (count p)])",
       "[1 2 2]"},
  });
  // Once persistent! has run, the transient is closed, and a second persistent! counts as a use
  // too. Without this check a later write could reach the value already handed out as immutable.
  // Each pass splices one operation into the same form, for example "(let [t (transient [1])]
  // (persistent! t) (pop! t))", and the streamed text names the operation that failed.
  for (const char* after : {"(conj! t 1)", "(assoc! t 0 1)", "(pop! t)", "(persistent! t)"})
    EXPECT_EQ(e.ev(std::string("(let [t (transient [1])] (persistent! t) ") + after + ")"),
              "error: transient used after persistent! call")
        << after;
  // Sets need the check in both directions, since removing and adding are separate builtins.
  for (const char* after : {"(disj! t 1)", "(conj! t 1)"})
    EXPECT_EQ(e.ev(std::string("(let [t (transient #{1})] (persistent! t) ") + after + ")"),
              "error: transient used after persistent! call")
        << after;
  // The map is empty, so key 1 is absent and dissoc! would otherwise have nothing to do. Expecting
  // the error here means that the closed state is tested before the key is looked up.
  EXPECT_EQ(e.ev("(let [t (transient {})] (persistent! t) (dissoc! t 1))"),
            "error: transient used after persistent! call");
}

}  // namespace
}  // namespace qk::rt::testing
