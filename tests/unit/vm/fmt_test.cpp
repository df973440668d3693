/*
 * Runs SprintfArgs over tables of format, arguments and expected text, grouped by the kind of
 * argument. A format or argument that does not fit never fails the call: it leaves a %! marker in
 * the text, and the tables pin down those markers as well. The big number test also manages the
 * GMP and MPFR values its arguments are made from, which it has to initialise before the tables
 * and clear after them.
 */
#include <gmp.h>
#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <limits>

#include "base/fmt.h"
#include "vm/data/num/num_fmt.h"
#include "vm/data/string.h"

using namespace qk::vm;

namespace {

// Plain numbers, strings and bools convert to FmtArg by themselves. Runes, bytes and nil go
// through named makers, since a rune would otherwise be taken for an ordinary integer.
struct Case {
  const char* format;
  GcVector<FmtArg> args;
  const char* want;
};

// EXPECT_EQ lets the loop go on after a mismatch, and the format in the message tells which row
// failed.
void check(const GcVector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(SprintfArgs(c.format, c.args), c.want) << "format " << c.format;
  }
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// The sign counts towards the width, so %+05d of 42 is +0042. A precision switches zero filling
// off: %06.3d of 7 is padded with blanks to "   007". Zero with precision 0 has no digits at all,
// but its width still holds. A code point out of range prints as the replacement character under
// %c.
TEST(Fmt, Integers) {
  check({
      {"%d", {42}, "42"},
      {"%5d|%-5d|%05d", {42, 42, 42}, "   42|42   |00042"},
      {"%+d % d %+d", {5, 5, -5}, "+5  5 -5"},
      {"%+05d|% 05d|%-05d|", {42, 42, 42}, "+0042| 0042|42   |"},
      {"%x %X %o %b %O", {255, 255, 8, 5, 8}, "ff FF 10 101 0o10"},
      {"%#x %#X %#o %#b", {255, 255, 8, 5}, "0xff 0XFF 010 0b101"},
      {"%x", {-255}, "-ff"},
      {"%.3d|%6.3d|%06.3d", {7, 7, 7}, "007|   007|   007"},
      {"%.0d|%5.0d|", {0, 0}, "|     |"},
      {"%c|%q|%U|%#U", {FmtArg::rune('a'), FmtArg::rune('a'), FmtArg::rune('a'), FmtArg::rune('a')},
       "a|'a'|U+0061|U+0061 'a'"},
      {"%q %+q %q", {FmtArg::rune('\''), FmtArg::rune(0xE9), FmtArg::rune('\n')}, "'\\'' '\\u00e9' '\\n'"},
      {"%c|%U", {0x110000, -1}, "\xef\xbf\xbd|U+FFFFFFFFFFFFFFFF"},
      {"%.6U", {FmtArg::rune(0x1F600)}, "U+01F600"},
      {"%d", {FmtArg::rune('a')}, "97"},
  });
}

// %g turns to an exponent from 1e+06 upwards and below 0.0001. Ties round to even: 2.25 with one
// decimal is 2.2, and 1.03125, halfway between two hex digits, becomes 0x1.0. Infinities and NaN
// are filled with blanks even under the zero flag. %b gives mantissa and power of two:
// 6755399441055744 times 2 to the -52 is 1.5.
TEST(Fmt, Floats) {
  check({
      {"%.2f|%f", {1.0, 1.0}, "1.00|1.000000"},
      {"%08.3f|%6.2f|%-8.2f|", {-3.14159, 3.14159, 3.14159}, "-003.142|  3.14|3.14    |"},
      {"%e|%E|%.1e", {1234.5, 1234.5678, 0.0}, "1.234500e+03|1.234568E+03|0.0e+00"},
      {"%g|%g|%g|%g|%G", {100000.0, 1000000.0, 1e-5, 0.0001, 1e-7}, "100000|1e+06|1e-05|0.0001|1E-07"},
      {"%.3g|%10.4g|%v|%v", {3.14159, 3.14159, 3.0, 0.1}, "3.14|     3.142|3|0.1"},
      {"%#g|%#.3g|%#.0f|%#e", {1.0, 1.0, 3.0, 2.0}, "1.00000|1.00|3.|2.000000e+00"},
      {"%+.3e|% .2f", {1.0, 2.5}, "+1.000e+00| 2.50"},
      {"%x|%X|%b|%.1x", {3.0, 3.0, 1.5, 1.03125}, "0x1.8p+01|0X1.8P+01|6755399441055744p-52|0x1.0p+00"},
      {"%x", {0.0}, "0x0p+00"},
      {"%f|%e|%g|%v|%f", {kInf, kInf, -kInf, kInf, kNaN}, "+Inf|+Inf|-Inf|+Inf|NaN"},
      {"%5.1f|%+f|% f|%08f|%-6f|", {kNaN, kNaN, kNaN, -kInf, kInf}, "  NaN|+NaN| NaN|    -Inf|+Inf  |"},
      {"%.*f|%*.*f", {2, 3.14159, 7, 1, 2.25}, "3.14|    2.2"},
  });
}

// Precision counts characters for %s, so %.2s keeps the two-byte é whole, but input bytes for %x.
// %#q uses backquotes unless the text contains one. In a mismatch marker the width applies to the
// value inside it.
TEST(Fmt, Text) {
  check({
      {"%s|%.2s|%5s|%-5s|", {"héllo", "héllo", "ab", "ab"}, "héllo|hé|   ab|ab   |"},
      {"%q|%#q|%+q|%#q", {"a\"b", "ab", "é", "a`b"}, "\"a\\\"b\"|`ab`|\"\\u00e9\"|\"a`b\""},
      {"%x|% x|%#x|% #X|%.1x", {"hi", "hi", "hi", "hi", "hi"}, "6869|68 69|0x6869|0X68 0X69|68"},
      {"%6x|%-6x|", {"hi", "hi"}, "  6869|6869  |"},
      {"%t|%v|%5t", {true, false, true}, "true|false| true"},
      {"%v|%s", {FmtArg::nil(), FmtArg::nil()}, "<nil>|%!s(<nil>)"},
      {"%s|%d|%d|%t", {42, 1.5, "a", 1}, "%!s(int=42)|%!d(float64=1.5)|%!d(string=a)|%!t(int=1)"},
      {"%s|%5s", {FmtArg::rune('a'), 42}, "%!s(int32=97)|%!s(int=   42)"},
      {"%s|%d", {fmtRat("1/3"), fmtRat("1/3")}, "1/3|%!d(*big.Rat=1/3)"},
      {"%s|%x|%d|%v|%q", {FmtArg::bytes("hi"), FmtArg::bytes("hi"), FmtArg::bytes("hi"), FmtArg::bytes("hi"),
                          FmtArg::bytes("hi")},
       "hi|6869|[104 105]|[104 105]|\"hi\""},
      {"%o", {FmtArg::bytes("\x08\x09")}, "[10 11]"},
      {"%s", {NewString("a")}, "\"a\""},
  });
}

// A negative * width means left alignment: -5 gives "42   ". A bad width or precision uses up its
// argument, and the value after it prints without one. %[2]*[1]d takes the width 5 from the second
// argument and the value 42 from the first. Formats with explicit indexes do not report unused
// arguments as EXTRA.
TEST(Fmt, DirectivesAndMarkers) {
  check({
      {"100%%", {}, "100%"},
      {"%", {}, "%!(NOVERB)"},
      {"%-5", {1}, "%!(NOVERB)%!(EXTRA int=1)"},
      {"%d", {}, "%!d(MISSING)"},
      {"x", {1}, "x%!(EXTRA int=1)"},
      {"%d %d", {1, 2, "a"}, "1 2%!(EXTRA string=a)"},
      {"x", {FmtArg::nil(), FmtArg::nil()}, "x%!(EXTRA <nil>, <nil>)"},
      {"%*d|%-*d|%*d", {5, 42, 5, 42, -5, 42}, "   42|42   |42   "},
      {"%*d", {"x", 42}, "%!(BADWIDTH)42"},
      {"%.*d", {"x", 42}, "%!(BADPREC)42"},
      {"%[2]d %[1]d", {1, 2}, "2 1"},
      {"%[3]d|%[0]d", {1}, "%!d(BADINDEX)|%!d(BADINDEX)"},
      {"%[2]*[1]d", {42, 5}, "   42"},
      {"%5%|%!", {}, "%|%!!(MISSING)"},
      {"%é", {1}, "%!é(int=1)"},
      {"%T %T %T %T", {1, 1.5, "s", FmtArg::rune('x')}, "int float64 string int32"},
  });
}

TEST(Fmt, BigNumbers) {
  mpz_t z, zero;
  mpz_init_set_str(z, "12345678901234567890", 10);
  mpz_init(zero);
  mpz_t neg;
  mpz_init_set_si(neg, -255);
  check({
      {"%d|%s|%v|%x|%X", {fmtBigInt(z), fmtBigInt(z), fmtBigInt(z), fmtBigInt(neg),
                          fmtBigInt(neg)},
       "12345678901234567890|12345678901234567890|12345678901234567890|-ff|-FF"},
      {"%+d|%#x|%#o|%O|%8d|%-6d|%06d|%.5d|%.0d|", {fmtBigInt(z), fmtBigInt(neg), fmtBigInt(neg),
                                                   fmtBigInt(neg), fmtBigInt(neg), fmtBigInt(neg),
                                                   fmtBigInt(neg), fmtBigInt(neg), fmtBigInt(zero)},
       "+12345678901234567890|-0xff|-0377|-0o377|    -255|-255  |-00255|-00255||"},
      {"%q|%c", {fmtBigInt(neg), fmtBigInt(neg)}, "%!q(big.Int=-255)|%!c(big.Int=-255)"},
  });
  mpfr_t a, tenth, big;
  // The list of variables is variadic and ends at a null pointer; the cast makes sure a pointer of
  // the right type is passed.
  mpfr_inits2(128, a, tenth, big, static_cast<mpfr_ptr>(nullptr));
  mpfr_set_d(a, 1.5, MPFR_RNDN);
  // Parsed from text at 128 bits. Going through the double 0.1 would show wrong digits in the
  // %.30f case, from about the 18th decimal on.
  mpfr_set_str(tenth, "0.1", 10, MPFR_RNDN);
  mpfr_set_str(big, "-123456.789", 10, MPFR_RNDN);
  check({
      {"%v|%g|%.3f|%e|%F", {fmtBigFloat(a), fmtBigFloat(a), fmtBigFloat(a), fmtBigFloat(a),
                            fmtBigFloat(a)},
       "1.5|1.5|1.500|1.500000e+00|1.500000"},
      {"%v|%.30f|%.2f|%.3g", {fmtBigFloat(tenth), fmtBigFloat(tenth), fmtBigFloat(tenth),
                              fmtBigFloat(big)},
       "0.1|0.100000000000000000000000000000|0.10|-1.23e+05"},
      {"%x|%b", {fmtBigFloat(a), fmtBigFloat(a)},
       "0x1.800000p+00|255211775190703847597530955573826158592p-127"},
      {"%12.2f|%-12.1f|%012.1f|%+.1f", {fmtBigFloat(big), fmtBigFloat(big), fmtBigFloat(big),
                                        fmtBigFloat(a)},
       "  -123456.79|-123456.8   |-000123456.8|+1.5"},
      {"%d", {fmtBigFloat(a)}, "%!d(*big.Float=1.5)"},
  });
  // Far beyond the positional range: short texts, not millions of digits.
  mpfr_t huge;
  // Initialised apart from the other three, so it also needs its own clear below.
  mpfr_init2(huge, 128);
  mpfr_set_str(huge, "-1.5e9000000", 10, MPFR_RNDN);
  check({
      {"%v|%.2e|%.1f", {fmtBigFloat(huge), fmtBigFloat(huge), fmtBigFloat(huge)},
       "-1.5e+9000000|-1.50e+9000000|-1.5e+9000000"},
  });
  mpfr_clear(huge);
  mpfr_clears(a, tenth, big, static_cast<mpfr_ptr>(nullptr));
  mpz_clears(z, zero, neg, nullptr);
}
