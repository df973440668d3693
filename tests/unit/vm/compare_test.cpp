/*
 * Checks the default ordering of language values with tables of pairs and the result each should
 * give. A comparison yields either a sign or an error, and both are turned into text so that one
 * column can expect either. Scalars come first, then vectors, which compare their elements by the
 * same rules, and last the helper that orders names with namespaces.
 */
#include <gtest/gtest.h>

#include "support/num_literal.h"
#include "vm/data/compare.h"
#include "vm/data/coll/array_vector.h"
#include "vm/data/instant.h"
#include "vm/data/coll/list.h"
#include "vm/data/coll/map_entry.h"
#include "vm/data/coll/persistent_vector.h"
#include "vm/data/types.h"

using namespace qk::vm;
using qk::vm::testing::num;

namespace {

Value vec(std::initializer_list<Value> vs) { return NewPersistentVector(GcVector<Value>(vs)); }
Value avec(std::initializer_list<Value> vs) { return NewArrayVector(GcVector<Value>(vs)); }

// err is tested first, because cmp is an order only when there is no error.
std::string shown(CompareResult r) { return r.err ? "error: " + r.err->Text() : std::to_string(r.cmp); }

}  // namespace

TEST(DefaultCompare, Scalars) {
  struct Case {
    Value a, b;
    const char* want;
  };
  // Nil sorts before everything it is paired with, even the empty list. A result of 0 does not
  // always mean equal: NaN against 1 gives 0 too. Strings follow their bytes, so the two-byte
  // letter starting with c3 sorts after z (7a). A keyword without a namespace comes before one
  // that has it, hence b before a/z.
  const Case cases[] = {
      {NIL, NIL, "0"},
      {NIL, MakeInt(1), "-1"},
      {MakeInt(1), NIL, "1"},
      {NIL, EmptyList, "-1"},
      {num("1"), num("2.5"), "-1"},
      {num("2N"), num("2"), "0"},
      {num("f32:1.5"), num("2.0"), "-1"},
      {num("NaN"), num("1"), "0"},
      {num("3/2"), num("1M"), "1"},
      {num("\"B\""), num("\"a\""), "-1"},
      {num("\"\xc3\xa9\""), num("\"z\""), "1"},
      {num("\"ab\""), num("\"abc\""), "-1"},
      {num("\"abc\""), num("\"abc\""), "0"},
      {Value::MakeChar('a'), Value::MakeChar('b'), "-1"},
      {FALSE_VALUE, TRUE_VALUE, "-1"},
      {TRUE_VALUE, TRUE_VALUE, "0"},
      {InternKeyword("b"), InternKeyword("a/z"), "-1"},
      {InternKeyword("a/b"), InternKeyword("a/c"), "-1"},
      {InternKeyword("b/a"), InternKeyword("a/z"), "1"},
      {NewSymbol("a"), NewSymbol("b"), "-1"},
      {NewSymbol("/a"), NewSymbol("a"), "0"},
      {NewInstantFromMillis(-5), NewInstantFromMillis(3), "-1"},
      {NewInstantFromMillis(3), NewInstantFromMillis(3), "0"},
      {num("1"), num("\"a\""), "error: cannot compare quenk.lang.Int and quenk.lang.String"},
      {num("\"a\""), num("1"), "error: cannot compare quenk.lang.String and quenk.lang.Int"},
      {InternKeyword("a"), num("\"a\""), "error: cannot compare quenk.lang.Keyword and quenk.lang.String"},
      {NewSymbol("a"), InternKeyword("a"), "error: cannot compare quenk.lang.Symbol and quenk.lang.Keyword"},
      {List::Of(MakeInt(1)), List::Of(MakeInt(1)),
       "error: cannot compare quenk.lang.PersistentList and quenk.lang.PersistentList"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(DefaultCompare(c.a, c.b)), c.want) << c.a.String() << " vs " << c.b.String();
}

TEST(DefaultCompare, VectorsElementByElement) {
  Value one = MakeInt(1), two = MakeInt(2);
  struct Case {
    Value a, b;
    const char* want;
  };
  // The first differing element decides, and length counts only when one vector is a prefix of the
  // other: [2] sorts after [1 5], but [1 2] before [1 2 0]. A map entry compares as a vector of
  // two. An element pair that can't be compared makes the whole comparison fail.
  const Case cases[] = {
      {vec({one, two}), vec({one, MakeInt(3)}), "-1"},
      {vec({one, two}), vec({one, two, MakeInt(0)}), "-1"},
      {vec({two}), vec({one, MakeInt(5)}), "1"},
      {vec({}), vec({NIL}), "-1"},
      {vec({}), vec({}), "0"},
      {vec({one, two}), avec({num("1N"), num("2.0")}), "0"},
      {avec({}), vec({}), "0"},
      {avec({one}), avec({}), "1"},
      {new MapEntry(one, two), vec({one, two}), "0"},
      {avec({one, two, one}), new MapEntry(one, two), "1"},
      {new MapEntry(one, two), new MapEntry(one, MakeInt(3)), "-1"},
      {vec({one, num("\"a\"")}), vec({one, two}), "error: cannot compare quenk.lang.String and quenk.lang.Int"},
      {vec({one}), List::Of(one), "error: cannot compare quenk.lang.PersistentVector and quenk.lang.PersistentList"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(DefaultCompare(c.a, c.b)), c.want) << c.a.String() << " vs " << c.b.String();
}

TEST(DefaultCompare, NamedParts) {
  Value a = NewString("a"), b = NewString("b");
  // The arguments are namespace and name of the left side, then of the right. A missing namespace
  // sorts first even though name b is after a. In the last case namespace b against a decides, and
  // the names are not consulted.
  EXPECT_EQ(compareNamed(NIL, b, a, a), -1);
  EXPECT_EQ(compareNamed(a, a, a, b), -1);
  EXPECT_EQ(compareNamed(NIL, a, NewString(""), a), 0);
  EXPECT_EQ(compareNamed(b, a, a, b), 1);
}
