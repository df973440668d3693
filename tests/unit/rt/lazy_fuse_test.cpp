// reduceOwned against reduce: each chain is made afresh for every run, once
// reduced through reduceOwned at each depth and once through reduce, and the
// two must agree on the value or error and on the log of every call of the
// user's functions and every source element realised, in order.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "rt/core/lazy_fuse.h"
#include "support/eval_util.h"
#include "support/rt_test_util.h"
#include "vm/data/coll/lazy_seq.h"
#include "vm/data/coll/range.h"

namespace qk::rt::testing {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Functions and sources that note what they are given in `log`.
constexpr const char* kLogged = R"(
  (def note (fn [x] (swap! log conj x) x))
  (def m (fn [x] (note [:m x]) (* 3 x)))
  (def p (fn [x] (note [:p x]) (even? x)))
  (def r (fn [a x] (note [:r x]) (+ a x)))
  (def src (fn [n] (map* (fn [x] (note [:src x]) x) (range n))))
)";

class Fuse : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::pair<const char*, vm::BuiltinFn> steps[] = {{"filter*", filterStar},
                                                           {"take*", takeStar},
                                                           {"take-while*", takeWhileStar},
                                                           {"keep*", keepStar},
                                                           {"interpose*", interposeStar}};
    for (auto [name, fn] : steps) e.def(name, vm::Wrap(fn));
    e.def("near-max", vm::NewInfiniteRange(kMax - 1, 1));
    e.def("at-max", vm::NewInfiniteRange(kMax, 1));
    ASSERT_TRUE(e.run(kLogged).ok());
  }

  struct Outcome {
    std::string shown, log;
    int errKind = -1;
    bool topRealised = false;
    bool declined = false;
  };

  // (reduce f [init] chain) with a fresh log and chain, through reduceOwned
  // at depth (or reduce for depth 0), called as the builtin's entry is.
  Outcome reduceOnce(const std::string& f, const char* init, const std::string& chain, int depth) {
    Outcome o;
    EXPECT_TRUE(e.run("(def log (atom []))").ok());
    Result fv = e.run(f), cv = e.run(chain);
    EXPECT_TRUE(fv.ok() && cv.ok()) << chain;
    Values args{fv.val};
    if (init) args.push_back(e.run(init).val);
    args.push_back(cv.val);
    // Host faults stop at the boundary of the call, as they would in Invoke.
    Args a(args.data(), args.size());
    // A declined owned call is made as an ordinary one, as the loop makes it.
    Result r = vm::guardHostFaults([&] {
      if (depth == 0) return reduce(a);
      Result owned = reduceOwned(a, depth);
      o.declined = !owned.err && owned.val.isAbsent();
      return o.declined ? reduce(a) : owned;
    });
    o.shown = shown(r);
    if (r.err) o.errKind = static_cast<int>(r.err->kind());
    o.log = e.ev("(deref log)");
    // Realised, not just handed over to the walk (after which it fails).
    if (cv.val.is<vm::LazySeq>() && cv.val.as<vm::LazySeq>()->IsRealized()) {
      Result top = vm::guardHostFaults([&] { return Result(cv.val->First()); });
      o.topRealised = !top.err || top.err->Text() != "lazy sequence was handed over to a walk that owned it";
    }
    return o;
  }

  // Every depth from 1 to maxDepth gives what reduce gives; an owned top is
  // walked without being realised unless the owned call declines.
  void same(const std::string& f, const char* init, const std::string& chain, int maxDepth = 4) {
    Outcome want = reduceOnce(f, init, chain, 0);
    for (int d = 1; d <= maxDepth; d++) {
      Outcome got = reduceOnce(f, init, chain, d);
      std::string what =
          "(reduce " + f + (init ? std::string(" ") + init : "") + " " + chain + ") at depth " + std::to_string(d);
      EXPECT_EQ(got.shown, want.shown) << what;
      EXPECT_EQ(got.log, want.log) << what;
      EXPECT_EQ(got.errKind, want.errKind) << what;
      if (!got.declined) {
        EXPECT_FALSE(got.topRealised) << what;
      }
    }
  }

  Evaluator e;
};

struct Chain {
  const char* chain;
  const char* want;  // reduce's result with r and 0, as a check on the reference itself
};

TEST_F(Fuse, StagesCallWhatTheirStepsCallInTheSameOrder) {
  const Chain chains[] = {
      {"(map* m (src 5))", "30"},
      {"(filter* p (map* m (src 10)))", "60"},
      {"(filter* (fn [x] (if (p x) false true)) (src 6))", "9"},  // remove
      {"(take* 3 (filter* p (map* m (range))))", "18"},           // endless source
      {"(take* 0 (map* m (range)))", "0"},
      {"(take* 1 (map* m (src 5)))", "0"},
      {"(take* 4 (src 3))", "3"},
      {"(take* -2 (src 3))", "0"},
      {"(take* 2 (take* 5 (map* m (range))))", "3"},
      {"(take-while* (fn [x] (note [:tw x]) (< x 7)) (map* m (range)))", "9"},
      {"(take-while* (fn [x] true) (src 3))", "3"},
      {"(keep* (fn [x] (note [:k x]) (if (odd? x) (* 10 x) nil)) (src 6))", "90"},
      {"(map* m (filter* p (take* 7 (src 100))))", "36"},
      {"(keep* (fn [x] x) (map* m (take-while* (fn [x] (< x 4)) (filter* p (src 10)))))", "6"},
      // Sources that are not owned stages: vectors, lists, nil, thunks,
      // other lazy sequences, ranges of every shape.
      {"(filter* p [1 2 3 4])", "6"},
      {"(map* m '(1 2))", "9"},
      {"(filter* p nil)", "0"},
      {"(filter* p [])", "0"},
      {"(map* m (next [1 2 3]))", "15"},
      {"(filter* p (vec (range 40)))", "380"},
      {"(map* m (rest (vec (range 40))))", "2340"},
      {"(filter* p (vec []))", "0"},
      {"(take* 2 (lazy-seq* (fn [] (note :thunk) [5 6 7])))", "11"},
      {"(map* m (interpose* 0 (src 3)))", "9"},
      {"(map* m (range 9223372036854775800 9223372036854775807 5))", "error: integer overflow"},
      {"(take* 3 (range 10 0 -4))", "18"},
      {"(filter* p (range 0))", "0"},
  };
  for (const Chain& c : chains) {
    EXPECT_EQ(reduceOnce("r", "0", c.chain, 0).shown, c.want) << c.chain;
    same("r", "0", c.chain);
    same("r", nullptr, c.chain);
  }
}

TEST_F(Fuse, ReductionsStopAndStartAsReduceDoes) {
  const char* chain = "(map* m (src 10))";
  // reduced stops at once: nothing further is realised or called.
  same("(fn [a x] (note [:r x]) (if (> x 5) (reduced [:stop a]) (+ a x)))", "0", chain);
  same("(fn [a x] (reduced a))", nullptr, chain);
  // No init: the first element is the start, one element is the result
  // without a call, and none calls f with no arguments.
  same("r", nullptr, "(take* 1 (map* m (src 3)))");
  same("+", nullptr, "(filter* p (src 0))");
  same("(fn [] (note :none) 42)", nullptr, "(take* 0 (src 3))");
  same("+", "7", "(take-while* p (src 3))");
  same("conj", "[]", "(filter* p (map* m (src 6)))");
  // keep keeps false, which is not nil.
  EXPECT_EQ(reduceOnce("conj", "[]", "(keep* odd? (src 4))", 1).shown, "[false true false true]");
  same("conj", "[]", "(keep* odd? (src 4))");
}

TEST_F(Fuse, ErrorsAreReducesOwn) {
  const char* boom = "(fn [x] (note [:f x]) (if (= x 2) (throw (ex-info \"boom\" {})) x))";
  const std::string chains[] = {
      std::string("(map* ") + boom + " (src 5))",
      std::string("(filter* ") + boom + " (map* m (src 5)))",
      std::string("(take* 3 (keep* ") + boom + " (src 5)))",
      std::string("(take-while* ") + boom + " (src 5))",
      // A function that is not one fails where the step calls it.
      "(filter* 5 (src 3))",
      "(take* 2 (keep* nil (src 3)))",
      // A source that fails as it is realised, from a thunk or past the Int
      // limits, fails the reduction at the same point.
      "(filter* p (map* m (lazy-seq* (fn [] (note :thunk) (throw (ex-info \"bad source\" {}))))))",
      "(take* 2 near-max)",
      "(take* 3 near-max)",
      "(take* 1 at-max)",  // the last element taken leaves its source be
      "(map* note near-max)",
  };
  for (const std::string& c : chains) {
    same("r", "0", c);
    same("(fn [a x] x)", nullptr, c);
  }
  same("(fn [a x] (note [:r x]) (if (= x 3) (throw (ex-info \"in f\" {})) x))", "0", "(map* m (src 5))");
  // What reduce refuses before it walks anything is refused the same way.
  for (const char* f : {"5", "nil"}) same(f, "0", "(map* m (src 3))");
  EXPECT_EQ(reduceOnce("5", "0", "(map* m (src 3))", 1).shown, "error: reduce expected Fn");
}

TEST_F(Fuse, ChainsDeeperThanTheStagesKeptRealiseAsSequences) {
  std::string chain = "(src 5)";
  for (int i = 0; i < 20; i++) chain = "(map* (fn [x] (note [" + std::to_string(i) + " x]) (+ x 1)) " + chain + ")";
  same("r", "0", chain, 22);
}

}  // namespace
}  // namespace qk::rt::testing
