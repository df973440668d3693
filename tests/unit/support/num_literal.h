// Number literals for the numeric tests, written as the language prints them:
// "7", "-2.5", "NaN", "+Inf", "-Inf", "5N", "1.5M", "1/2" (reduced as the
// reader would), and "f32:0.1" for a Float32. Anything else is a String
// ("\"s\""), a Keyword (":k"), nil, true or false.
#pragma once

#include <gmp.h>

#include <cmath>
#include <string>

#include "vm/data/num/number.h"
#include "vm/data/string.h"

namespace qk::vm::testing {

inline Value num(std::string s) {
  if (s == "nil") return NIL;
  if (s == "true") return TRUE_VALUE;
  if (s == "false") return FALSE_VALUE;
  if (s == "NaN") return Value::MakeFloat(std::nan(""));
  if (s == "+Inf") return Value::MakeFloat(INFINITY);
  if (s == "-Inf") return Value::MakeFloat(-INFINITY);
  if (s.starts_with("\"")) return NewString(s.substr(1, s.size() - 2));
  if (s.starts_with(":")) return InternKeyword(s.substr(1));
  if (s.starts_with("f32:")) return Value::MakeFloat32(static_cast<float>(std::stod(s.substr(4))));
  if (s.ends_with("N")) return NewBigIntFromString(s.substr(0, s.size() - 1));
  if (s.ends_with("M")) return NewBigDecimalFromString(s.substr(0, s.size() - 1));
  if (s.find('/') != std::string::npos) {
    mpq_t q;
    mpq_init(q);
    mpq_set_str(q, s.c_str(), 10);
    mpq_canonicalize(q);
    return MaybeSimplifyRatio(q);
  }
  if (s.find_first_of(".e") != std::string::npos) return Value::MakeFloat(std::stod(s));
  return MakeInt(std::stoll(s));
}

// The printed form of a result, or "error: <text>".
inline std::string shown(const Result& r) { return r.err ? "error: " + r.err->Text() : r.val.String(); }

}  // namespace qk::vm::testing
