#include "base/thread.h"

#include <pthread.h>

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

void* trampoline(void* p) {
  Start s = *static_cast<Start*>(p);
  gcFreeRoot(p);
  noteThreadStack();
  runGuarded(s.run, s.ctx);
  return nullptr;
}

struct EvalStart {
  int (*body)(void*);
  void* ctx;
  int result;
};

void* evalTrampoline(void* p) {
  auto* s = static_cast<EvalStart*>(p);
  noteThreadStack();
  s->result = 1;
  runGuarded([](void* q) {
    auto* es = static_cast<EvalStart*>(q);
    es->result = es->body(es->ctx);
  }, s);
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

void spawnThreadRaw(void (*run)(void*), void* ctx, size_t stackSize) {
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
  if (rc != 0) {
    gcFreeRoot(s);
    raise(errors::New("unable to start a thread"));
  }
}

int runOnEvaluatorThread(int (*body)(void*), void* ctx) {
  auto* s = static_cast<EvalStart*>(gcAllocRoot(sizeof(EvalStart)));
  s->body = body;
  s->ctx = ctx;
  s->result = 1;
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
