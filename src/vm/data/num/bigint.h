// BigInt: an arbitrary-precision integer (printed with a trailing N), and the
// small helpers over GMP integers that the rest of the numeric tower shares.
//
// The mpz inside a BigInt is never changed once the value holds it, so values
// may share limbs: NewBigInt takes a freshly computed mpz over without copying.
// GMP's limbs live in collector memory (see gc.cpp), so nothing is freed.
#pragma once

#include <gmp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vm/data/value.h"

namespace qk::vm {

struct HostType;

// The host types a BigInt, Ratio and BigDecimal unbox to (as HostValue::Ptr).
extern const HostType mpzHostType;
extern const HostType mpqHostType;
extern const HostType mpfrHostType;

class BigInt final : public Object {
 public:
  static constexpr Kind kKind = Kind::BigInt;
  static constexpr uint32_t kCaps = CAP_HASHABLE | CAP_EQUALS;
  // Takes z over: its limbs now belong to this value and must not change.
  explicit BigInt(mpz_srcptr z) : Object(Kind::BigInt, kCaps) { val[0] = *z; }

  mpz_srcptr Val() const { return val; }
  // (the number, true) when it fits in 64 bits, else (0, false).
  bool ToInt64(int64_t& out) const;
  std::string DebugString() const;  // "BigInt(123)"

  ValueType* Type() override;
  void Print(std::string& out) override;
  HostValue Unbox() override;
  uint32_t Hash() override;
  bool Equals(Value other) override;

 private:
  mpz_t val;
};

BigInt* NewBigInt(mpz_srcptr z);  // takes z over (see the constructor)
BigInt* NewBigIntFromInt64(int64_t n);
// Base-10 text: an optional sign and decimal digits. Null when it is not one.
BigInt* NewBigIntFromString(std::string_view text);
// The Int of z when it fits in 64 bits, else a BigInt holding z itself.
Value MaybeDowngrade(mpz_srcptr z);

// ---- mpz helpers ----

inline constexpr int kInt64Limbs = 64 / GMP_NUMB_BITS;

// A read-only mpz over an int64 held in its own limbs: no allocation. The
// object points into itself, so it stays where it was made.
class MpzOfInt {
 public:
  explicit MpzOfInt(int64_t n);
  MpzOfInt(const MpzOfInt&) = delete;
  MpzOfInt& operator=(const MpzOfInt&) = delete;
  mpz_srcptr get() const { return z_; }

 private:
  mp_limb_t limbs_[kInt64Limbs];
  mpz_t z_;
};

// A read-only mpz of an Int or BigInt value (the Int in limbs of its own).
class MpzArg {
 public:
  explicit MpzArg(Value v) : z_(v.isInt() ? int_.emplace(v.asInt()).get() : v.as<BigInt>()->Val()) {}
  MpzArg(const MpzArg&) = delete;
  MpzArg& operator=(const MpzArg&) = delete;
  mpz_srcptr get() const { return z_; }

 private:
  std::optional<MpzOfInt> int_;
  mpz_srcptr z_;
};

void mpzSetInt64(mpz_ptr z, int64_t n);
// Appends the decimal digits of z (with "-" when negative).
void appendMpz(std::string& out, mpz_srcptr z);
// Whether z fits in a signed 64-bit integer; then its value in out.
bool mpzToInt64(mpz_srcptr z, int64_t& out);
// The low 64 bits of |z| as a two's complement number, negated when z < 0.
int64_t mpzLow64(mpz_srcptr z);
// The nearest double, ties to even; an infinity beyond the double range.
double mpzToDouble(mpz_srcptr z);
// The nearest double (ties to even, subnormals included) of m x 2^e, where
// sticky says that the exact value lies a little beyond |m| (bits below m's
// last one were dropped). m must then have at least 55 bits.
double nearestDouble(mpz_srcptr m, long e, bool sticky);

}  // namespace qk::vm
