#include <gtest/gtest.h>

#include <gmp.h>

#include <atomic>

#include "vm/data/coll/list.h"
#include "vm/data/string.h"
#include "base/thread.h"

using namespace qk::vm;

// Values reachable only from collector memory and the stack survive
// collections; garbage is reclaimed without disturbing them.
TEST(Gc, ReachableValuesSurviveCollection) {
  List* keep = &theEmptyList;
  for (int i = 0; i < 200000; i++) {
    keep = static_cast<List*>(keep->Cons(NewString(std::to_string(i))));
    if (i % 1000 == 0) (void)NewString(std::string(1000, 'x'));  // garbage
  }
  GC_gcollect();
  int i = 199999;
  for (Object* s = keep; !SeqIsEmpty(s); s = s->Next(), i--)
    ASSERT_EQ(s->First().as<String>()->view(), std::to_string(i));
  EXPECT_EQ(i, -1);
}

TEST(Gc, SpawnedThreadsSeeCapturedValues) {
  std::atomic<int> done{0};
  Value captured = NewString("captured");
  for (int t = 0; t < 4; t++) {
    spawnThread([captured, &done] {
      List* l = &theEmptyList;
      for (int i = 0; i < 50000; i++) l = static_cast<List*>(l->Cons(MakeInt(i)));
      GC_gcollect();
      if (captured.as<String>()->view() == "captured" && l->count == 50000) done++;
      else done += 100;
    });
  }
  while (done.load() < 4) sched_yield();
  EXPECT_EQ(done.load(), 4);
}

// GMP and MPFR keep pointers inside blocks they allocate for themselves (the
// chain of their temporaries, arrays of pointers into other temporaries): a
// block reachable only through such a block must survive collections.
TEST(Gc, NumberLibraryBlocksKeepWhatTheyPointAt) {
  void* (*alloc)(size_t);
  mp_get_memory_functions(&alloc, nullptr, nullptr);
  auto** holder = static_cast<void**>(alloc(sizeof(void*)));
  static void* link;  // hidden: does not keep the block alive
  {
    void* inner = alloc(1 << 16);
    *holder = inner;
    link = reinterpret_cast<void*>(GC_HIDE_POINTER(inner));
    GC_GENERAL_REGISTER_DISAPPEARING_LINK(&link, inner);
  }
  for (int i = 0; i < 3; i++) GC_gcollect();
  EXPECT_NE(link, nullptr) << "the block was reclaimed while a number block still pointed at it";
  EXPECT_EQ(GC_REVEAL_POINTER(reinterpret_cast<GC_hidden_pointer>(link)), *holder);
  GC_unregister_disappearing_link(&link);
}
