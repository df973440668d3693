/*
 * Turns command-line arguments into values in variables the caller owns. Each definition records a
 * name, a kind and a raw pointer, with the default text taken from the variable at that moment.
 * Parse then hands the arguments to parseOne, which looks the name up and writes through the
 * pointer according to the kind. The bound variables must therefore outlive the parsing and hold
 * their defaults before they are defined as options.
 */
#include "qk/options.h"

#include <algorithm>
#include <limits>

namespace qk::cli {

void FlagSet::Switch(std::string name, bool* target, std::string help) {
  flags_.push_back(Flag{std::move(name), Kind::Switch, target, std::move(help), *target ? "true" : ""});
}

void FlagSet::Text(std::string name, std::string* target, std::string help) {
  std::string dflt = target->empty() ? "" : "\"" + *target + "\"";
  flags_.push_back(Flag{std::move(name), Kind::Text, target, std::move(help), dflt});
}

void FlagSet::Integer(std::string name, int64_t* target, std::string help) {
  std::string dflt = *target == 0 ? "" : std::to_string(*target);
  flags_.push_back(Flag{std::move(name), Kind::Integer, target, std::move(help), dflt});
}

// The first match wins. The pointer is good only until another option is defined, since flags_ may
// then move its elements.
FlagSet::Flag* FlagSet::find(std::string_view name) {
  for (auto& f : flags_)
    if (f.name == name) return &f;
  return nullptr;
}

bool FlagSet::wasSet(std::string_view name) const {
  for (auto& f : flags_)
    if (f.name == name) return f.set;
  return false;
}

bool FlagSet::fail(std::string msg) {
  message_ = std::move(msg);
  return false;
}

bool parseSwitchValue(std::string_view s, bool& out) {
  static constexpr std::string_view yes[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view no[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto y : yes)
    if (s == y) return out = true, true;
  for (auto n : no)
    if (s == n) return out = false, true;
  return false;
}

bool parseIntegerOption(std::string_view s, int64_t& out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // The size test leaves a bare "0x" in base 10, where the x is refused as a digit. "-0x10" gives
  // -16, while "010" is plain decimal 10.
  if (s.size() > 2 && s[0] == '0') {
    char p = static_cast<char>(s[1] | 0x20);
    if (p == 'x') base = 16;
    if (p == 'o') base = 8;
    if (p == 'b') base = 2;
    if (base != 10) s.remove_prefix(2);
  }
  if (s.empty()) return false;
  // Accumulate the magnitude as unsigned so that INT64_MIN fits.
  uint64_t limit = neg ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    if (d >= base) return false;
    // Tests v * base + d against the limit without overflowing. After 922337203685477580 the digit
    // 8 is refused for a positive number, as (limit - 8) / 10 ends in 579, but accepted for a
    // negative one, whose limit is one higher.
    if (v > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  // Negating in unsigned arithmetic lets the magnitude 2^63 become INT64_MIN.
  out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

// i is the next unread argument: it stays on a first non-option, which then becomes positional,
// and moves past "--". A false result means either help or an error with message_ set.
bool FlagSet::parseOne(const std::vector<std::string>& args, size_t& i, bool& stop, bool& help) {
  const std::string& s = args[i];
  if (s.size() < 2 || s[0] != '-') {
    stop = true;
    return true;
  }
  size_t dashes = 1;
  if (s[1] == '-') {
    dashes = 2;
    if (s.size() == 2) {  // "--" ends the options and is consumed
      ++i;
      stop = true;
      return true;
    }
  }
  std::string_view name = std::string_view(s).substr(dashes);
  if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + s);
  ++i;
  bool hasValue = false;
  std::string_view value;
  // Only the first = splits, so -e=a=b gives the value a=b, and -e= gives an empty value that
  // still counts as present.
  if (auto eq = name.find('='); eq != std::string_view::npos) {
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
    hasValue = true;
  }
  Flag* f = find(name);
  if (!f) {
    // Reached only after the lookup failed, so a defined h or help option takes precedence.
    if (name == "help" || name == "h") {
      help = true;
      return false;
    }
    return fail("flag provided but not defined: -" + std::string(name));
  }
  switch (f->kind) {
    // A switch never takes the next argument: in "-r false" the word false becomes the first
    // positional argument and ends the options.
    case Kind::Switch: {
      bool b = true;
      if (hasValue && !parseSwitchValue(value, b))
        return fail("invalid boolean value \"" + std::string(value) + "\" for -" + f->name + ": parse error");
      *static_cast<bool*>(f->target) = b;
      break;
    }
    case Kind::Text:
    case Kind::Integer: {
      if (!hasValue) {
        if (i >= args.size()) return fail("flag needs an argument: -" + f->name);
        // The next argument is taken whatever it looks like, so "-p -1" sets -1.
        value = args[i++];
      }
      if (f->kind == Kind::Text) {
        *static_cast<std::string*>(f->target) = std::string(value);
      } else {
        int64_t n;
        if (!parseIntegerOption(value, n))
          return fail("invalid value \"" + std::string(value) + "\" for flag -" + f->name + ": parse error");
        *static_cast<int64_t*>(f->target) = n;
      }
      break;
    }
  }
  f->set = true;
  return true;
}

// When Error is returned, options before the faulty one have already been written to their
// targets.
FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& args) {
  positional_.clear();
  message_.clear();
  size_t i = 0;
  while (i < args.size()) {
    bool stop = false, help = false;
    if (!parseOne(args, i, stop, help)) return help ? Outcome::Help : Outcome::Error;
    if (stop) break;
  }
  positional_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Outcome::Ok;
}

std::string FlagSet::Usage() const {
  std::vector<const Flag*> sorted;
  for (auto& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string out = "Usage of " + program_ + ":\n";
  for (const Flag* f : sorted) {
    // The text "  -r" is 4 long, so a one-letter switch has its help on the same line; "  -e
    // string" is longer and does not.
    std::string line = "  -" + f->name;
    if (f->kind == Kind::Text) line += " string";
    if (f->kind == Kind::Integer) line += " int";
    // A short entry keeps its help on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : f->help) line += c == '\n' ? std::string("\n    \t") : std::string(1, c);
    if (!f->defaultText.empty()) line += " (default " + f->defaultText + ")";
    out += line + "\n";
  }
  return out;
}

void defineOptions(FlagSet& fs, Options& o) {
  fs.Switch("r", &o.runREPL, "attach REPL after running given files");
  fs.Text("e", &o.expr, "eval given expression");
  fs.Switch("d", &o.debug, "enable VM debug mode");
  fs.Switch("n", &o.runNREPL, "enable nREPL server");
  fs.Integer("p", &o.nreplPort, "set nREPL port, default is 2137");
  // Both names are bound to one variable, so either sets it, but wasSet still tells them apart.
  fs.Switch("v", &o.showVersion, "print version and exit");
  fs.Switch("version", &o.showVersion, "print version and exit");
  fs.Text("c", &o.compileOutput, "compile .qk file to .qkb bytecode (specify output path)");
  fs.Text("b", &o.bundleOutput, "bundle .qk file into a standalone executable (specify output path)");
  fs.Text("bundle-base", &o.bundleBase,
          "path to target-platform qk binary for cross-OS bundling (defaults to current executable)");
  fs.Text("w", &o.wasmOutput, "build .qk file into a WASM web app (specify output directory)");
  fs.Text("source-paths", &o.sourcePaths,
          "additional namespace search paths separated by the OS path-list separator (':' on Unix, ';' on "
          "Windows). Falls back to QK_SOURCE_PATHS if unset.");
}

}  // namespace qk::cli
