// Hand-assembled chunks timed on the interpreter loop:
//   loop [N]  a loop of N iterations of Int add, compare and branch
//             (while i < N: acc += i; i += 1), default 10,000,000;
//   fib [N]   the doubly recursive fib(N) through INVOKE, default 30.
// Prints the result, the elapsed time, the time per iteration or call and
// the bytes the collector handed out meanwhile.
// The programs in bench/lua/ are the same in Lua, for a side-by-side run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vm/engine/code_chunk.h"
#include "vm/engine/consts.h"
#include "vm/engine/frame.h"
#include "vm/engine/func.h"
#include "vm/engine/opcodes.h"
#include "vm/startup.h"
#include "base/thread.h"
#include "vm/engine/var.h"

using namespace qk::vm;

namespace {

struct Builder {
  Consts* pool = NewConsts();
  CodeChunk* c = NewCodeChunk(pool);
  int64_t op(Opcode o, std::initializer_list<int32_t> operands = {}) {
    int64_t at = c->Length();
    c->Append32(MakeInstr(o));
    for (int32_t w : operands) c->Append32(w);
    return at;
  }
  int32_t k(Value v) { return static_cast<int32_t>(pool->Intern(v)); }
};

// (loop* [i 0 acc 0] (if (< i n) (recur (inc i) (+ acc i)) acc)), as the
// compiler emits it.
CodeChunk* loopChunk(int64_t n) {
  Builder b;
  b.op(OP_LOAD_CONST, {b.k(MakeInt(0))});            // 0: i
  b.op(OP_LOAD_CONST, {b.k(MakeInt(0))});            // 2: acc
  int64_t top = b.op(OP_DUP_NTH, {1});               // 4: i
  b.op(OP_LOAD_CONST, {b.k(MakeInt(n))});            // 6
  b.op(OP_LT);                                       // 8
  int64_t exit = b.op(OP_BRANCH_FALSE, {0});         // 9
  b.op(OP_DUP_NTH, {1});                             // 11: i
  b.op(OP_INC);                                      // 13: i + 1
  b.op(OP_DUP_NTH, {1});                             // 14: acc
  b.op(OP_DUP_NTH, {3});                             // 16: i
  b.op(OP_ADD);                                      // 18: acc + i
  int64_t rec = b.op(OP_RECUR, {0, 2, 0});           // 19
  b.c->Update32(rec + 1, static_cast<int32_t>(rec - top));
  b.c->Update32(exit + 1, static_cast<int32_t>(b.c->Length() - exit));
  b.op(OP_DUP_NTH, {0});                             // acc
  b.op(OP_POP_N, {2});
  b.op(OP_RETURN);
  b.c->SetMaxStack(5);
  return b.c;
}

// (def fib (fn* [n] (if (< n 2) n (+ (fib (- n 1)) (fib (- n 2)))))), as
// the compiler emits it: the recursive calls go through the var.
Func* fibFunc() {
  Builder b;
  Func* fib = MakeFunc(1, false, b.c);
  Var* var = NewVar(nullptr, "user", "fib");
  var->SetRoot(fib);
  fib->SetName("fib");
  int32_t two = b.k(MakeInt(2)), one = b.k(MakeInt(1)), self = b.k(var);
  b.op(OP_LOAD_ARG, {0});                     // 0
  b.op(OP_LOAD_CONST, {two});                 // 2
  b.op(OP_LT);                                // 4
  int64_t br = b.op(OP_BRANCH_FALSE, {0});    // 5
  b.op(OP_LOAD_ARG, {0});                     // 7
  int64_t jmp = b.op(OP_JUMP, {0});           // 9
  b.c->Update32(br + 1, static_cast<int32_t>(b.c->Length() - br));
  b.op(OP_LOAD_VAR, {self});                  // 11
  b.op(OP_LOAD_ARG, {0});
  b.op(OP_LOAD_CONST, {one});
  b.op(OP_SUB);
  b.op(OP_INVOKE, {1});
  b.op(OP_LOAD_VAR, {self});
  b.op(OP_LOAD_ARG, {0});
  b.op(OP_LOAD_CONST, {two});
  b.op(OP_SUB);
  b.op(OP_INVOKE, {1});
  b.op(OP_ADD);
  b.c->Update32(jmp + 1, static_cast<int32_t>(b.c->Length() - jmp));
  b.op(OP_RETURN);
  b.c->SetMaxStack(4);
  return fib;
}

int64_t fibCalls(int64_t n) { return n < 2 ? 1 : 1 + fibCalls(n - 1) + fibCalls(n - 2); }

struct Opts {
  const char* which;
  int64_t n;
};

int body(void* p) {
  auto* o = static_cast<Opts*>(p);
  bool loop = std::strcmp(o->which, "loop") == 0;
  int64_t n = o->n ? o->n : (loop ? 10'000'000 : 30);
  CodeChunk* chunk = loop ? loopChunk(n) : nullptr;
  Func* fib = loop ? nullptr : fibFunc();
  size_t bytes0 = GC_get_total_bytes();
  auto t0 = std::chrono::steady_clock::now();
  Result r(NIL);
  if (loop) {
    Frame* f = NewFrame(chunk, {});
    r = f->RunProtected();
    ReleaseFrame(f);
  } else {
    Value arg[] = {MakeInt(n)};
    r = fib->Invoke(arg);
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  size_t allocated = GC_get_total_bytes() - bytes0;
  if (r.err) {
    std::fprintf(stderr, "error: %s\n", r.err->Text().c_str());
    return 1;
  }
  int64_t steps = loop ? n : fibCalls(n);
  std::printf("%s(%lld) = %s  %.3f s  %.2f ns per %s  %zu bytes allocated while running\n", o->which,
              static_cast<long long>(n), r.val.String().c_str(), secs, secs * 1e9 / static_cast<double>(steps),
              loop ? "iteration" : "call", allocated);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (std::strcmp(argv[1], "loop") != 0 && std::strcmp(argv[1], "fib") != 0)) {
    std::fprintf(stderr, "usage: %s loop|fib [N]\n", argv[0]);
    return 2;
  }
  startup();
  Opts o{argv[1], argc > 2 ? std::atoll(argv[2]) : 0};
  return runOnEvaluatorThread(body, &o);
}
