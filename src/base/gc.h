// The tracing collector. Every language value lives in collector memory; the
// collector finds pointers conservatively on stacks, in static data and in
// collector blocks. Memory from plain malloc/new is NOT scanned: a value kept
// only there is freed early. Use the allocators and containers below.
#pragma once

#ifndef __EMSCRIPTEN__
#define GC_THREADS 1  // the web build has no threads
#endif
#include <gc/gc.h>
#include <gc/gc_allocator.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <new>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qk::vm {

// Sets up the collector. Called once, first thing in main (and by the test
// main); later calls do nothing.
void gcInit();

// A scanned block of n bytes, zero-filled.
inline void* gcAlloc(std::size_t n) {
  void* p = GC_MALLOC(n);
  if (!p) throw std::bad_alloc();
  return p;
}
// A block that holds no pointers (text, digits, numbers); not zero-filled.
inline void* gcAllocAtomic(std::size_t n) {
  void* p = GC_MALLOC_ATOMIC(n);
  if (!p) throw std::bad_alloc();
  return p;
}

// Makes a T in collector memory. The collector never runs destructors, so T
// must not own malloc storage (no std::string, no default-allocated vector).
template <class T, class... A>
T* gcNew(A&&... args) {
  return new (gcAlloc(sizeof(T))) T(std::forward<A>(args)...);
}

// A NUL-terminated copy of text in collector memory.
inline char* gcStrdup(std::string_view s) {
  char* p = static_cast<char*>(gcAllocAtomic(s.size() + 1));
  if (!s.empty()) std::memcpy(p, s.data(), s.size());  // an empty view may have no data
  p[s.size()] = 0;
  return p;
}

// Base of every object that lives in collector memory: `new T(...)` of a
// subclass allocates there. Deleting is a no-op; the collector reclaims.
struct GcObject {
  static void* operator new(std::size_t n) { return gcAlloc(n); }
  static void* operator new(std::size_t, void* p) { return p; }
  static void operator delete(void*) {}
  static void operator delete(void*, void*) {}
};

// Containers whose storage is scanned by the collector. They may live on the
// stack, in static data or inside collector objects.
template <class T>
using GcVector = std::vector<T, gc_allocator<T>>;
template <class K, class V, class H = std::hash<K>, class E = std::equal_to<K>>
using GcUnorderedMap = std::unordered_map<K, V, H, E, gc_allocator<std::pair<const K, V>>>;
template <class K, class V, class C = std::less<K>>
using GcMap = std::map<K, V, C, gc_allocator<std::pair<const K, V>>>;

// Zeroes the host stack just below the caller's frame, where the frames of
// calls that have returned lie dead. The collector scans stacks
// conservatively, so a value a dead frame spilled (the head of a sequence a
// caller goes on to walk) stays alive while a later frame laid over that
// memory leaves the slot unwritten.
[[gnu::noinline]] void clearDeadStack();
// The same for a deep stretch (64 KiB), once, before a program starts: the
// frames of start-up leave words behind that the front end's frames, laid
// over them, never write; a block freed during start-up and handed out again
// to the program's first lazy cells would stay reachable through such a
// word, and with it every cell realised after them.
[[gnu::noinline]] void clearDeadStackDeep();

namespace gcdetail {
constexpr unsigned kClearLevels = 8;
// Per level of nesting, the collection count when this thread last cleared
// deep there.
inline constinit thread_local GC_word deepClearedAt[kClearLevels] = {};
}  // namespace gcdetail

// After a stretch of work nested `level` deep in like stretches (a lazy
// sequence's realisation inside `level` others): clearDeadStackDeep the first
// time at this level since a collection ran, else nothing. A walk repeats
// the same frames at the same depths, and a slot that none of them writes
// keeps whatever an earlier call left there (the collector's own frames, a
// realisation that went deeper) for as long as the walk goes on; a
// realisation nested below that slot cannot reach it, so each level clears
// below itself once a collection has run since it last did. What stays
// behind between two collections is what the next one finds and the clear
// after it removes: a walk keeps at most what it realised in between, which
// costs one clear per collection instead of one per element.
// (Levels past the last share its record.)
inline void clearDeadStackAfter(unsigned level) {
  if (level >= gcdetail::kClearLevels) level = gcdetail::kClearLevels - 1;
  GC_word n = GC_get_gc_no();
  if (gcdetail::deepClearedAt[level] != n) [[unlikely]] {
    gcdetail::deepClearedAt[level] = n;
    clearDeadStackDeep();
  }
}

// No collection while one of these lives (for a stretch of work whose
// allocations all stay live, where a collection could free nothing).
struct GcPause {
  GcPause() { GC_disable(); }
  ~GcPause() { GC_enable(); }
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;
};

// Whole collections that hand the heap's free pages back to the system:
// for after a burst of large objects that are all garbage now. The
// collector unmaps only blocks that stayed free through two collections
// after the one that freed them, so it takes three.
inline void gcCollectAndUnmap() {
  for (int i = 0; i < 3; ++i) GC_gcollect_and_unmap();
}

// Memory that is scanned but never collected (roots owned by C++ code, such as
// per-thread state); freed explicitly with gcFreeRoot.
inline void* gcAllocRoot(std::size_t n) {
  void* p = GC_MALLOC_UNCOLLECTABLE(n);
  if (!p) throw std::bad_alloc();
  return p;
}
inline void gcFreeRoot(void* p) { GC_FREE(p); }

}  // namespace qk::vm
