// References (atoms, delays, promises, volatiles, watches), tasks, channels
// and taps.
#include <unistd.h>

#include <cstdio>

#include "support/eval_util.h"
#include "vm/ref/atom.h"

namespace qk::rt::testing {
namespace {

TEST(Refs, Atoms) {
  Evaluator e;
  // An option key that atom does not know, like :foo, is ignored as long as it has a value. The
  // validator also runs on the starting value, and its answer 0 counts as true. swap! passes the
  // old value first: (+ 1 2 3) is 6, and (- 1 5) is -4, which pos? rejects.
  checkAll(e, {
      {"(atom 1 :meta)", "error: atom options must be key/value pairs"},
      {"(deref (atom 1 :foo 2))", "1"},
      {"(meta (atom 1 :meta nil))", "nil"},
      {"(meta (atom 1 :meta {:a 1}))", "{:a 1}"},
      {"(atom 1 :meta 5)", "error: atom :meta must be nil or map"},
      {"(atom 1 :validator 5)", "error: atom :validator must be nil or function"},
      {"(atom -1 :validator pos?)", "error: validator rejected reference state"},
      {"(deref (atom 1 :validator (fn [x] 0)))", "1"},
      {"(atom)", "error: wrong number of arguments 0"},
      {"(let [a (atom 1)] [(swap! a + 2 3) (deref a)])", "[6 6]"},
      {"(swap! 5 inc)", "error: swap expected Atom"},
      {"(swap! (atom 1) 5)", "error: swap expected Fn"},
      {"(swap! (atom 1))", "error: wrong number of arguments 1"},
      {"(let [a (atom 1 :validator pos?)] [(swap! a - 5) (deref a)])", "error: validator rejected reference state"},
      {"(let [a (atom 1)] [(reset! a 5) (deref a)])", "[5 5]"},
      {"(reset! 5 1)", "error: reset expected Atom"},
      {"(swap-vals! (atom 1) inc)", "[1 2]"},
      {"(reset-vals! (atom 1) 9)", "[1 9]"},
      {"(swap-vals! 1 inc)", "error: swap-vals! expected Atom"},
      {"(swap-vals! (atom 1) 1)", "error: swap-vals! expected Fn"},
      {"(reset-vals! 1 1)", "error: reset-vals! expected Atom"},
      {"(let [a (atom 1 :meta {:a 1})] [(alter-meta! a assoc :b 2) (meta a)])", "[{:a 1 :b 2} {:a 1 :b 2}]"},
      {"(alter-meta! 5 inc)", "error: alter-meta! expected Atom"},
      {"(alter-meta! (atom 1) 5)", "error: alter-meta! expected Fn"},
      {"(alter-meta! (atom 1))", "error: alter-meta! expects at least 2 args"},
      {"(get-validator (atom 1))", "nil"},
      {"(fn? (get-validator (atom 1 :validator pos?)))", "true"},
      {"(get-validator 1)", "error: get-validator expected Atom"},
      {"(deref 5)", "error: deref expected Reference"},
      {"(deref (promise) 100 :timeout)", "error: wrong number of arguments 3"},
      {"(deref (reduced 3))", "3"},
  });
}

TEST(Refs, FailingSwapLeavesTheAtomAndWatchesAlone) {
  Evaluator e;
  // The watch appends its key with the old and new value to seen, so an empty seen shows that it
  // was not called.
  ASSERT_TRUE(e.run("(def a (atom 1)) (def seen (atom []))"
                    "(add-watch a :k (fn [k r old new] (swap! seen conj [k old new])))")
                  .ok());
  Result r = e.run("(swap! a (fn [x] (throw :no)))");
  ASSERT_NE(r.err, nullptr);
  auto* a = e.run("a").val.as<vm::Atom>();
  // Still zero, so the failed swap! did not count as a change.
  EXPECT_EQ(a->Generation(), 0u);
  // Rows build on one another and must keep their order: inc makes 2 and the watch records it,
  // reset! to 5 comes after the watch is gone, and the next inc makes 6 although its watch throws.
  // (add-watch 5 :k 5) complains of the function, so that argument is checked before the
  // reference.
  checkAll(e, {
      {"(deref a)", "1"},
      {"(deref seen)", "[]"},
      {"(swap! a inc)", "2"},
      {"(deref seen)", "[[:k 1 2]]"},
      {"(do (remove-watch a :k) (reset! a 5) (deref seen))", "[[:k 1 2]]"},
      // A failing watch: the error is the result, the new value stays.
      {"(do (add-watch a :bad (fn [k r o n] (throw :watch))) (swap! a inc))", "error: :watch"},
      {"(deref a)", "6"},
      {"(add-watch a :k 5)", "error: add-watch expected Fn"},
      {"(add-watch 5 :k 5)", "error: add-watch expected Fn"},
      {"(add-watch 5 :k inc)", "error: add-watch expected Atom or Var"},
      {"(add-watch a :k)", "error: add-watch expects 3 args"},
      {"(remove-watch 5 :k)", "error: remove-watch expected Atom or Var"},
      {"(remove-watch a)", "error: remove-watch expects 2 args"},
  });
}

TEST(Refs, DelaysPromisesVolatiles) {
  Evaluator e;
  // runs counts how often the thunks are called. bad is asked for its value three times and must
  // add only 1, because a delay keeps its error as it would a value; good then brings the count to
  // 2.
  ASSERT_TRUE(e.run("(def runs (atom 0))"
                    "(def bad (delay* (fn [] (swap! runs inc) (throw :thunk))))"
                    "(def good (delay* (fn [] (swap! runs inc) 42)))")
                  .ok());
  // In order, since the counts carry over. A failed delay counts as realized. For a promise the
  // first deliver wins: it returns 1, the second nil, and deref still gives 1. map* stays
  // unrealized until first asks for an element.
  checkAll(e, {
      {"(realized? bad)", "false"},
      {"(force bad)", "error: :thunk"},
      {"(deref bad)", "error: :thunk"},
      {"(force bad)", "error: :thunk"},
      {"[(realized? bad) (deref runs)]", "[true 1]"},
      {"[(force good) (deref good) (deref runs)]", "[42 42 2]"},
      {"(force 5)", "5"},
      {"(force)", "error: force expects 1 arg"},
      {"[(delay? good) (delay? 1) (delay? good good)]", "[true false false]"},
      {"(delay* 5)", "error: delay* expected Fn"},
      {"(delay*)", "error: delay* expects 1 arg (thunk fn)"},
      {"(realized? 1)", "error: realized? expected delay, promise, future, or lazy seq"},
      {"(let [s (map* inc [1])] [(realized? s) (first s) (realized? s)])", "[false 2 true]"},
      {"(let [p (promise)] [(realized? p) (deliver p 1) (deliver p 2) (deref p) (realized? p)])",
       "[false 1 nil 1 true]"},
      {"(realized? (promise 1 2 3))", "false"},
      {"(deliver 1 2)", "error: deliver expected Promise"},
      {"(deliver (promise))", "error: deliver expects 2 args"},
      {"(let [v (volatile! 1)] [(vswap! v + 10) (vreset! v 5) (deref v)])", "[11 5 5]"},
      {"(let [v (volatile! 1)] (vswap! v (fn [x] (throw :no))))", "error: :no"},
      {"(volatile!)", "error: volatile! expects 1 arg"},
      {"(vreset! 1 2)", "error: vreset! expected Volatile"},
      {"(vreset! 1)", "error: vreset! expects 2 args"},
      {"(vswap! (volatile! 1))", "error: vswap! expects at least 2 args"},
      {"(vswap! 1 inc)", "error: vswap! expected Volatile"},
      {"(vswap! (volatile! 1) 1)", "error: vswap! expected Fn"},
  });
}

TEST(Tasks, GoBlocksAndChannels) {
  Evaluator e;
  // A go block's channel gives its result once and nil after that. In the last row the outer take
  // receives 7 from the block's put, and the block then finishes with :sent.
  checkAll(e, {
      {"(let [c (go* (fn [] 42))] [(<! c) (<! c)])", "[42 nil]"},
      {"(>! (chan) nil)", "error: >! can't put nil on chan"},
      {"(>! 5 1)", "error: >! expected Chan"},
      {"(<! 5)", "error: <! expected Chan"},
      {"(chan 10)", "error: wrong number of arguments 1"},
      {"(go* 5)", "error: go expected Fn"},
      {"(go*)", "error: wrong number of arguments 0"},
      {"(let [c (chan) g (go* (fn [] (>! c 7) :sent))] [(<! c) (<! g)])", "[7 :sent]"},
  });
}

TEST(Tasks, UntakenGoResultsDoNotHoldTheirTask) {
  Evaluator e;
  // Each go block's function records that it ran; the results are never
  // taken. Every task still finishes: its result waits in the channel.
  ASSERT_TRUE(e.run("(def done (atom 0))"
                    "(def chans (vec (map* (fn [i] (go* (fn [] (swap! done inc) i))) (range 20))))")
                  .ok());
  // Go blocks run on their own time, so poll: up to 500 waits of 2 ms, about a second, ending
  // early at 20.
  for (int i = 0; i < 500 && e.ev("(deref done)") != "20"; i++) usleep(2000);
  EXPECT_EQ(e.ev("(deref done)"), "20");
  EXPECT_EQ(e.ev("(<! (nth chans 3))"), "3");
}

TEST(Tasks, FailingGoReportsOnStandardError) {
  Evaluator e;
  // Capture both streams around one failing go block.
  fflush(stdout);
  // Anything still buffered would otherwise be written into the temporary files once the
  // descriptors are switched.
  fflush(stderr);
  char outName[] = "/tmp/qk-go-outXXXXXX", errName[] = "/tmp/qk-go-errXXXXXX";
  int outFd = mkstemp(outName), errFd = mkstemp(errName);
  int savedOut = dup(1), savedErr = dup(2);
  dup2(outFd, 1);
  dup2(errFd, 2);
  std::string taken = e.ev("(<! (go* (fn [] (throw (ex-info \"go failed\" {})))))");
  // Flush while the descriptors still point at the files, or the buffered text would go to the
  // real streams.
  fflush(stdout);
  fflush(stderr);
  dup2(savedOut, 1);
  dup2(savedErr, 2);
  close(savedOut);
  close(savedErr);
  // Writing moved the file offset, which dup2 shares between the descriptors, to the end, so
  // reading has to rewind first. It also closes the descriptor.
  auto slurpFd = [](int fd) {
    std::string s;
    char buf[256];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
  };
  std::string out = slurpFd(outFd), err = slurpFd(errFd);
  unlink(outName);
  unlink(errName);
  // Checked only after the streams are back, so that a failure message is visible. The taker gets
  // nil, not the error, and the report is the bare message on standard error.
  EXPECT_EQ(taken, "nil");
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "go failed\n");
}

TEST(Tasks, Futures) {
  Evaluator e;
  checkAll(e, {
      {"(deref (future* (fn [] 7)))", "7"},
      // A failing future keeps its error: deref raises it, every time.
      {"(let [f (future* (fn [] (throw (ex-info \"future failed\" {}))))] (deref f))", "error: future failed"},
      {"(future* 5)", "error: future* expected Fn"},
      {"(future*)", "error: future* expects 1 arg (thunk fn)"},
  });
  // The def succeeds even though the thunk throws: the error waits for deref, and a second deref
  // raises it again.
  ASSERT_TRUE(e.run("(def f (future* (fn [] (throw :x))))").ok());
  EXPECT_EQ(e.ev("(deref f)"), "error: :x");
  EXPECT_EQ(e.ev("(deref f)"), "error: :x");
  EXPECT_EQ(e.ev("[(realized? f) (deliver f 1)]"), "[true nil]");
}

TEST(Tasks, TapsAndSleep) {
  Evaluator e;
  ASSERT_TRUE(e.run("(def seen (atom [])) (def f (fn [x] (swap! seen conj x)))").ok());
  // A tap added twice is called twice, so 1 is seen as [1 1]. One remove-tap takes away one
  // registration, so 2 is seen once; the second removal silences f, and 3 is not seen. tap>
  // answers true even when a tap throws. sleep takes fractions and negative numbers but refuses
  // 1N.
  checkAll(e, {
      {"(do (add-tap f) (add-tap f) (tap> 1))", "true"},
      {"(deref seen)", "[1 1]"},
      {"(do (remove-tap f) (tap> 2) (deref seen))", "[1 1 2]"},
      {"(remove-tap 42)", "nil"},
      {"(do (remove-tap f) (tap> 3) (deref seen))", "[1 1 2]"},
      {"(do (add-tap (fn [x] (throw :tap))) (tap> 4))", "true"},
      {"(add-tap 5)", "error: add-tap expected Fn"},
      {"(add-tap)", "error: add-tap expects 1 arg"},
      {"(remove-tap)", "error: remove-tap expects 1 arg"},
      {"(tap>)", "error: tap> expects 1 arg"},
      {"(sleep 1.9)", "nil"},
      {"(sleep -5)", "nil"},
      {"(sleep 0)", "nil"},
      {"(sleep \"x\")", "error: sleep expects a number"},
      {"(sleep 1N)", "error: sleep expects a number"},
      {"(sleep)", "error: sleep expects 1 arg"},
  });
}

TEST(Time, DurationsInTheHostNotation) {
  // The units follow the size, and trailing zeros of a fraction are dropped. 3723000000001 is 3600
  // + 120 + 3 seconds and 1 ns, hence 1h2m3.000000001s. INT64_MIN has no positive counterpart in
  // 64 bits: its text ends in 8 where that of INT64_MAX ends in 7.
  struct Case {
    int64_t nanos;
    const char* text;
  } cases[] = {
      {0, "0s"},
      {350, "350ns"},
      {1500, "1.5\u00b5s"},
      {1000, "1\u00b5s"},
      {1234567, "1.234567ms"},
      {999999999, "999.999999ms"},
      {2500000000, "2.5s"},
      {60000000000, "1m0s"},
      {3723000000001, "1h2m3.000000001s"},
      {-4000000, "-4ms"},
      {INT64_MAX, "2562047h47m16.854775807s"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) EXPECT_EQ(durationText(c.nanos), c.text) << c.nanos;
}

}  // namespace
}  // namespace qk::rt::testing
