/*
 * Makes exact rationals and converts, prints, hashes and compares them. The factories take over
 * the limbs of a GMP fraction, and the methods only read them; ToRat lends integers the same form,
 * so that rational code can treat them as n/1.
 */
#include "vm/data/num/ratio.h"

#include <algorithm>

#include "vm/data/hash.h"
#include "vm/data/host_value.h"
#include "vm/data/types.h"

namespace qk::vm {

Ratio* NewRatio(mpq_srcptr q) { return new Ratio(q); }

Value MaybeSimplifyRatio(mpq_srcptr q) {
  // Needs q in lowest terms: 6/3 would keep its denominator 3 and stay a Ratio.
  if (mpz_cmp_ui(mpq_denref(q), 1) == 0) return MaybeDowngrade(mpq_numref(q));
  return NewRatio(q);
}

double mpqToDouble(mpq_srcptr q) {
  mpz_srcptr n = mpq_numref(q), d = mpq_denref(q);
  if (mpz_sgn(n) == 0) return 0.0;
  // m = |n| * 2^s / d with at least 55 bits; the remainder is the sticky bit.
  long nb = static_cast<long>(mpz_sizeinbase(n, 2)), db = static_cast<long>(mpz_sizeinbase(d, 2));
  // For 1/3, nb = 1 and db = 2 give s = 56, and 2^56 / 3 has 55 bits, two more than a double's 53.
  // A numerator that is already long enough is not shifted.
  long s = std::max(0L, 55 + db - nb);
  mpz_t m, r;
  mpz_init(m);
  mpz_init(r);
  mpz_abs(m, n);
  mpz_mul_2exp(m, m, static_cast<mp_bitcnt_t>(s));
  mpz_tdiv_qr(m, r, m, d);
  double x = nearestDouble(m, -s, mpz_sgn(r) != 0);
  return mpz_sgn(n) < 0 ? -x : x;
}

bool ToRat(Value v, RatView& out) {
  if (v.is<Ratio>()) {
    out.q_ = v.as<Ratio>()->Val();
    return true;
  }
  mpz_srcptr num;
  if (v.isInt()) {
    // An immediate Int has no limbs to share, so the view itself holds them in int_.
    out.int_.emplace(v.asInt());
    num = out.int_->get();
  } else if (v.is<BigInt>()) {
    num = v.as<BigInt>()->Val();
  } else {
    return false;
  }
  // Read-only n/1: the numerator's limbs are shared, the denominator is one_.
  *mpq_numref(out.own_) = *num;
  mpz_roinit_n(mpq_denref(out.own_), &out.one_, 1);
  out.q_ = out.own_;
  return true;
}

double Ratio::ToFloat64() const { return mpqToDouble(val); }

ValueType* Ratio::Type() { return RatioType; }

void Ratio::Print(std::string& out) {
  appendMpz(out, mpq_numref(val));
  if (mpz_cmp_ui(mpq_denref(val), 1) != 0) {
    out += '/';
    appendMpz(out, mpq_denref(val));
  }
}

std::string Ratio::DebugString() { return "Ratio(" + toString() + ")"; }

HostValue Ratio::Unbox() { return HostValue::ofPtr(const_cast<mpq_ptr>(Val()), &mpqHostType); }

// Only the low 64 bits of each part count, so large ratios may collide and Equals must decide.
// Equal ratios in lowest terms have equal parts and so equal hashes.
uint32_t Ratio::Hash() {
  uint32_t n = hashUint64(static_cast<uint64_t>(mpzLow64(mpq_numref(val))));
  uint32_t d = hashUint64(static_cast<uint64_t>(mpzLow64(mpq_denref(val))));
  return 31 * n + d;
}

bool Ratio::Equals(Value other) { return other.is<Ratio>() && mpq_equal(val, other.as<Ratio>()->val) != 0; }

}  // namespace qk::vm
