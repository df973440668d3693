// BigDecimal: a base-2 big float of 128-bit precision, rounding to nearest
// with ties to even (printed with a trailing M).
//
// The mpfr inside a BigDecimal is never changed once the value is handed out;
// results are written into a fresh value before anyone else sees it.
#pragma once

#include <mpfr.h>

#include <string>
#include <string_view>

#include "vm/data/value.h"

namespace qk::vm {

inline constexpr mpfr_prec_t bigDecimalPrec = 128;
inline constexpr mpfr_prec_t BigDecimalPrecConst = bigDecimalPrec;

class BigDecimal final : public Object {
 public:
  static constexpr Kind kKind = Kind::BigDecimal;
  static constexpr uint32_t kCaps = CAP_HASHABLE | CAP_EQUALS;
  // A fresh 128-bit zero, to be written through mut() while it is being made.
  BigDecimal();
  // Takes f over: its limbs now belong to this value and must not change.
  explicit BigDecimal(mpfr_srcptr f) : Object(Kind::BigDecimal, kCaps) { val[0] = *f; }

  mpfr_srcptr Val() const { return val; }
  mpfr_ptr mut() { return val; }
  double ToFloat64() const { return mpfr_get_d(val, MPFR_RNDN); }
  std::string DebugString() const;  // "BigDecimal(1.5)"

  ValueType* Type() override;
  void Print(std::string& out) override;
  HostValue Unbox() override;
  uint32_t Hash() override;
  bool Equals(Value other) override;

 private:
  mpfr_t val;
};

BigDecimal* NewBigDecimal(mpfr_srcptr f);  // takes f over
// Decimal text: an optional sign, digits with an optional fraction (".5" and
// "5." included) and an optional exponent after e or E. Null when the text is
// not such a number.
BigDecimal* NewBigDecimalFromString(std::string_view text);
BigDecimal* NewBigDecimalFromFloat64(double d);  // exact; null for NaN (no such BigDecimal)
BigDecimal* NewBigDecimalFromInt64(int64_t n);   // exact

// The plain positional decimal text of f with the fewest digits that identify
// it at its precision ("-2.25", "0", "+Inf"); the printed form adds ".0" when
// there is no point, and "M".
void appendBigFloatText(std::string& out, mpfr_srcptr f);

// MPFR keeps a per-thread pool of integers whose limbs are collector memory
// that the collector cannot see there; empty it after MPFR work.
inline void releaseMpfrPool() { mpfr_free_pool(); }

}  // namespace qk::vm
