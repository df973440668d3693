// Regex: a compiled regular expression in RE2 syntax (Perl-like classes,
// non-greedy repetition, named groups, inline flags, leftmost-first matching
// over UTF-8, no back-references), printed as # and the quoted pattern.
// Immutable; a compiled expression may be matched by several threads at
// once. The match-iteration rules (successive matches, split, "$" expansion)
// are loops of our own over single matches.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vm/data/host_type.h"
#include "vm/data/value.h"

namespace re2 {
class RE2;
}

namespace qk::vm {

// The host type of a compiled expression: a pointer to an re2::RE2 that the
// host owns (HostValue::Ptr holding the pointer itself).
extern const HostType hostRegexpType;

class Regex final : public Object {
 public:
  static constexpr Kind kKind = Kind::Regex;
  Regex(const re2::RE2* re, const char* pattern, size_t len)
      : Object(Kind::Regex, 0), re(re), pattern_(pattern), len_(len) {}

  // The pattern text as it was given.
  std::string_view Pattern() const { return {pattern_, len_}; }
  int NumGroups() const;

  // Every non-overlapping match replaced by repl, in which $1, $name, ${1}
  // and ${name} stand for groups and $$ for "$".
  std::string ReplaceAll(std::string_view text, std::string_view repl) const;
  // The leftmost match and then each group (empty for a group that took no
  // part); nothing when there is no match.
  std::optional<std::vector<std::string>> FindStringSubmatch(std::string_view text) const;
  // Successive non-overlapping matches, at most n when n >= 0; an empty match
  // right after the previous match is skipped. Nothing when none matches.
  std::optional<std::vector<std::string>> FindAllString(std::string_view text, int64_t n) const;
  std::optional<std::vector<std::vector<std::string>>> FindAllStringSubmatch(std::string_view text,
                                                                             int64_t n) const;
  // The pieces between matches, at most n when n > 0; nothing when n == 0.
  std::optional<std::vector<std::string>> Split(std::string_view text, int64_t n) const;

  // Match positions: the leftmost match starting at or after pos, with the
  // whole text as context for ^ and \b. caps gets 2 * (NumGroups() + 1)
  // offsets, -1 for a group that took no part.
  bool matchAt(std::string_view text, size_t pos, std::vector<int64_t>& caps) const;
  // The offsets of successive matches as FindAllString takes them.
  std::vector<std::vector<int64_t>> allMatches(std::string_view text, int64_t n) const;

  ValueType* Type() override;
  void Print(std::string& out) override;
  HostValue Unbox() override;

  const re2::RE2* const re;

 private:
  const char* pattern_;
  size_t len_;
};

// Compiles the pattern: the Regex, or NIL and the compiler's error.
Result NewRegex(std::string_view pattern);

// Sets RegexType's Box (called by the value start-up).
void initRegexType();

}  // namespace qk::vm
