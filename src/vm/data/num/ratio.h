// Ratio: an exact rational kept in lowest terms with a positive denominator,
// never with denominator 1 when made by the arithmetic (MaybeSimplifyRatio
// turns integral results into Int or BigInt).
//
// The mpq inside a Ratio is never changed once the value holds it.
#pragma once

#include <gmp.h>

#include <optional>
#include <string>

#include "vm/data/num/bigint.h"
#include "vm/data/value.h"

namespace qk::vm {

class Ratio final : public Object {
 public:
  static constexpr Kind kKind = Kind::Ratio;
  static constexpr uint32_t kCaps = CAP_HASHABLE | CAP_EQUALS;
  // Takes q over: its limbs now belong to this value and must not change.
  explicit Ratio(mpq_srcptr q) : Object(Kind::Ratio, kCaps) { val[0] = *q; }

  mpq_srcptr Val() const { return val; }
  double ToFloat64() const;  // the nearest double
  std::string DebugString();  // "Ratio(1/2)"

  ValueType* Type() override;
  void Print(std::string& out) override;
  HostValue Unbox() override;
  uint32_t Hash() override;
  bool Equals(Value other) override;

 private:
  mpq_t val;
};

// Holds q as given, without simplifying.
Ratio* NewRatio(mpq_srcptr q);
// A Ratio of q unless its denominator is 1; then the numerator as an Int when
// it fits in 64 bits, else as a BigInt. q is taken over.
Value MaybeSimplifyRatio(mpq_srcptr q);
inline bool IsRatio(Value v) { return v.is<Ratio>(); }

// The nearest double of a rational, ties to even.
double mpqToDouble(mpq_srcptr q);

// An exact rational view of an Int, BigInt or Ratio: a Ratio's own mpq, or n/1
// over the integer's limbs. Nothing is allocated; the view reads the value's
// limbs and must not outlive it. It points into itself, so it stays put.
class RatView {
 public:
  RatView() = default;
  RatView(const RatView&) = delete;
  RatView& operator=(const RatView&) = delete;
  mpq_srcptr get() const { return q_; }

 private:
  friend bool ToRat(Value v, RatView& out);
  mpq_srcptr q_ = nullptr;
  mpq_t own_;
  std::optional<MpzOfInt> int_;
  mp_limb_t one_ = 1;
};

// Fills out for an Int, BigInt or Ratio and answers true; false otherwise.
bool ToRat(Value v, RatView& out);

}  // namespace qk::vm
