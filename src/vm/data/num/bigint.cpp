/*
 * Moves integers between int64, double, text and GMP's mpz, and builds BigInt values on top. The
 * low-level helpers read the magnitude limb by limb and the sign is applied afterwards. A new
 * BigInt starts as a local mpz that is computed in full and then handed over, limbs and all, so
 * the local is neither cleared nor written again. Printing and hashing read the stored mpz without
 * changing it.
 */
#include "vm/data/num/bigint.h"

#include <cmath>
#include <limits>

#include "vm/data/hash.h"
#include "vm/data/host_type.h"
#include "vm/data/host_value.h"
#include "vm/data/num/number.h"
#include "vm/data/types.h"

namespace qk::vm {

const HostType mpzHostType{"gmp.mpz_t", "mpz_t"};
const HostType mpqHostType{"gmp.mpq_t", "mpq_t"};
const HostType mpfrHostType{"mpfr.mpfr_t", "mpfr_t"};

// ---- mpz helpers ----

namespace {

// |n| as limbs, least significant first.
void int64Limbs(int64_t n, mp_limb_t* limbs) {
  // Negating in unsigned arithmetic keeps the least Int defined: its magnitude 2^63 does not fit
  // in int64_t.
  uint64_t mag = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  for (int i = 0; i < kInt64Limbs; i++) {
    limbs[i] = static_cast<mp_limb_t>(mag & GMP_NUMB_MASK);
    if constexpr (kInt64Limbs > 1) mag >>= GMP_NUMB_BITS % 64;
  }
}

// |z| mod 2^64.
uint64_t magLow64(mpz_srcptr z) {
  uint64_t r = 0;
  size_t n = mpz_size(z);
  for (int i = 0; i < kInt64Limbs && static_cast<size_t>(i) < n; i++)
    r |= static_cast<uint64_t>(mpz_getlimbn(z, i)) << (i * GMP_NUMB_BITS % 64);
  return r;
}

}  // namespace

MpzOfInt::MpzOfInt(int64_t n) {
  int64Limbs(n, limbs_);
  // The negative size carries the sign. High zero limbs are normalized away, so n = 0 becomes a
  // proper zero.
  mpz_roinit_n(z_, limbs_, n < 0 ? -kInt64Limbs : kInt64Limbs);
}

void mpzSetInt64(mpz_ptr z, int64_t n) {
  // Where long has 32 bits, mpz_set_si would cut n short, so the value goes through limbs instead.
  if constexpr (sizeof(long) == 8) {
    mpz_set_si(z, static_cast<long>(n));
  } else {
    MpzOfInt v(n);
    mpz_set(z, v.get());
  }
}

bool mpzToInt64(mpz_srcptr z, int64_t& out) {
  size_t bits = mpz_sizeinbase(z, 2);
  // Past this check magLow64 holds the whole magnitude, not just its low part.
  if (bits > 64) return false;
  uint64_t mag = magLow64(z);
  if (mpz_sgn(z) >= 0) {
    if (mag > static_cast<uint64_t>(maxIntValue)) return false;
    out = static_cast<int64_t>(mag);
    return true;
  }
  // The negative side reaches one further: magnitude 2^63 is accepted, and 0 - mag wraps to the
  // bit pattern of the least Int.
  if (mag > static_cast<uint64_t>(maxIntValue) + 1) return false;
  out = static_cast<int64_t>(0 - mag);
  return true;
}

int64_t mpzLow64(mpz_srcptr z) {
  uint64_t mag = magLow64(z);
  return static_cast<int64_t>(mpz_sgn(z) < 0 ? 0 - mag : mag);
}

namespace {

// n <= 64 bits of |z| starting at bit lo (bits beyond the top read as 0).
uint64_t magBits(mpz_srcptr z, size_t lo, size_t n) {
  uint64_t r = 0;
  size_t limbs = mpz_size(z);
  // Going bit by bit lets the range straddle a limb boundary.
  for (size_t i = 0; i < n; i++) {
    size_t bit = lo + i;
    size_t li = bit / GMP_NUMB_BITS;
    if (li >= limbs) break;
    r |= static_cast<uint64_t>((mpz_getlimbn(z, static_cast<mp_size_t>(li)) >> (bit % GMP_NUMB_BITS)) & 1) << i;
  }
  return r;
}

}  // namespace

double nearestDouble(mpz_srcptr m, long e, bool sticky) {
  int sign = mpz_sgn(m);
  if (sign == 0) return 0.0;
  long bits = static_cast<long>(mpz_sizeinbase(m, 2));
  long top = bits - 1 + e;  // the exponent of the leading bit
  double r;
  if (top > 1023) {
    r = std::numeric_limits<double>::infinity();
  } else {
    // Normal doubles keep 53 bits from the leading one; below 2^-1022 the last bit stays fixed at
    // 2^-1074, so fewer are kept.
    long lsb = top >= -1022 ? top - 52 : -1074;  // exponent of the last bit a double keeps
    long shift = lsb - e;
    // This branch ignores sticky, which is why sticky needs 55 bits or more: the shift is then at
    // least 2.
    if (shift <= 0) {
      r = std::ldexp(std::fabs(mpz_get_d(m)), static_cast<int>(e));  // at most 53 bits: exact
    } else {
      size_t s = static_cast<size_t>(shift);
      // When every bit of m lies below lsb, keep is 0, yet rounding may still raise it to the
      // least subnormal.
      uint64_t keep = bits > shift ? magBits(m, s, static_cast<size_t>(bits - shift)) : 0;
      bool half = magBits(m, s - 1, 1) != 0;
      bool below = sticky || (s >= 2 && mpz_scan1(m, 0) < s - 1);
      // Round up above the midpoint, or on a tie when keep is odd. For 2^53 + 1 keep is 2^52,
      // even, so the result is 2^53; for 2^53 + 3 keep is 2^52 + 1, odd, so it is 2^53 + 4. A
      // carry to 2^53 is still exact as a double.
      if (half && (below || (keep & 1))) keep++;
      r = std::ldexp(static_cast<double>(keep), static_cast<int>(lsb));
    }
  }
  return sign < 0 ? -r : r;
}

double mpzToDouble(mpz_srcptr z) { return nearestDouble(z, 0, false); }

// ---- BigInt ----

BigInt* NewBigInt(mpz_srcptr z) { return new BigInt(z); }

BigInt* NewBigIntFromInt64(int64_t n) {
  mpz_t z;
  mpz_init(z);
  mpzSetInt64(z, n);
  return new BigInt(z);
}

BigInt* NewBigIntFromString(std::string_view text) {
  size_t i = 0;
  bool neg = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  if (i == text.size()) return nullptr;
  // mpz_set_str skips white space, so the digits are checked here first.
  for (size_t j = i; j < text.size(); j++)
    if (text[j] < '0' || text[j] > '9') return nullptr;
  mpz_t z;
  mpz_init(z);
  char* digits = gcStrdup(text.substr(i));
  if (mpz_set_str(z, digits, 10) != 0) return nullptr;
  if (neg) mpz_neg(z, z);
  return new BigInt(z);
}

// A z that does not fit is taken over by the BigInt, so the caller must not change or reuse it
// afterwards.
Value MaybeDowngrade(mpz_srcptr z) {
  int64_t n;
  if (mpzToInt64(z, n)) return MakeInt(n);
  return NewBigInt(z);
}

bool BigInt::ToInt64(int64_t& out) const {
  if (mpzToInt64(val, out)) return true;
  out = 0;
  return false;
}

ValueType* BigInt::Type() { return BigIntType; }

void appendMpz(std::string& out, mpz_srcptr z) {
  size_t start = out.size();
  // Room for a sign and the terminating NUL; the digit estimate can be one too high, so the string
  // is cut to its real length below.
  out.resize(start + mpz_sizeinbase(z, 10) + 2);
  mpz_get_str(out.data() + start, 10, z);
  out.resize(start + std::char_traits<char>::length(out.data() + start));
}

void BigInt::Print(std::string& out) {
  appendMpz(out, val);
  out += 'N';
}

std::string BigInt::DebugString() const {
  std::string s = "BigInt(";
  appendMpz(s, val);
  return s + ")";
}

HostValue BigInt::Unbox() { return HostValue::ofPtr(const_cast<mpz_ptr>(Val()), &mpzHostType); }

uint32_t BigInt::Hash() {
  int64_t n;
  if (mpzToInt64(val, n)) return hashUint64(static_cast<uint64_t>(n));
  // Over the magnitude's bytes, most significant first (no leading zeros).
  uint32_t h = 0;
  size_t bytes = (mpz_sizeinbase(val, 2) + 7) / 8;
  for (size_t i = bytes; i-- > 0;) h = 31 * h + static_cast<uint32_t>(magBits(val, i * 8, 8));
  // The complement sets a negative number apart from its positive twin, whose bytes are the same.
  return mpz_sgn(val) < 0 ? ~h : h;
}

bool BigInt::Equals(Value other) { return other.is<BigInt>() && mpz_cmp(val, other.as<BigInt>()->val) == 0; }

}  // namespace qk::vm
