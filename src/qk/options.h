// Command-line options: a small flag parser and the qk command's own table.
//
// Syntax: options come before the first argument that is not one. An option
// is its name after one or two dashes (-e, --e). A text or integer option
// takes its value from the next argument or after "=" (-e=EXPR); a switch is
// on when named, or takes an explicit truth value after "=" (-r=false).
// Integers are decimal or carry a 0x, 0o or 0b prefix. Parsing stops at the
// first non-option argument, at a lone "-", or after "--" (consumed).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qk::cli {

class FlagSet {
 public:
  enum class Kind { Switch, Text, Integer };

  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  // Options are kept in definition order; the usage lists them by name.
  void Switch(std::string name, bool* target, std::string help);
  void Text(std::string name, std::string* target, std::string help);
  void Integer(std::string name, int64_t* target, std::string help);

  enum class Outcome {
    Ok,     // every option was taken
    Help,   // -h or -help (when not defined): print the usage, status 0
    Error,  // message() says why: print it and the usage, status 2
  };
  // Parses the arguments that follow the program name. Targets keep their
  // current values as defaults.
  Outcome Parse(const std::vector<std::string>& args);

  const std::string& message() const { return message_; }
  // The arguments after the options.
  const std::vector<std::string>& positional() const { return positional_; }
  // Whether the option was given on the command line (even with an empty value).
  bool wasSet(std::string_view name) const;
  // "Usage of <program>:" and one entry per option, sorted by name.
  std::string Usage() const;

 private:
  struct Flag {
    std::string name;
    Kind kind;
    void* target;
    std::string help;
    std::string defaultText;  // as shown in the usage; empty: none shown
    bool set = false;
  };
  Flag* find(std::string_view name);
  bool fail(std::string msg);
  // Takes one option from args[i...]; false on an error. `stop` is set when
  // args[i] ends the options.
  bool parseOne(const std::vector<std::string>& args, size_t& i, bool& stop, bool& help);

  std::string program_;
  std::vector<Flag> flags_;
  std::vector<std::string> positional_;
  std::string message_;
};

// Integer text: an optional sign, then decimal digits or a 0x, 0o or 0b
// prefix and digits of that base. False when malformed or out of range.
bool parseIntegerOption(std::string_view s, int64_t& out);
// Truth text: 1 t T TRUE true True, 0 f F FALSE false False.
bool parseSwitchValue(std::string_view s, bool& out);

// The qk command's options.
struct Options {
  bool runREPL = false;
  std::string expr;
  bool debug = false;
  bool runNREPL = false;
  int64_t nreplPort = 2137;
  bool showVersion = false;
  std::string compileOutput;
  std::string bundleOutput;
  std::string bundleBase;
  std::string wasmOutput;
  std::string sourcePaths;
  bool sourcePathsSet = false;  // -source-paths given, even as an empty text
  std::vector<std::string> positional;
};

// Defines the qk options on a flag set, bound to opts, in the table's order.
void defineOptions(FlagSet& fs, Options& opts);

}  // namespace qk::cli
