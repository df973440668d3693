// The formatting run behind Sprintf and Errorf, for the layers that add kinds
// of argument (FmtKind, fmt.h): what a kind's print function may use of the
// run, which is the current directive's flags, the output and the printers
// of the built-in kinds.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/fmt.h"
#include "base/utf8.h"

namespace qk::vm {

// The flags, width and precision of one directive.
struct FmtFlags {
  bool widPresent = false, precPresent = false;
  bool minus = false, plus = false, sharp = false, space = false, zero = false;
  bool plusV = false, sharpV = false;
  int wid = 0, prec = 0;
};

// One formatting run: the output buffer, the current directive's flags and
// the state of the argument walk.
class FmtPrinter {
 public:
  std::string buf;
  FmtFlags f;
  Error** wrapped = nullptr;

  void doPrintf(std::string_view format, std::span<const FmtArg> a);
  void printArg(const FmtArg& arg, int32_t verb);

  // ---- for the kinds of argument added above ----
  // Inside a %!verb(type=value) marker: a value is written plainly.
  bool erroring() const { return erroring_; }
  // Writes text padded to the directive's width.
  void pad(std::string_view b) {
    if (!f.widPresent || f.wid == 0) {
      buf += b;
      return;
    }
    int width = f.wid - static_cast<int>(runeCount(b));
    if (!f.minus) {
      writePadding(width);
      buf += b;
    } else {
      buf += b;
      writePadding(width);
    }
  }
  void printInteger(uint64_t v, bool isSigned, int32_t verb);
  void printFloat(double v, int32_t verb);
  void printString(std::string_view v, int32_t verb);
  // The %!verb(type=value) marker for the argument being printed.
  void badVerb(int32_t verb);
  void writeRune(int32_t r) { appendRune(buf, r); }
  // How a number's own formatter sees the flags (%v moves + and # aside).
  bool flagPlus() const { return f.plus || f.plusV; }
  bool flagSharp() const { return f.sharp || f.sharpV; }

 private:
  bool erroring_ = false;
  bool reordered_ = false;
  bool goodArgNum_ = true;
  const FmtArg* arg_ = nullptr;  // the argument being printed, for badVerb

  // ---- padding ----
  void writePadding(int n) {
    if (n <= 0) return;
    char pad = (f.zero && !f.minus) ? '0' : ' ';
    buf.append(static_cast<size_t>(n), pad);
  }
  void withoutZero(std::string_view b) {
    bool old = f.zero;
    f.zero = false;
    pad(b);
    f.zero = old;
  }

  // ---- scalars ----
  void fmtBoolean(bool v) { pad(v ? "true" : "false"); }
  void fmtUnicode(uint64_t u);
  void fmtInteger(uint64_t u, int base, bool isSigned, int32_t verb, const char* digits);
  std::string_view truncateString(std::string_view s) const;
  void fmtS(std::string_view s) { pad(truncateString(s)); }
  void fmtSbx(std::string_view s, const char* digits);
  void fmtQ(std::string_view s);
  void fmtC(uint64_t c);
  void fmtQc(uint64_t c);
  void fmtFloat(double v, int32_t verb, int prec);

  // ---- by argument kind ----
  void printBytes(std::string_view v, int32_t verb);
  void printPointer(const void* p, int32_t verb);

  int argNumber(int argNum, std::string_view format, size_t& i, int numArgs, bool& found);
  static bool intFromArg(std::span<const FmtArg> a, int& argNum, int& num);
};

}  // namespace qk::vm
