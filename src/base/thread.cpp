#include "base/thread.h"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <cstdio>
#include <cstdint>
#include <exception>

#include "base/error.h"

namespace qk::vm {

constinit thread_local uintptr_t threaddetail::stackLimit = 0;

namespace {

// Keep this much stack in reserve below the guard for the error path.
constexpr uintptr_t kStackReserve = 256 * 1024;

struct Start {
  void (*run)(void*);
  void* ctx;
};

void runGuarded(void (*run)(void*), void* ctx) {
  try {
    run(ctx);
  } catch (const thrownPanic& p) {
    std::fprintf(stderr, "error: uncaught failure in thread: %s\n", p.err ? p.err->Text().c_str() : "?");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: uncaught failure in thread: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "error: uncaught failure in thread\n");
  }
}

// Sets the bottom up to which the collector scans this thread's stack (the
// thread named by handle, from GC_get_my_stackbottom), under the collector's
// lock: other threads may be collecting.
void setStackBottomLocked(void* handle, GC_stack_base base) {
  struct Move {
    void* handle;
    GC_stack_base base;
  } m{handle, base};
  GC_call_with_alloc_lock(
      [](void* q) -> void* {
        auto* mm = static_cast<Move*>(q);
        GC_set_stackbottom(mm->handle, &mm->base);
        return nullptr;
      },
      &m);
}

// The collector scans this thread's stack up to `bottom` only. The frames
// above it, the C library's and the collector's own thread start, hold none
// of the program's values, only words naming blocks freed as the thread
// started (its start record), and such a block handed out again to a lazy
// sequence's cell would keep that cell, and every cell realised after it,
// alive for as long as the thread runs.
void scanStackUpTo(void* bottom) {
  GC_stack_base base;
  void* handle = GC_get_my_stackbottom(&base);
  base.mem_base = bottom;
  setStackBottomLocked(handle, base);
}

void* trampoline(void* p) {
  Start s = *static_cast<Start*>(p);
  gcFreeRoot(p);
  noteThreadStack();
  scanStackUpTo(__builtin_frame_address(0));
  runGuarded(s.run, s.ctx);
  return nullptr;
}

struct EvalStart {
  int (*body)(void*);
  void* ctx;
  int result;
};

void evalTrampolineBody(EvalStart* s) {
  s->result = 1;
  runGuarded([](void* q) {
    auto* es = static_cast<EvalStart*>(q);
    es->result = es->body(es->ctx);
  }, s);
}

void* evalTrampoline(void* p) {
  noteThreadStack();
  evalTrampolineBody(static_cast<EvalStart*>(p));
  return nullptr;
}

}  // namespace

void noteThreadStack() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* addr = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr) {
    uintptr_t low = reinterpret_cast<uintptr_t>(addr);
    threaddetail::stackLimit = low + (size > 4 * kStackReserve ? kStackReserve : size / 4);
  }
  pthread_attr_destroy(&attr);
}

uintptr_t stackLimitAddress() { return threaddetail::stackLimit; }

namespace {

[[gnu::noinline]] bool startThread(void (*run)(void*), void* ctx, size_t stackSize) {
  auto* s = static_cast<Start*>(gcAllocRoot(sizeof(Start)));
  s->run = run;
  s->ctx = ctx;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stackSize);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t t;
  int rc = GC_pthread_create(&t, &attr, trampoline, s);
  pthread_attr_destroy(&attr);
  if (rc != 0) gcFreeRoot(s);
  return rc == 0;
}

}  // namespace

void spawnThreadRaw(void (*run)(void*), void* ctx, size_t stackSize) {
  bool started = startThread(run, ctx, stackSize);
  // The start records (ours and the collector's) are freed as the thread
  // starts, and the dead frames of the start still name them. A frame this
  // thread later lays over them without writing every slot (a wait for the
  // new thread's result) would keep such a word, and a block handed out
  // again to a lazy sequence's cell would keep that cell, and every cell
  // realised after it, alive.
  clearDeadStackDeep();
  if (!started) raise(errors::New("unable to start a thread"));
}

#ifndef QK_SANITIZE
namespace {

// The main program runs on the process's first thread, on a large stack of
// its own that the thread switches to: a second thread would make the
// process multi-threaded from the start, and some system calls (entering a
// new user namespace) refuse a multi-threaded process.
struct StackSwitch {
  EvalStart* start;
  ucontext_t back;
};

void onEvaluatorStack(unsigned hi, unsigned lo) {
  auto* sw = reinterpret_cast<StackSwitch*>((static_cast<uintptr_t>(hi) << 32) | lo);
  evalTrampolineBody(sw->start);
}

// Runs body on a fresh stack of kEvaluatorStack bytes on this thread;
// false when no such stack could be made.
[[maybe_unused]] bool runOnOwnStack(EvalStart* s) {
  void* mem = mmap(nullptr, kEvaluatorStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                   -1, 0);
  if (mem == MAP_FAILED) return false;
  // A guard page at the low end turns an overflow into a fault, never into
  // a write over other memory.
  mprotect(mem, 4096, PROT_NONE);
  char* low = static_cast<char*>(mem);
  char* top = low + kEvaluatorStack;
  StackSwitch sw{s, {}};
  ucontext_t ctx;
  getcontext(&ctx);
  ctx.uc_stack.ss_sp = low;
  ctx.uc_stack.ss_size = kEvaluatorStack;
  ctx.uc_link = &sw.back;
  uintptr_t p = reinterpret_cast<uintptr_t>(&sw);
  makecontext(&ctx, reinterpret_cast<void (*)()>(onEvaluatorStack), 2, static_cast<unsigned>(p >> 32),
              static_cast<unsigned>(p));
  // The collector scans this thread's stack from its pointer up to the
  // recorded bottom: the new stack's top from here on. The process has no
  // other thread yet, so nothing collects in between.
  struct GC_stack_base old, fresh;
  void* handle = GC_get_my_stackbottom(&old);
  fresh.mem_base = top;
  GC_set_stackbottom(handle, &fresh);
  uintptr_t firstLimit = threaddetail::stackLimit;
  threaddetail::stackLimit = reinterpret_cast<uintptr_t>(low) + kStackReserve;
  swapcontext(&sw.back, &ctx);
  // Back on the first stack; other threads may run now, so the bottom is
  // put back under the collector's lock. (The stack is not given back: the
  // process is about to end.)
  setStackBottomLocked(handle, old);
  // The first stack's bounds as they were: asking for them again would
  // parse the process's whole memory map, on the way out.
  threaddetail::stackLimit = firstLimit;
  return true;
}

}  // namespace
#endif

int runOnEvaluatorThread(int (*body)(void*), void* ctx) {
  auto* s = static_cast<EvalStart*>(gcAllocRoot(sizeof(EvalStart)));
  s->body = body;
  s->ctx = ctx;
  s->result = 1;
#ifndef QK_SANITIZE
  if (runOnOwnStack(s)) {
    int r = s->result;
    gcFreeRoot(s);
    return r;
  }
#endif
  // The sanitizers follow threads, not stack switches: there (or when no
  // stack could be had) the program runs on a thread with the large stack.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kEvaluatorStack);
  pthread_t t;
  int rc = GC_pthread_create(&t, &attr, evalTrampoline, s);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No big stack to be had: run here.
    noteThreadStack();
    int r = body(ctx);
    gcFreeRoot(s);
    return r;
  }
  GC_pthread_join(t, nullptr);
  int r = s->result;
  gcFreeRoot(s);
  return r;
}

}  // namespace qk::vm
