// The regular-expression builtins of core: re-pattern, re-find, re-matches,
// re-seq and re-groups. Matching (leftmost-first, successive matches) is the
// Regex value's; these add the argument checks, the result shapes and the
// compile errors in the texts users of the syntax know.
#include <re2/re2.h>

#include "rt/builtin_util.h"
#include "rt/core/builtins.h"
#include "vm/data/coll/array_vector.h"
#include "vm/data/coll/list.h"
#include "vm/data/regex.h"

namespace qk::rt {
namespace {

using vm::NewString;

constexpr int kMaxNesting = 1000;

const char* reasonOf(RE2::ErrorCode code) {
  switch (code) {
    case RE2::ErrorBadEscape: return "invalid escape sequence";
    case RE2::ErrorBadCharClass: return "invalid character class";
    case RE2::ErrorBadCharRange: return "invalid character class range";
    case RE2::ErrorMissingBracket: return "missing closing ]";
    case RE2::ErrorMissingParen: return "missing closing )";
    case RE2::ErrorUnexpectedParen: return "unexpected )";
    case RE2::ErrorTrailingBackslash: return "trailing backslash at end of expression";
    case RE2::ErrorRepeatArgument: return "missing argument to repetition operator";
    case RE2::ErrorRepeatSize: return "invalid repeat count";
    case RE2::ErrorRepeatOp: return "invalid nested repetition operator";
    case RE2::ErrorBadPerlOp: return "invalid or unsupported Perl syntax";
    case RE2::ErrorBadUTF8: return "invalid UTF-8";
    case RE2::ErrorBadNamedCapture: return "invalid named capture";
    case RE2::ErrorPatternTooLarge: return "expression too large";
    default: return "unexpected error";
  }
}

Error* parseError(const char* reason, std::string_view expr) {
  return vm::Errorf("error parsing regexp: %s: `%s`", reason, expr);
}

// The deepest nesting of groups, outside character classes and escapes.
int nestingDepth(std::string_view p) {
  int depth = 0, most = 0;
  bool inClass = false;
  for (size_t i = 0; i < p.size(); i++) {
    char c = p[i];
    if (c == '\\') {
      i++;
      continue;
    }
    if (inClass) {
      if (c == ']') inClass = false;
      continue;
    }
    if (c == '[') {
      inClass = true;
      if (i + 1 < p.size() && p[i + 1] == '^') i++;
      if (i + 1 < p.size() && p[i + 1] == ']') i++;  // a leading ] is literal
    } else if (c == '(') {
      most = std::max(most, ++depth);
    } else if (c == ')') {
      depth--;
    }
  }
  return most;
}

// The engine's complaint about a pattern, in the form "error parsing
// regexp: <reason>: `<part of the pattern>`".
Error* compileError(std::string_view pattern) {
  RE2::Options opts;
  opts.set_log_errors(false);
  RE2 re(re2::StringPiece(pattern.data(), pattern.size()), opts);
  if (re.ok()) return nullptr;
  // The part of the pattern concerned; the whole pattern for an encoding or
  // size problem.
  std::string arg = re.error_arg();
  if (re.error_code() == RE2::ErrorPatternTooLarge || re.error_code() == RE2::ErrorBadUTF8) arg = std::string(pattern);
  return parseError(reasonOf(re.error_code()), arg);
}

Value matchShape(const std::vector<std::string>& m) {
  if (m.size() == 1) return NewString(m[0]);
  vm::GcVector<Value> parts;
  parts.reserve(m.size());
  for (const auto& s : m) parts.push_back(NewString(s));
  return vm::NewArrayVector(Args(parts.data(), parts.size()));
}

vm::GcVector<Value> groupVector(const std::vector<std::string>& m) {
  vm::GcVector<Value> parts;
  parts.reserve(m.size());
  for (const auto& s : m) parts.push_back(NewString(s));
  return parts;
}

// The two arguments of a searching builtin: a Regex, then a String.
Error* searchArgs(Args args, const char* name, vm::Regex*& re, std::string_view& text) {
  if (!args[0].is<vm::Regex>()) return vm::Errorf("%s expected Regex", name);
  if (!isString(args[1])) return vm::Errorf("%s expected String", name);
  re = args[0].as<vm::Regex>();
  text = stringView(args[1]);
  return nullptr;
}

}  // namespace

Result rePattern(Args args) {
  if (args.size() != 1) return arityError(args.size());
  if (!isString(args[0])) return vm::Errorf("regex expected String");
  std::string_view p = stringView(args[0]);
  if (nestingDepth(p) > kMaxNesting) return parseError("expression nests too deeply", p);
  Result r = vm::NewRegex(p);
  if (r.err) {
    if (Error* e = compileError(p)) return e;
  }
  return r;
}

Result reFind(Args args) {
  if (args.size() != 2) return arityError(args.size());
  vm::Regex* re;
  std::string_view text;
  if (Error* e = searchArgs(args, "re-find", re, text)) return e;
  auto m = re->FindStringSubmatch(text);
  if (!m) return vm::NIL;
  return matchShape(*m);
}

Result reMatches(Args args) {
  if (args.size() != 2) return arityError(args.size());
  vm::Regex* re;
  std::string_view text;
  if (Error* e = searchArgs(args, "re-matches", re, text)) return e;
  auto m = re->FindStringSubmatch(text);
  // Only the first match counts, and it must cover the whole text.
  if (!m || (*m)[0] != text) return vm::NIL;
  return matchShape(*m);
}

Result reSeq(Args args) {
  if (args.size() != 2) return arityError(args.size());
  vm::Regex* re;
  std::string_view text;
  if (Error* e = searchArgs(args, "re-seq", re, text)) return e;
  auto all = re->FindAllString(text, -1);
  vm::GcVector<Value> found;
  if (all)
    for (const auto& s : *all) found.push_back(NewString(s));
  return vm::NewListObj(Args(found.data(), found.size()));
}

Result reGroups(Args args) {
  if (args.size() != 2) return vm::Errorf("re-groups expects 2 args");
  vm::Regex* re;
  std::string_view text;
  if (Error* e = searchArgs(args, "re-groups", re, text)) return e;
  auto all = re->FindAllStringSubmatch(text, -1);
  if (!all || all->empty()) return vm::NIL;
  vm::GcVector<Value> matches;
  matches.reserve(all->size());
  for (const auto& m : *all) {
    auto parts = groupVector(m);
    matches.push_back(vm::NewArrayVector(Args(parts.data(), parts.size())));
  }
  return vm::NewArrayVector(Args(matches.data(), matches.size()));
}

}  // namespace qk::rt
