#include "base/gc.h"

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

#include "base/gmp_memory.h"

// The cold end of the primordial thread's stack, as the C library recorded
// it when the process started.
extern "C" void* __libc_stack_end;

namespace qk::vm {
namespace {

constexpr size_t kInitialHeap = 8u << 20;

void ignoreWarning(char*, GC_word) {}

// Called by the collector (its lock held) whenever the heap has grown: no
// collection before the program has allocated half the heap again. The
// collector's own pace weighs blocks that hold no pointers at a quarter,
// as if they cost little to mark; but a trie of numbers is mostly small
// such blocks, each costing the marker a lookup of its own, so a program
// building one (a map of a million Int keys, grown one assoc at a time)
// marked it twice as often as it needed: 0.77 of the time for that build,
// for a peak some 15% higher. A program that keeps little sees no change.
void onHeapGrown(GC_word heapBytes) { GC_set_min_bytes_allocd(heapBytes / 2); }

}  // namespace

void clearDeadStack() {
  volatile char words[512];
  std::memset(const_cast<char*>(words), 0, sizeof words);
  asm volatile("" : : "r"(words) : "memory");
}

void clearDeadStackDeep() {
  constexpr uintptr_t kPage = 4096;
  constexpr size_t kSpan = 64 * 1024;
  volatile char words[kSpan];
  char* lo = const_cast<char*>(words);
  // Only pages the stack has reached can hold stale words. The rest of the
  // stretch is memory never touched, which reads as zeros already, and
  // writing it would only fault it in (a page fault costs more than the
  // whole of a short program's work), so the kernel is asked which pages are
  // there and only those are cleared. (A page pushed out to swap counts as
  // absent: at worst a stale word survives, never a wrong value.)
  uintptr_t first = reinterpret_cast<uintptr_t>(lo) & ~(kPage - 1);
  uintptr_t end = reinterpret_cast<uintptr_t>(lo) + kSpan;
  unsigned char present[kSpan / kPage + 1];
  if (mincore(reinterpret_cast<void*>(first), end - first, present) != 0) {
    std::memset(lo, 0, kSpan);
  } else {
    for (uintptr_t page = first, i = 0; page < end; page += kPage, i++) {
      if (!(present[i] & 1)) continue;
      char* from = std::max(lo, reinterpret_cast<char*>(page));
      char* to = std::min(lo + kSpan, reinterpret_cast<char*>(page + kPage));
      std::memset(from, 0, static_cast<size_t>(to - from));
    }
  }
  asm volatile("" : : "r"(words) : "memory");
}

void gcInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A collection once the program has allocated about as much as it keeps
    // (the default waits for two thirds of that): a program building a large
    // structure out of short-lived copies (a persistent map grown one assoc
    // at a time) collects a third less often, for a heap some 15% larger.
    // Set before start-up, so that GC_FREE_SPACE_DIVISOR still overrides it.
    GC_set_free_space_divisor(2);
    // No parallel marker threads: a fresh process stays single-threaded until
    // the program itself starts a thread, and the collector starts its
    // markers in GC_INIT, with a count it cannot raise later. (Its
    // incremental, generational mode is no way out either: without
    // soft-dirty bits it protects pages with mprotect, which made allocating
    // loops several times slower.)
    GC_set_markers_count(1);
    // No collection inside GC_INIT: on a heap that holds nothing yet it frees
    // nothing, and the black list it would seed covers only the first few
    // pages (later collections keep the black list as usual).
    GC_set_dont_precollect(1);
    // The collector's own warnings (a large block allocated repeatedly, a
    // heap that cannot grow) are not the program's output: a failed
    // allocation reaches the program as an error of its own.
    GC_set_warn_proc(ignoreWarning);
    // When the heap cannot grow, collect before refusing an allocation: the
    // work that failed for want of memory leaves its garbage behind, and the
    // error path (and the handler that catches it) needs a little memory.
    GC_set_max_retries(2);
    // The main thread's stack ends where the C library recorded it; without
    // this the collector finds the end by parsing the process's memory map.
    // Above that point lie only the arguments and the environment.
    GC_stack_base sb{};
    sb.mem_base = __libc_stack_end;
    GC_set_stackbottom(nullptr, &sb);
    // The collector counts processors by reading the kernel's statistics
    // file unless GC_NPROCS names the count. The processors this process may
    // run on are one system call away (the online count would be another
    // file to open and parse). The variable is set only for this call, never
    // over the user's own.
    bool setNprocs = false;
    if (!std::getenv("GC_NPROCS")) {
      cpu_set_t cpus;
      long n = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : sysconf(_SC_NPROCESSORS_ONLN);
      setNprocs = n > 0 && setenv("GC_NPROCS", std::to_string(n).c_str(), 0) == 0;
    }
    GC_set_on_heap_resize(onHeapGrown);
    GC_INIT();
    if (setNprocs) unsetenv("GC_NPROCS");
    // Start-up (the native namespaces, the core library) allocates a few
    // MiB: a heap that holds it from the start spares several collections,
    // and pages that are never used are never touched. Twice that much
    // again halves how often a program that keeps little (a lazy pipeline
    // walked by reduce) marks what start-up left, for a few MiB of memory.
    GC_expand_hp(kInitialHeap);
    GC_allow_register_threads();
    // GMP and MPFR digits live in collector memory, so a number object needs
    // no finaliser.
    gmpmem::install();
  });
}

}  // namespace qk::vm
