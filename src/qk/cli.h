// The qk command: start-up modes, option handling and the run mode (a file,
// an -e expression, then the REPL).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_text.h"
#include "vm/data/value.h"

namespace qk::compiler {
class Context;
}

namespace qk::nrepl {
class NreplServer;
}

namespace qk::cli {

// The version text: the version, with the commit's first 7 characters in
// parentheses when the commit is known (not "none", at least 8 characters).
std::string versionText(std::string_view version, std::string_view commit);

// The command line's context for namespace "user", over a new root pool.
compiler::Context* initCompiler(bool debug);

// "." followed by the pieces of the -source-paths option when it was given
// (even empty), else of QK_SOURCE_PATHS when it is not empty, else of the
// "paths" of ./deps.edn.
std::vector<std::string> buildSearchPaths(bool optionGiven, std::string_view option);

// Compiles and runs every form of the text: the last value (nil for none).
vm::Result runForm(compiler::Context* ctx, std::string_view text);
// The same for a file, under its name as given.
vm::Result runFile(compiler::Context* ctx, const std::string& file);

// What a run's outcome shows: the formatted error report, or the value's
// printed form and a line end (an exception value as its message alone when
// exMessage). Printing realises lazy sequences, so it can fail too; such a
// failure is reported like an error of the run. Gives whether it failed.
bool outcomeText(vm::Result r, bool exMessage, std::string& text);

// The two-line banner on standard output.
void motd();

// Writes text to standard output the way the printing builtins do.
void out(std::string_view text);
// Writes text to standard error (standard output flushed first).
void err(std::string_view text);

// The running nREPL server (null until -n starts one).
extern nrepl::NreplServer* nreplServer;
// Makes the nREPL server over the context, keeps it in nreplServer and
// starts it on the port; gives the start error.
Error* nreplServe(compiler::Context* ctx, int64_t port);

// The command: parses args (after the program name) and runs. Gives the
// exit status.
int qkMain(const std::vector<std::string>& args, const std::string& program);

}  // namespace qk::cli
