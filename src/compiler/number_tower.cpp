/*
 * Builds big integers, ratios and BigDecimals from literal text or 64-bit parts. The integer and
 * ratio paths compute in GMP and then let the runtime choose the smaller representation where that
 * is wanted.
 */
#include "compiler/number_tower.h"

#include <gmp.h>

#include "vm/data/num/bigdecimal.h"
#include "vm/data/num/bigint.h"
#include "vm/data/num/ratio.h"

namespace qk::compiler {

bool bigIntFromText(std::string_view text, int base, bool negate, bool downgrade, vm::Value& out) {
  // An optional sign, then at least one digit of the base (GMP itself would
  // also skip blanks).
  size_t i = 0;
  bool neg = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  if (i == text.size()) return false;
  for (size_t j = i; j < text.size(); j++) {
    char ch = text[j];
    int d = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'z' ? ch - 'a' + 10 : ch >= 'A' && ch <= 'Z' ? ch - 'A' + 10 : 99;
    if (d >= base) return false;
  }
  mpz_t z;
  mpz_init(z);
  // GMP reads up to a terminating zero, so it gets a copy of the digits without the sign.
  if (mpz_set_str(z, vm::gcStrdup(text.substr(i)), base) != 0) return false;
  // Two minus signs cancel: -5 with negate set gives 5.
  if (neg != negate) mpz_neg(z, z);
  out = downgrade ? vm::MaybeDowngrade(z) : vm::Value(vm::NewBigInt(z));
  return true;
}

vm::Value ratioOf(int64_t num, int64_t den) {
  mpq_t q;
  mpq_init(q);
  vm::mpzSetInt64(mpq_numref(q), num);
  vm::mpzSetInt64(mpq_denref(q), den);
  // Removes common factors and makes the denominator positive, so 6 and -4 become -3/2; a zero
  // denominator would divide by zero here.
  mpq_canonicalize(q);
  return vm::MaybeSimplifyRatio(q);
}

bool bigDecimalFromText(std::string_view text, vm::Value& out) {
  vm::BigDecimal* d = vm::NewBigDecimalFromString(text);
  if (!d) return false;
  out = d;
  return true;
}

}  // namespace qk::compiler
