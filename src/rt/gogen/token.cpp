/*
 * Answers token queries from one table, expanded from the same list as the enum, so that a token's
 * value is its index there.
 */
#include "rt/gogen/token.h"

namespace qk::gogen {
namespace {

struct TokInfo {
  std::string_view text;
  int prec;
};
constexpr TokInfo kToks[] = {
#define QK_GO_TOK_INFO(name, text, prec) {text, prec},
    QK_GO_TOKENS(QK_GO_TOK_INFO)
#undef QK_GO_TOK_INFO
};
constexpr int kTokCount = sizeof(kToks) / sizeof(kToks[0]);

}  // namespace

std::string_view tokString(Tok t) { return kToks[static_cast<int>(t)].text; }
int tokPrecedence(Tok t) { return kToks[static_cast<int>(t)].prec; }

Tok lookupKeyword(std::string_view s) {
  if (s.size() < 2 || s[0] < 'b' || s[0] > 'v') return Tok::IDENT;
  // Keywords close the list, so the scan runs from BREAK to the table's end.
  for (int i = static_cast<int>(Tok::BREAK); i < kTokCount; i++)
    if (kToks[i].text == s) return static_cast<Tok>(i);
  return Tok::IDENT;
}

}  // namespace qk::gogen
