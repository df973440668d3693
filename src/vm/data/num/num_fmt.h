// The big numbers as arguments of the formatter (base/fmt.h): under the
// verbs, flags, widths and precisions the layout of Go's big.Int, big.Rat
// (its text) and big.Float, and those names under %T.
#pragma once

#include <gmp.h>
#include <mpfr.h>

#include <string_view>

#include "base/fmt.h"

namespace qk::vm {

FmtArg fmtBigInt(mpz_srcptr z);
// text must outlive the formatting call.
FmtArg fmtRat(std::string_view text);
FmtArg fmtBigFloat(mpfr_srcptr x);

}  // namespace qk::vm
