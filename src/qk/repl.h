// The interactive REPL: reads a line at a time with the line editor, runs
// it on the command line's compiler context and prints the value or the
// error report. The prompt follows the current namespace.
#pragma once

#include <string>
#include <vector>

namespace qk::compiler {
class Context;
}

namespace qk::cli {

// Runs until the input ends (Ctrl-D) or Ctrl-C on an empty line.
void repl(compiler::Context* ctx);

// The completion candidates for a word: names from the current namespace
// and those it refers, or, for ns/x, names of namespace ns beginning with x
// (given with their ns/ part, so that they replace the whole word).
std::vector<std::string> completionCandidates(std::string_view word);

}  // namespace qk::cli
