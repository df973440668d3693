// Random numbers: the general generator and the five builtins of core that
// draw from it or from the cryptographic source.
#include "rt/random.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "base/syserror.h"
#include "rt/builtin_util.h"
#include "rt/core/builtins.h"
#include "rt/seq_coerce.h"
#include "vm/data/coll/array_vector.h"
#include "vm/data/hash.h"
#include "vm/data/coll/list.h"
#include "base/utf8.h"
#include "vm/data/uuid.h"

namespace qk::rt {
namespace {

// SplitMix64 over one atomic counter: every draw advances the counter by the
// golden-ratio gamma with one fetch_add, so concurrent draws never share a
// state and never tear it, and each output is the counter value mixed.
std::atomic<uint64_t> counter{0};
// Threads that arrive during the first draw wait in call_once until the seed is stored, so none
// draws from the unseeded counter.
std::once_flag seeded;

// The gamma is odd, so the counter passes through all 2^64 values before it repeats.
constexpr uint64_t kGamma = 0x9e3779b97f4a7c15ull;

void seed() {
  uint64_t s = 0;
  if (!cryptoRandomBytes(reinterpret_cast<uint8_t*>(&s), sizeof s).empty()) {
    // No cryptographic source: fall back on the clock and an address.
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    s = static_cast<uint64_t>(ts.tv_sec) * 1000000007ull ^ static_cast<uint64_t>(ts.tv_nsec) ^
        reinterpret_cast<uintptr_t>(&s);
  }
  counter.store(s, std::memory_order_relaxed);
}

uint64_t next64() {
  std::call_once(seeded, seed);
  // fetch_add returns the value before the step; adding the gamma again gives the value this call
  // moved the counter to.
  uint64_t z = counter.fetch_add(kGamma, std::memory_order_relaxed) + kGamma;
  // Each mixing step can be inverted, so different counter values never give the same output.
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// Kinds for which randNth must not use ValueAt with a position, since the number would be taken as
// a key.
bool isKeyedCollection(vm::Kind k) {
  return vm::isMapKind(k) || vm::isSetKind(k) || k == vm::Kind::Record;
}

}  // namespace

// Dropping 11 bits leaves 53, which a double holds exactly; the largest result is (2^53 - 1) /
// 2^53, so 1.0 never comes out.
double randomDouble() { return static_cast<double>(next64() >> 11) * 0x1.0p-53; }

uint64_t randomBelow(uint64_t n) {
  // Lemire's multiply-and-reject: uniform without a division per draw.
  unsigned __int128 m = static_cast<unsigned __int128>(next64()) * n;
  auto low = static_cast<uint64_t>(m);
  // The threshold is below n, so a low half of n or more needs no rejection and the division is
  // skipped.
  if (low < n) {
    // 0 - n wraps to 2^64 - n, making this 2^64 mod n. For n = 6 it is 4: low halves 0 to 3 are
    // redrawn, which leaves every result equally many draws.
    uint64_t threshold = (0 - n) % n;
    while (low < threshold) {
      m = static_cast<unsigned __int128>(next64()) * n;
      low = static_cast<uint64_t>(m);
    }
  }
  // The high half is the draw scaled down to 0 to n - 1.
  return static_cast<uint64_t>(m >> 64);
}

std::string cryptoRandomBytes(uint8_t* buf, size_t n) {
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on from got. After a failure the buffer may be partly filled.
  while (got < n) {
    ssize_t r = getrandom(buf + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errors::SysErrorText(errno);
    }
    got += static_cast<size_t>(r);
  }
  return {};
}

Result randomFloat(Args args) {
  if (args.size() > 1) return arityError(args.size());
  double u = randomDouble();
  if (args.empty()) return Value::MakeFloat(u);
  Value n = args[0];
  if (n.isInt()) return Value::MakeFloat(static_cast<double>(n.asInt()) * u);
  if (n.isAnyFloat()) return Value::MakeFloat(n.asFloat() * u);
  return vm::Errorf("rand expected number");
}

Result randInt(Args args) {
  if (args.size() != 1) return arityError(args.size());
  if (!args[0].isInt()) return vm::Errorf("rand-int expected Int");
  int64_t n = args[0].asInt();
  // This also keeps a negative bound from turning into a huge unsigned one below.
  if (n < 1) return vm::MakeInt(0);
  return vm::MakeInt(static_cast<int64_t>(randomBelow(static_cast<uint64_t>(n))));
}

Result randNth(Args args) {
  if (args.size() != 1) return arityError(args.size());
  Value c = args[0];
  if (c.isNil()) return vm::NIL;
  if (!c.has(vm::CAP_COLLECTION)) return vm::Errorf("rand-nth expected Collection");
  int64_t n = isString(c) ? c.as<vm::String>()->codePointCount() : c->RawCount();
  if (n <= 0) return vm::Errorf("rand-nth called on empty collection");
  auto i = static_cast<int64_t>(randomBelow(static_cast<uint64_t>(n)));
  // Positional lookup avoids the walk; maps, sets and records take i steps along their Seq
  // instead.
  if (!isKeyedCollection(c.kind()) && c.has(vm::CAP_LOOKUP)) return c->ValueAt(vm::MakeInt(i));
  vm::Object* s = c->Seq();
  for (int64_t k = 0; k < i && !vm::SeqIsEmpty(s); k++) s = s->Next();
  return vm::SeqIsEmpty(s) ? vm::NIL : s->First();
}

Result shuffle(Args args) {
  if (args.size() != 1) return arityError(args.size());
  Value c = args[0];
  if (c.isNil()) return vm::Errorf("shuffle not supported on nil");
  if (vm::isMapKind(c.kind())) return vm::Errorf("shuffle not supported on map");
  if (isString(c)) return vm::Errorf("shuffle not supported on string");
  QK_TRY(seq, seqOf(c));
  vm::GcVector<Value> items;
  for (vm::Object* s = forceSeq(seq.asObject()); !vm::SeqIsEmpty(s); s = s->Next()) items.push_back(s->First());
  // Fisher-Yates from the end: j may equal i - 1, leaving an item in place. Three items get 3 * 2
  // = 6 equally likely choices, one per order. Only the copy in items is reordered.
  for (size_t i = items.size(); i > 1; i--) {
    size_t j = static_cast<size_t>(randomBelow(i));
    std::swap(items[i - 1], items[j]);
  }
  return vm::NewArrayVector(Args(items.data(), items.size()));
}

std::string randomUUIDText(std::string& err) {
  uint8_t b[16];
  err = cryptoRandomBytes(b, sizeof b);
  if (!err.empty()) return "";
  // The version digit becomes 4 and the top two bits of byte 8 become 10, so 0xff turns into 0x4f
  // here and 0xbf below.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 16; i++) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += hex[b[i] >> 4];
    text += hex[b[i] & 15];
  }
  return text;
}

Result randomUuid(Args) {
  std::string err;
  std::string text = randomUUIDText(err);
  if (!err.empty()) return vm::Errorf("random-uuid: %w", errors::New(err));
  return Value(vm::NewUUID(text));
}

}  // namespace qk::rt
