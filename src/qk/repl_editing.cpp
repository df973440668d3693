/*
 * Supplies the line editor's colouring, completion and history path. Painting runs the reader over
 * the line and copies the text out with colour sequences around the recorded tokens. Completion
 * walks back from the cursor to a delimiter and hands that word to the lookup. Lines hold code
 * points, while the reader and lookup take UTF-8, so both paths convert.
 */
#include "qk/repl_editing.h"

#include <unicode/uchar.h>

#include <cstdlib>

#include "compiler/reader.h"

namespace qk::cli {

std::string_view tokenColor(int kind) {
  switch (kind) {
    case compiler::TokenString: return "\x1b[36m";
    case compiler::TokenNumber: return "\x1b[35m";
    case compiler::TokenKeyword: return "\x1b[34m";
    case compiler::TokenSpecial: return "\x1b[1m";
    case compiler::TokenPunctuation: return "\x1b[33m";
    default: return {};
  }
}

Line syntaxHighlighter::Paint(const Line& line, size_t) {
  if (line.empty()) return line;
  compiler::LispReader r = compiler::NewLispReaderTokenizing(encodeUtf8(line), "syntax");
  // Only the tokens matter; a read error leaves those recorded before it.
  (void)r.Read();
  Line out;
  size_t cursor = 0;
  const auto len = static_cast<int64_t>(line.size());
  for (const compiler::Token& t : r.Tokens) {
    // Token offsets serve as indexes into the code-point line, so empty or out-of-range ones are
    // dropped before slicing.
    if (!(t.Start < t.End && t.End <= len)) continue;
    std::string_view color = tokenColor(t.Kind);
    if (color.empty()) continue;
    auto start = static_cast<size_t>(t.Start), end = static_cast<size_t>(t.End);
    // Tokens come in reading order; one that starts inside text already
    // copied (a nested token) is skipped rather than shown twice.
    if (start < cursor) continue;
    out.append(line, cursor, start - cursor);
    out.append(color.begin(), color.end());
    out.append(line, start, end - start);
    out.append(U"\x1b[0m");
    cursor = end;
  }
  // Keeps the text after the last coloured token, including whatever the reader never reached.
  out.append(line, cursor, Line::npos);
  return out;
}

// '/' and '.' are not delimiters, so a qualified name such as ns/x reaches the lookup whole.
bool isCompletionDelimiter(char32_t c) {
  switch (c) {
    case '"': case '#': case '\'': case '(': case ')': case ';': case '@':
    case '[': case '\\': case ']': case '`': case '{': case '}': case '~':
      return true;
    default:
      return u_isUWhiteSpace(static_cast<UChar32>(c));
  }
}

// With "(ma" and pos 3, start stops at 1: the word is "ma" and wordLength 2, counted in code
// points.
Completion completer::Do(const Line& line, size_t pos) {
  size_t end = std::min(pos, line.size());
  size_t start = end;
  while (start > 0 && !isCompletionDelimiter(line[start - 1])) start--;
  Line word = line.substr(start, end - start);
  Completion c;
  c.wordLength = word.size();
  for (const std::string& name : lookup_(encodeUtf8(word))) c.candidates.push_back(decodeUtf8(name + " "));
  return c;
}

std::string historyFile() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return {};
  std::string h = home;
  if (h.back() != '/') h += '/';
  return h + ".qk_history";
}

}  // namespace qk::cli
