// Helpers for the builtin tests: values written as the language prints them,
// and a builtin's result shown as its printed form or "error: <text>".
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "rt/core/builtins.h"
#include "vm/data/coll/array_vector.h"
#include "base/fmt.h"
#include "vm/data/coll/list.h"
#include "support/num_literal.h"
#include "vm/data/regex.h"
#include "vm/data/string.h"
#include "base/utf8.h"

namespace qk::rt::testing {

using vm::Value;
// Values kept where the collector sees them (a std::vector buffer it does not).
using Values = vm::GcVector<Value>;

// num() of vm/num_literal.h, plus \c for a Char and 'x for a Symbol.
inline Value lit(const std::string& s) {
  if (s.size() >= 2 && s[0] == '\\') {
    std::string rest = s.substr(1);
    if (rest == "newline") return Value::MakeChar('\n');
    if (rest == "space") return Value::MakeChar(' ');
    int32_t r;
    vm::decodeRune(rest, r);
    return Value::MakeChar(r);
  }
  if (s.size() >= 2 && s[0] == '\'') return vm::NewSymbol(s.substr(1));
  // Subnormal doubles, which std::stod refuses.
  if (s[0] != '"' && s.find("e-3") != std::string::npos && s.back() != 'M') return Value::MakeFloat(std::strtod(s.c_str(), nullptr));
  return vm::testing::num(s);
}

inline Values lits(const std::vector<std::string>& ss) {
  Values out;
  for (const auto& s : ss) out.push_back(lit(s));
  return out;
}

inline Value s(const char* text) { return vm::NewString(text); }
// A compiled Regex (the pattern is known to compile).
inline Value re(const char* pattern) { return vm::NewRegex(pattern).val; }

inline Value vec(std::initializer_list<Value> vs) { return vm::NewArrayVector(vm::Args(vs.begin(), vs.size())); }
inline Value list(std::initializer_list<Value> vs) { return vm::NewListObj(vm::Args(vs.begin(), vs.size())); }

inline std::string shown(const vm::Result& r) { return vm::testing::shown(r); }

// One call of a builtin with literal arguments and the expected outcome.
struct Call {
  const char* name;
  vm::Result (*fn)(vm::Args);
  std::vector<std::string> args;
  std::string want;
};

inline std::string run(vm::Result (*fn)(vm::Args), const Values& args) {
  vm::GcVector<Value> copy(args.begin(), args.end());
  return shown(fn(vm::Args(copy.data(), copy.size())));
}

inline void check(const std::vector<Call>& calls) {
  for (const auto& c : calls) {
    std::string what;
    for (const auto& a : c.args) what += " " + a;
    EXPECT_EQ(run(c.fn, lits(c.args)), c.want) << "(" << c.name << what << ")";
  }
}

}  // namespace qk::rt::testing

// A builtin and its name, for the first two fields of a Call.
#define QK_B(fn) #fn, ::qk::rt::fn
