/*
 * Works backward from the reads in a checked chunk to find which DUP_NTH and LOAD_ARG are the last
 * read of their slot or argument. setup sizes one bit set per reached instruction; run then
 * repeats liveOut and transfer until no live-in set changes, which must happen because the sets
 * start empty and only grow. A last pass marks the reads whose slot is not live afterwards. The
 * code and depths are borrowed, not copied.
 */
#include "vm/engine/liveness.h"

#include <algorithm>

#include "vm/engine/opcodes.h"

namespace qk::vm {

namespace {

// A backward pass over the reached instructions: a slot is live after an
// instruction when some path from there reads it before writing it. Slots
// are the stack's (0 .. deepest) and then the arguments LOAD_ARG names.
struct Liveness {
  Liveness(const int32_t* c, int64_t len, const std::vector<int32_t>& d) : code(c), n(len), depth(d) {}

  const int32_t* code;
  int64_t n;
  const std::vector<int32_t>& depth;
  // In a set, stack slot k is bit k and argument k is bit stackSlots + k, so stackSlots must be
  // final before any set is built.
  int stackSlots = 0;
  int argSlots = 0;
  size_t words = 0;           // 64-bit words per set
  std::vector<int64_t> addrs;  // reached instructions, in address order
  std::vector<int64_t> index;  // address -> position in addrs (-1: none)
  std::vector<uint64_t> in;    // live-in set of each reached instruction
  std::vector<int64_t> catches;  // catch targets of the chunk's handlers

  uint64_t* inOf(size_t i) { return in.data() + i * words; }

  static void set(uint64_t* s, int b) { s[b >> 6] |= uint64_t{1} << (b & 63); }
  static void clear(uint64_t* s, int b) { s[b >> 6] &= ~(uint64_t{1} << (b & 63)); }
  static bool has(const uint64_t* s, int b) { return s[b >> 6] >> (b & 63) & 1; }

  void orInto(uint64_t* out, int64_t target) {
    // A target outside the code, or one never reached, adds no reads.
    if (target < 0 || target >= n) return;
    int64_t i = index[static_cast<size_t>(target)];
    if (i < 0) return;
    const uint64_t* s = inOf(static_cast<size_t>(i));
    for (size_t w = 0; w < words; w++) out[w] |= s[w];
  }

  void setup() {
    index.assign(static_cast<size_t>(n), -1);
    for (int64_t a = 0; a < n;) {
      uint8_t op = opcodeOf(code[a]);
      int32_t d = depth[static_cast<size_t>(a)];
      if (d >= 0) {
        index[static_cast<size_t>(a)] = static_cast<int64_t>(addrs.size());
        addrs.push_back(a);
        // The extra slot is for a push: at depth 3 the stack fills slots 0 to 2 and a push writes
        // slot 3.
        stackSlots = std::max(stackSlots, d + 1);
        if (op == OP_LOAD_ARG) argSlots = std::max(argSlots, code[a + 1] + 1);
        if (op == OP_TRY_PUSH) catches.push_back(a + code[a + 1]);
      }
      a += 1 + kOpInfo[op].operands;
    }
    words = static_cast<size_t>(stackSlots + argSlots + 63) / 64;
    in.assign(addrs.size() * words, 0);
  }

  // The live-out set of the instruction at a (depth d) into out.
  void liveOut(int64_t a, int32_t d, uint64_t* out) {
    std::fill(out, out + words, 0);
    uint8_t op = opcodeOf(code[a]);
    const OpInfo& info = kOpInfo[op];
    int64_t next = a + 1 + info.operands;
    switch (info.flow) {
      case Flow::Next:
      case Flow::Try:
        orInto(out, next);
        if (info.flow == Flow::Try) orInto(out, a + code[a + 1]);
        break;
      case Flow::Branch:
        orInto(out, next);
        orInto(out, a + code[a + 1]);
        break;
      case Flow::Jump:
        orInto(out, a + code[a + 1]);
        break;
      case Flow::Recur:
        orInto(out, a - code[a + 1]);
        break;
      case Flow::Restart:
        orInto(out, 0);
        break;
      case Flow::End:
        break;
    }
    (void)d;
    // Any instruction may fail into a handler, which reads what it reads.
    for (int64_t c : catches) orInto(out, c);
  }

  // in = use + (out - def) for the instruction at a.
  void transfer(int64_t a, int32_t d, uint64_t* s) {
    // Writes are cleared before reads are set, so a slot that an instruction both reads and writes
    // stays live before it. The other order would lose that read.
    uint8_t op = opcodeOf(code[a]);
    const OpInfo& info = kOpInfo[op];
    auto useRange = [&](int64_t lo, int64_t hi) {
      for (int64_t k = std::max<int64_t>(lo, 0); k < hi && k < stackSlots; k++) set(s, static_cast<int>(k));
    };
    auto defRange = [&](int64_t lo, int64_t hi) {
      for (int64_t k = std::max<int64_t>(lo, 0); k < hi && k < stackSlots; k++) clear(s, static_cast<int>(k));
    };
    int64_t a0 = info.operands > 0 ? code[a + 1] : 0;
    switch (op) {
      case OP_LOAD_ARG:
        defRange(d, d + 1);
        if (a0 >= 0 && a0 < argSlots) set(s, stackSlots + static_cast<int>(a0));
        return;
      case OP_DUP_NTH:
        defRange(d, d + 1);
        useRange(d - 1 - a0, d - a0);
        return;
      case OP_INVOKE:
      case OP_TAIL_CALL: {
        int64_t k = a0 < 0 ? 0 : a0;
        // The callee lies under its k arguments and the result takes its place: at depth 6 with k
        // = 2, slots 3 to 5 are read and slot 3 is written.
        defRange(d - k - 1, d - k);
        useRange(d - k - 1, d);
        return;
      }
      case OP_POP_N:
        // The top value moves down over the a0 slots under it: at depth 6 with a0 = 2, slot 5 is
        // read and slot 3 written. Dropping slots 3 and 4 is not a read.
        defRange(d - 1 - a0, d - a0);
        useRange(d - 1, d);
        return;
      case OP_MAKE_MULTI_ARITY:
        defRange(d - a0, d - a0 + 1);
        useRange(d - a0, d);
        return;
      case OP_RECUR: {
        int64_t m = code[a + 2], k = code[a + 3];
        // The top m values replace the m loop slots, with k other slots between: at depth 9 with m
        // = 2 and k = 1, slots 7 and 8 are read and slots 4 and 5 written.
        int64_t dst = d - k - 2 * m;
        defRange(dst, dst + m);
        useRange(d - m, d);
        return;
      }
      case OP_RECUR_FN:
        // The restart gives the arguments new values, so the old ones are dead here even if the
        // start of the code reads them.
        for (int k = 0; k < argSlots; k++) clear(s, stackSlots + k);
        useRange(d - a0, d);
        return;
      default:
        break;
    }
    // The fixed rules: the top `pops` slots are read, `pushes` written.
    defRange(d - info.pops, d - info.pops + info.pushes);
    useRange(d - info.pops, d);
  }

  void run(int32_t* outWords) {
    setup();
    if (addrs.empty()) return;
    std::vector<uint64_t> out(words), cur(words);
    for (bool changed = true; changed;) {
      changed = false;
      for (size_t i = addrs.size(); i-- > 0;) {
        int64_t a = addrs[i];
        int32_t d = depth[static_cast<size_t>(a)];
        liveOut(a, d, out.data());
        cur = out;
        transfer(a, d, cur.data());
        uint64_t* s = inOf(i);
        if (!std::equal(cur.begin(), cur.end(), s)) {
          std::copy(cur.begin(), cur.end(), s);
          changed = true;
        }
      }
    }
    for (int64_t a : addrs) {
      uint8_t op = opcodeOf(code[a]);
      if (op != OP_DUP_NTH && op != OP_LOAD_ARG) continue;
      int32_t d = depth[static_cast<size_t>(a)];
      int64_t x = code[a + 1];
      int slot;
      if (op == OP_DUP_NTH) {
        if (x < 0 || d - 1 - x < 0) continue;
        slot = static_cast<int>(d - 1 - x);
      } else {
        if (x < 0 || x >= argSlots) continue;
        slot = stackSlots + static_cast<int>(x);
      }
      // The live-out set is needed, because the live-in set already holds this very read. Of two
      // DUP_NTH in a row that read the same slot, the first finds it live and only the second can
      // be marked.
      liveOut(a, d, out.data());
      if (!has(out.data(), slot)) outWords[a] |= kLastUseBit;
    }
  }
};

}  // namespace

void markLastUses(const int32_t* code, int64_t n, const std::vector<int32_t>& depths, int32_t* words) {
  if (n <= 0 || static_cast<int64_t>(depths.size()) != n) return;
  Liveness l(code, n, depths);
  l.run(words);
}

}  // namespace qk::vm
