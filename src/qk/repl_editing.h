// What the REPL gives its line editor: the completion rules, the syntax
// highlighter that colours the reader's tokens, and where the history lives.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "qk/line_editor.h"

namespace qk::cli {

// The colour sequence of each of the reader's token kinds; empty for the
// kinds that stay plain (symbols, characters, comments).
std::string_view tokenColor(int kind);

// Colours the tokens of the first form on the line.
class syntaxHighlighter final : public LinePainter {
 public:
  Line Paint(const Line& line, size_t pos) override;
};

// Whether the completer stops its walk back from the cursor at c.
bool isCompletionDelimiter(char32_t c);

// Completes the word before the cursor (the text back to the nearest
// delimiter) with the names `lookup` gives for it, each followed by a blank.
class completer final : public LineCompleter {
 public:
  using Lookup = std::function<std::vector<std::string>(std::string_view word)>;
  explicit completer(Lookup lookup) : lookup_(std::move(lookup)) {}
  Completion Do(const Line& line, size_t pos) override;

 private:
  Lookup lookup_;
};

// $HOME/.qk_history, or empty when the home directory is unknown or empty.
std::string historyFile();

}  // namespace qk::cli
