#include <gtest/gtest.h>

#include "vm/data/coll/list.h"
#include "vm/engine/source_forms.h"
#include "vm/engine/source_map.h"
#include "vm/engine/source_registry.h"
#include "vm/data/string.h"

using namespace qk::vm;

TEST(SourceInfo, PrintsOneBased) {
  SourceInfo s("a.qk", 0, 4, 0, 9);
  EXPECT_EQ(s.String(), "a.qk:1:5");
  EXPECT_EQ(sourceString(&s), "a.qk:1:5");
  EXPECT_EQ(sourceString(nullptr), "<unknown>");
}

TEST(SourceMap, LookupTakesTheLastEntryAtOrBelow) {
  SourceMap* m = NewSourceMap();
  m->Add(0, SourceInfo("f", 1, 0, 1, 0));
  m->Add(5, SourceInfo("f", 2, 0, 2, 0));
  m->Add(12, SourceInfo("f", 3, 0, 3, 0));
  struct Case {
    int ip;
    int line;
  };
  for (Case c : {Case{0, 1}, {4, 1}, {5, 2}, {11, 2}, {12, 3}, {1000, 3}}) {
    const SourceInfo* s = m->Lookup(c.ip);
    ASSERT_NE(s, nullptr) << c.ip;
    EXPECT_EQ(s->Line, c.line) << c.ip;
  }
  // The same position object each time: error values keep it by reference.
  EXPECT_EQ(m->Lookup(6), m->Lookup(7));

  SourceMap* late = NewSourceMap();
  late->Add(3, SourceInfo("f", 0, 0, 0, 0));
  EXPECT_EQ(late->Lookup(2), nullptr);
  EXPECT_EQ(NewSourceMap()->Lookup(0), nullptr);
  EXPECT_EQ(Lookup(nullptr, 0), nullptr);
}

TEST(SourceMap, EntriesAreACopy) {
  EXPECT_TRUE(Entries(nullptr).empty());
  EXPECT_TRUE(NewSourceMap()->Entries().empty());
  SourceMap* m = NewSourceMap();
  m->Add(2, SourceInfo("x.qk", 4, 7, 4, 9));
  auto es = m->Entries();
  ASSERT_EQ(es.size(), 1u);
  EXPECT_EQ(es[0].StartIP, 2);
  EXPECT_EQ(es[0].Info.String(), "x.qk:5:8");
  es[0].StartIP = 99;
  es.push_back(es[0]);
  EXPECT_EQ(m->Entries().size(), 1u);
  EXPECT_EQ(m->Entries()[0].StartIP, 2);
}

TEST(SourceRegistry, GetLine) {
  sourceRegistry& r = SourceRegistry();
  r.Register("two-lines.qk", "(a)\n(b)\n");
  EXPECT_EQ(r.GetLine("two-lines.qk", 0), "(a)");
  EXPECT_EQ(r.GetLine("two-lines.qk", 1), "(b)");
  EXPECT_EQ(r.GetLine("two-lines.qk", 2), "");  // the final empty line
  EXPECT_EQ(r.GetLine("two-lines.qk", 3), "");
  EXPECT_EQ(r.GetLine("two-lines.qk", -1), "");
  EXPECT_EQ(r.GetLine("never-registered.qk", 0), "");

  r.Register("crlf.qk", "x\r\ny");
  EXPECT_EQ(r.GetLine("crlf.qk", 0), "x\r");
  EXPECT_EQ(r.GetLine("crlf.qk", 1), "y");

  r.Register("two-lines.qk", "second text");
  EXPECT_EQ(r.GetLine("two-lines.qk", 0), "second text");
  EXPECT_EQ(r.GetLine("two-lines.qk", 1), "");
}

TEST(FormSource, ListsAndConsCellsByIdentity) {
  formSourceMap& t = FormSource();
  Value elems[] = {MakeInt(1), MakeInt(2)};
  List* a = NewList(elems);
  List* b = NewList(elems);  // equal contents, another object
  Object* c = NewCons(MakeInt(0), a);
  t.Set(a, SourceInfo("f.qk", 1, 2, 0, 0));
  t.Set(b, SourceInfo("f.qk", 5, 6, 0, 0));
  t.Set(c, SourceInfo("f.qk", 9, 0, 0, 0));
  ASSERT_NE(t.Get(a), nullptr);
  EXPECT_EQ(t.Get(a)->String(), "f.qk:2:3");
  EXPECT_EQ(t.Get(b)->String(), "f.qk:6:7");
  EXPECT_EQ(t.Get(c)->Line, 9);
  EXPECT_EQ(t.Get(NewList(elems)), nullptr);

  t.Set(a, SourceInfo("g.qk", 0, 0, 0, 0));  // replaces
  EXPECT_EQ(t.Get(a)->String(), "g.qk:1:1");

  // Other forms are not recorded.
  for (Value v : {Value(NewSymbol("s")), MakeInt(3), Value(NewString("x")), NIL}) {
    t.Set(v, SourceInfo("f.qk", 1, 1, 0, 0));
    EXPECT_EQ(t.Get(v), nullptr) << v.String();
  }
}

namespace {
// Records positions for many lists that nothing else keeps.
[[gnu::noinline]] void recordThrowawayForms(int n) {
  for (int i = 0; i < n; i++) {
    Value elems[] = {MakeInt(i)};
    FormSource().Set(NewList(elems), SourceInfo("tmp.qk", i, 0, 0, 0));
  }
}
}  // namespace

TEST(FormSource, DoesNotKeepFormsAlive) {
  size_t before = FormSource().liveCount();
  recordThrowawayForms(5000);
  for (int i = 0; i < 3; i++) GC_gcollect();
  // Conservative scanning may keep a stray few; the bulk must be gone.
  EXPECT_LT(FormSource().liveCount(), before + 100);

  // Entries of live forms survive collections.
  Value elems[] = {MakeInt(7)};
  List* kept = NewList(elems);
  FormSource().Set(kept, SourceInfo("keep.qk", 3, 0, 0, 0));
  GC_gcollect();
  ASSERT_NE(FormSource().Get(kept), nullptr);
  EXPECT_EQ(FormSource().Get(kept)->Line, 3);
}

namespace {
// Records positions for n lists that nothing else keeps, watching each
// through a link the collector clears when the list dies.
[[gnu::noinline]] void recordWatchedForms(GC_hidden_pointer* links, int n) {
  for (int i = 0; i < n; i++) {
    Value elems[] = {MakeInt(i)};
    List* l = NewList(elems);
    FormSource().Set(l, SourceInfo("tmp.qk", i, 0, 0, 0));
    links[i] = GC_HIDE_POINTER(l);
    ASSERT_EQ(GC_general_register_disappearing_link(reinterpret_cast<void**>(&links[i]), l), GC_SUCCESS);
  }
}
}  // namespace

// The positions live in the forms: recording one keeps its form no longer
// than anything else would.
TEST(FormSource, RecordedFormsDie) {
  constexpr int n = 2000;
  auto* links = static_cast<GC_hidden_pointer*>(gcAllocAtomic(sizeof(GC_hidden_pointer) * n));
  recordWatchedForms(links, n);
  for (int i = 0; i < 3; i++) GC_gcollect();
  int alive = 0;
  for (int i = 0; i < n; i++) alive += links[i] != 0;
  EXPECT_LT(alive, 100);  // conservative scanning may keep a stray few
  for (int i = 0; i < n; i++)
    if (links[i]) GC_unregister_disappearing_link(reinterpret_cast<void**>(&links[i]));
}
