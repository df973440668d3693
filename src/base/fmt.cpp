/*
 * Formats text in the manner of Go's fmt package. doPrintf walks the format, fills the flags f
 * afresh for each directive and picks its argument; printArg then goes by the argument's kind to a
 * print method, which goes by the verb to a fmt method that adds to buf. Those methods read f as
 * shared state, so one that changes a flag for its own use puts it back. A bad directive does not
 * stop the work: a note starting with %! goes into the output instead. Sprintfv, SprintfArgs and
 * Errorfv each run a printer of their own.
 */
#include "base/fmt.h"

#include <cstring>

#include "base/float_format.h"
#include "base/fmt_printer.h"
#include "base/gc.h"
#include "base/utf8.h"

namespace qk::vm {

// The character at index 16, after the sixteen digits, is the letter of the 0x or 0X prefix;
// fmtInteger and fmtSbx read it as digits[16].
constexpr const char* kLower = "0123456789abcdefx";
constexpr const char* kUpper = "0123456789ABCDEFX";
constexpr int kMaxNum = 1000000;  // widths, precisions and indexes beyond this are refused

static bool tooLarge(int64_t x) { return x > kMaxNum || x < -kMaxNum; }

// The type name shown by %T and in the notes on bad verbs and extra arguments. An Ext argument
// names itself: its typeName and print are called unchecked and must be set, while address and
// integer may be null.
static std::string typeString(const FmtArg& a) {
  switch (a.k) {
    case FmtArg::K::Int: return "int";
    case FmtArg::K::Uint: return "uint";
    case FmtArg::K::Float: return "float64";
    case FmtArg::K::Str: return "string";
    case FmtArg::K::Bool: return "bool";
    case FmtArg::K::Ptr: return "unsafe.Pointer";
    case FmtArg::K::Err: return "*errors.errorString";
    case FmtArg::K::Rune: return "int32";
    case FmtArg::K::Bytes: return "[]uint8";
    case FmtArg::K::Nil: return "<nil>";
    case FmtArg::K::Ext: return a.ext->typeName(a);
  }
  return "?";
}

void FmtPrinter::fmtUnicode(uint64_t u) {
  int prec = 4;
  // The precision can only raise the minimum of four digits: 65 gives U+0041, and with the sharp
  // flag U+0041 'A'.
  if (f.precPresent && f.prec > 4) prec = f.prec;
  std::string hex;
  uint64_t x = u;
  do {
    hex.insert(hex.begin(), kUpper[x & 0xF]);
    x >>= 4;
  } while (x);
  std::string s = "U+";
  for (int n = static_cast<int>(hex.size()); n < prec; n++) s += '0';
  s += hex;
  if (f.sharp && u <= static_cast<uint64_t>(kMaxRune) && isPrintRune(static_cast<int32_t>(u))) {
    s += " '";
    appendRune(s, static_cast<int32_t>(u));
    s += '\'';
  }
  withoutZero(s);
}

// Builds the number back to front in num: digits, leading zeros, base prefix, then sign, and
// reverses the whole at the end. A signed value comes as its 64 bits in u.
void FmtPrinter::fmtInteger(uint64_t u, int base, bool isSigned, int32_t verb, const char* digits) {
  bool negative = isSigned && static_cast<int64_t>(u) < 0;
  // Unsigned negation gives the right magnitude even for the smallest int64, whose positive value
  // an int64 cannot hold.
  if (negative) u = 0 - u;
  // Two ways to ask for leading zeros: %.3d and %03d; with both the zero flag
  // is ignored and blanks pad instead.
  int prec = 0;
  if (f.precPresent) {
    prec = f.prec;
    // Zero with precision 0 prints no digit, only the width, in blanks.
    if (prec == 0 && u == 0) {
      bool old = f.zero;
      f.zero = false;
      writePadding(f.wid);
      f.zero = old;
      return;
    }
  } else if (f.zero && !f.minus && f.widPresent) {
    // Zero padding is done as a digit count so that the sign stays in front: %06d of -42 has prec
    // 5 and gives -00042. A base prefix is not counted, so %#06x of 255 is 0x0000ff.
    prec = f.wid;
    if (negative || f.plus || f.space) prec--;
  }
  std::string num;
  do {
    num += digits[u % static_cast<unsigned>(base)];
    u /= static_cast<unsigned>(base);
  } while (u);
  while (static_cast<int>(num.size()) < prec) num += '0';
  if (f.sharp) {
    switch (base) {
      // Prefixes are added reversed too: b0 comes out as 0b.
      case 2: num += "b0"; break;
      case 8:
        // An octal number that already starts with 0, from padding or by being zero, gets no
        // second one.
        if (num.back() != '0') num += '0';
        break;
      case 16:
        num += digits[16];
        num += '0';
        break;
      default: break;
    }
  }
  if (verb == 'O') num += "o0";
  if (negative) num += '-';
  else if (f.plus) num += '+';
  else if (f.space) num += ' ';
  std::string out(num.rbegin(), num.rend());
  withoutZero(out);
}

// The precision counts characters, not bytes, so the cut falls between characters: two characters
// of "héllo" are the first three bytes.
std::string_view FmtPrinter::truncateString(std::string_view s) const {
  if (!f.precPresent) return s;
  int n = f.prec;
  size_t i = 0;
  while (i < s.size()) {
    n--;
    if (n < 0) return s.substr(0, i);
    int32_t r;
    i += static_cast<size_t>(decodeRune(s.substr(i), r));
  }
  return s;
}

// Here the precision counts bytes. The full width is worked out first because the digits go
// straight into buf and left padding must come before them: "ab" under "% #x" is 0x61 0x62, 2 * 2
// * 2 + 1 = 9 wide.
void FmtPrinter::fmtSbx(std::string_view s, const char* digits) {
  int length = static_cast<int>(s.size());
  if (f.precPresent && f.prec < length) length = f.prec;
  int width = 2 * length;
  if (width > 0) {
    if (f.space) {
      if (f.sharp) width *= 2;
      width += length - 1;
    } else if (f.sharp) {
      width += 2;
    }
  } else {
    if (f.widPresent) writePadding(f.wid);
    return;
  }
  if (f.widPresent && f.wid > width && !f.minus) writePadding(f.wid - width);
  if (f.sharp) {
    buf += '0';
    buf += digits[16];
  }
  for (int i = 0; i < length; i++) {
    if (f.space && i > 0) {
      buf += ' ';
      if (f.sharp) {
        buf += '0';
        buf += digits[16];
      }
    }
    auto c = static_cast<unsigned char>(s[static_cast<size_t>(i)]);
    buf += digits[c >> 4];
    buf += digits[c & 0xF];
  }
  if (f.widPresent && f.wid > width && f.minus) writePadding(f.wid - width);
}

// Whether s can stand between backquotes unchanged, where no escape is possible: control
// characters other than tab, a backquote, DEL, U+FEFF and undecodable bytes rule it out.
static bool canBackquote(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    int32_t r;
    int w = decodeRune(s.substr(i), r);
    i += static_cast<size_t>(w);
    if (w > 1) {
      if (r == 0xFEFF) return false;
      continue;
    }
    // A kRuneError more than one byte wide was accepted above, being a character really present in
    // the text.
    if (r == kRuneError) return false;
    if ((r < ' ' && r != '\t') || r == '`' || r == 0x7F) return false;
  }
  return true;
}

void FmtPrinter::fmtQ(std::string_view s) {
  // Cutting comes before quoting, so the precision counts characters of s, not quotes or escapes.
  s = truncateString(s);
  if (f.sharp && canBackquote(s)) {
    std::string q = "`";
    q += s;
    q += '`';
    pad(q);
    return;
  }
  std::string q;
  appendQuotedWith(q, s, '"', f.plus);
  pad(q);
}

// A negative integer arrives as a huge unsigned value, so it becomes kRuneError as well.
static int32_t runeOf(uint64_t c) { return c > static_cast<uint64_t>(kMaxRune) ? kRuneError : static_cast<int32_t>(c); }

void FmtPrinter::fmtC(uint64_t c) {
  std::string s;
  appendRune(s, runeOf(c));
  pad(s);
}

void FmtPrinter::fmtQc(uint64_t c) {
  std::string s;
  appendQuotedRune(s, runeOf(c), f.plus);
  pad(s);
}

// Keeps a sign in num[0] throughout, whether it will be shown or not, so that the later steps can
// rely on the number starting at num[1]. The prec passed in is the verb's default; a precision in
// the directive replaces it.
void FmtPrinter::fmtFloat(double v, int32_t verb, int prec) {
  if (f.precPresent) prec = f.prec;
  std::string num = "+";
  std::string body = goFormatFloat(v, static_cast<char>(verb), prec);
  if (body[0] == '-' || body[0] == '+') num = body;
  else num += body;
  if (f.space && num[0] == '+' && !f.plus) num[0] = ' ';
  // Infinities and NaN are never zero padded; NaN shows a sign only when asked.
  if (num[1] == 'I' || num[1] == 'N') {
    if (num[1] == 'N' && !f.space && !f.plus) num.erase(0, 1);
    withoutZero(num);
    return;
  }
  // The sharp flag forces a decimal point and, for %g, keeps trailing zeros.
  if (f.sharp && verb != 'b') {
    // Digits still owed after the point. Counting starts at the first non-zero digit, so leading
    // zeros do not use it up: %#g of 1.5 starts at 6, has 4 left and gives 1.50000.
    int digits = 0;
    if (verb == 'v' || verb == 'g' || verb == 'G' || verb == 'x') {
      digits = prec;
      if (digits == -1) digits = 6;
    }
    std::string tail;
    bool hasDecimalPoint = false, sawNonzeroDigit = false;
    for (size_t i = 1; i < num.size(); i++) {
      char c = num[i];
      if (c == '.') {
        hasDecimalPoint = true;
      } else if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
        // The exponent is set aside so that the point and zeros go before it: 1e+06 becomes
        // 1.00000e+06 under %#g.
        tail = num.substr(i);
        num.resize(i);
        break;
      } else {
        if (c != '0') sawNonzeroDigit = true;
        if (sawNonzeroDigit) digits--;
      }
    }
    if (!hasDecimalPoint) {
      // A lone zero was not counted by the loop but is one of the digits: %#g of 0 gives 0.00000.
      if (num.size() == 2 && num[1] == '0') digits--;
      num += '.';
    }
    while (digits > 0) {
      num += '0';
      digits--;
    }
    num += tail;
  }
  if (f.plus || num[0] != '+') {
    // Zero padding goes after the sign.
    if (f.zero && !f.minus && f.widPresent && f.wid > static_cast<int>(num.size())) {
      buf += num[0];
      writePadding(f.wid - static_cast<int>(num.size()));
      buf.append(num, 1, std::string::npos);
      return;
    }
    pad(num);
    return;
  }
  // The plus was put there by this method and nobody asked for it.
  pad(std::string_view(num).substr(1));
}

void FmtPrinter::printInteger(uint64_t v, bool isSigned, int32_t verb) {
  switch (verb) {
    case 'v':
    case 'd': fmtInteger(v, 10, isSigned, verb, kLower); return;
    case 'b': fmtInteger(v, 2, isSigned, verb, kLower); return;
    case 'o':
    case 'O': fmtInteger(v, 8, isSigned, verb, kLower); return;
    case 'x': fmtInteger(v, 16, isSigned, verb, kLower); return;
    case 'X': fmtInteger(v, 16, isSigned, verb, kUpper); return;
    case 'c': fmtC(v); return;
    case 'q': fmtQc(v); return;
    case 'U': fmtUnicode(v); return;
    default: badVerb(verb);
  }
}

// Verbs b, g, G, x and X default to the shortest exact form (-1); f, F, e and E to six places.
void FmtPrinter::printFloat(double v, int32_t verb) {
  switch (verb) {
    case 'v': fmtFloat(v, 'g', -1); return;
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X': fmtFloat(v, verb, -1); return;
    case 'f':
    case 'e':
    case 'E':
    case 'F': fmtFloat(v, verb, 6); return;
    default: badVerb(verb);
  }
}

void FmtPrinter::printString(std::string_view v, int32_t verb) {
  switch (verb) {
    case 'v':
      if (f.sharpV) fmtQ(v);
      else fmtS(v);
      return;
    case 's': fmtS(v); return;
    case 'x': fmtSbx(v, kLower); return;
    case 'X': fmtSbx(v, kUpper); return;
    case 'q': fmtQ(v); return;
    default: badVerb(verb);
  }
}

// Prints a bracketed list for v, d and the verbs not named here, and treats the bytes as a string
// for s, x, X and q. Flags such as the width apply to each element of a list.
void FmtPrinter::printBytes(std::string_view v, int32_t verb) {
  switch (verb) {
    case 'v':
    case 'd':
      if (f.sharpV) {
        buf += "[]byte{";
        for (size_t i = 0; i < v.size(); i++) {
          if (i > 0) buf += ", ";
          // The sharp flag gives each element its 0x, as in []byte{0x1, 0xff}; the flags are
          // restored so that it does not last.
          FmtFlags saved = f;
          f.sharp = true;
          fmtInteger(static_cast<unsigned char>(v[i]), 16, false, 'v', kLower);
          f = saved;
        }
        buf += '}';
        return;
      }
      buf += '[';
      for (size_t i = 0; i < v.size(); i++) {
        if (i > 0) buf += ' ';
        fmtInteger(static_cast<unsigned char>(v[i]), 10, false, verb, kLower);
      }
      buf += ']';
      return;
    case 's': fmtS(v); return;
    case 'x': fmtSbx(v, kLower); return;
    case 'X': fmtSbx(v, kUpper); return;
    case 'q': fmtQ(v); return;
    default:
      buf += '[';
      for (size_t i = 0; i < v.size(); i++) {
        if (i > 0) buf += ' ';
        // Each byte goes through printArg as a number of its own, so %o of 8 and 255 gives [10
        // 377] and an unknown verb is noted once per byte.
        FmtArg elem(static_cast<unsigned>(static_cast<unsigned char>(v[i])));
        printArg(elem, verb);
      }
      buf += ']';
  }
}

void FmtPrinter::printPointer(const void* p, int32_t verb) {
  auto u = reinterpret_cast<uintptr_t>(p);
  switch (verb) {
    case 'v':
      if (u == 0) {
        pad("<nil>");
        return;
      }
      [[fallthrough]];
    case 'p': {
      bool old = f.sharp;
      // A pointer has its 0x by default, so the sharp flag works the other way round and removes
      // it.
      f.sharp = !f.sharp;
      fmtInteger(u, 16, false, 'v', kLower);
      f.sharp = old;
      return;
    }
    case 'b':
    case 'o':
    case 'd':
    case 'x':
    case 'X': printInteger(u, false, verb); return;
    default: badVerb(verb);
  }
}

// Writes the note for a verb that does not suit the argument, such as %!z(int=5). The argument is
// taken from arg_, which printArg sets before it calls any print method.
void FmtPrinter::badVerb(int32_t verb) {
  // While this is set, printArg appends an error's text bare, without width or quoting.
  erroring_ = true;
  buf += "%!";
  writeRune(verb);
  buf += '(';
  if (arg_ && arg_->k != FmtArg::K::Nil) {
    const FmtArg* a = arg_;
    buf += typeString(*a);
    buf += '=';
    printArg(*a, 'v');
  } else {
    buf += "<nil>";
  }
  buf += ')';
  erroring_ = false;
}

void FmtPrinter::printArg(const FmtArg& arg, int32_t verb) {
  const FmtArg* saved = arg_;
  arg_ = &arg;
  // Puts arg_ back on every return. Calls nest, from badVerb and from printBytes with a local
  // element, and arg_ must not go on pointing at an inner argument.
  struct Restore {
    FmtPrinter* p;
    const FmtArg* a;
    ~Restore() { p->arg_ = a; }
  } restore{this, saved};

  if (arg.k == FmtArg::K::Nil) {
    if (verb == 'T' || verb == 'v') pad("<nil>");
    else badVerb(verb);
    return;
  }
  if (verb == 'T') {
    fmtS(typeString(arg));
    return;
  }
  // Handled before the kinds, as %p asks for an address: an error shows its own address, not its
  // text, and a kind without an address gets the bad-verb note.
  if (verb == 'p') {
    switch (arg.k) {
      case FmtArg::K::Ptr: printPointer(arg.p, 'p'); return;
      case FmtArg::K::Err: printPointer(arg.e, 'p'); return;
      case FmtArg::K::Ext: {
        const void* at;
        if (arg.ext->address && arg.ext->address(arg, at)) {
          printPointer(at, 'p');
          return;
        }
        break;
      }
      default: break;
    }
    badVerb(verb);
    return;
  }
  switch (arg.k) {
    case FmtArg::K::Bool:
      if (verb == 't' || verb == 'v') fmtBoolean(arg.b);
      else badVerb(verb);
      return;
    case FmtArg::K::Float: printFloat(arg.d, verb); return;
    case FmtArg::K::Int:
    case FmtArg::K::Rune: printInteger(static_cast<uint64_t>(arg.i), true, verb); return;
    case FmtArg::K::Uint: printInteger(arg.u, false, verb); return;
    case FmtArg::K::Str: printString(arg.s, verb); return;
    case FmtArg::K::Bytes: printBytes(arg.s, verb); return;
    case FmtArg::K::Ext: arg.ext->print(*this, arg, verb); return;
    case FmtArg::K::Err: {
      std::string text = arg.e ? arg.e->Text() : "<nil>";
      if (erroring_) {
        buf += text;
        return;
      }
      if (verb == 'v' || verb == 's' || verb == 'w' || verb == 'q' || verb == 'x' || verb == 'X') {
        // printString has no w, so an error under %w prints as under %v. With any other kind of
        // argument w is left to the bad-verb note, unless an Ext prints it.
        printString(text, verb == 'w' ? 'v' : verb);
        return;
      }
      badVerb(verb);
      return;
    }
    case FmtArg::K::Ptr: printPointer(arg.p, verb); return;
    case FmtArg::K::Nil: return;
  }
}

// Parses a decimal number at s[i..end); stops (refusing) past kMaxNum.
static bool parsenum(std::string_view s, size_t& i, size_t end, int& num) {
  num = 0;
  bool isnum = false;
  size_t j = i;
  for (; j < end && s[j] >= '0' && s[j] <= '9'; j++) {
    // The test comes before each further digit, so num stays at or below 10000009 and cannot
    // overflow. Setting i to end makes doPrintf finish with the NOVERB note.
    if (tooLarge(num)) {
      i = end;
      num = 0;
      return false;
    }
    num = num * 10 + (s[j] - '0');
    isnum = true;
  }
  i = j;
  return isnum;
}

// An explicit argument index [n] at format[i], one-based in the text.
int FmtPrinter::argNumber(int argNum, std::string_view format, size_t& i, int numArgs, bool& found) {
  // Gives the zero-based index to use and moves i past the brackets; without brackets argNum comes
  // back unchanged. found also becomes true for a well-formed number out of range, but goodArgNum_
  // is then false and the directive ends as BADINDEX: %[3]d with two arguments prints
  // %!d(BADINDEX).
  found = false;
  if (i >= format.size() || format[i] != '[') return argNum;
  reordered_ = true;
  std::string_view rest = format.substr(i);
  int index = 0;
  // With no closing bracket only the opening one is skipped, and parsing goes on behind it.
  size_t wid = 1;
  bool ok = false;
  if (rest.size() >= 3) {
    for (size_t j = 1; j < rest.size(); j++) {
      if (rest[j] == ']') {
        size_t k = 1;
        int n;
        bool isnum = parsenum(rest, k, j, n);
        wid = j + 1;
        if (isnum && k == j) {
          index = n - 1;
          ok = true;
        }
        break;
      }
    }
  }
  i += wid;
  if (ok && index >= 0 && index < numArgs) {
    found = true;
    return index;
  }
  goodArgNum_ = false;
  found = ok;
  return argNum;
}

// Takes the argument of a * width or precision. An argument of the wrong kind or too large is
// still used up, so the verb goes on to the next one; when none is left argNum stays.
bool FmtPrinter::intFromArg(std::span<const FmtArg> a, int& argNum, int& num) {
  num = 0;
  if (argNum >= static_cast<int>(a.size())) return false;
  const FmtArg& x = a[static_cast<size_t>(argNum)];
  argNum++;
  bool isInt = false;
  switch (x.k) {
    case FmtArg::K::Int:
    case FmtArg::K::Rune:
      if (!tooLarge(x.i)) {
        num = static_cast<int>(x.i);
        isInt = true;
      }
      break;
    case FmtArg::K::Uint:
      if (x.u <= static_cast<uint64_t>(kMaxNum)) {
        num = static_cast<int>(x.u);
        isInt = true;
      }
      break;
    case FmtArg::K::Ext: {
      int64_t i;
      if (x.ext->integer && x.ext->integer(x, i) && !tooLarge(i)) {
        num = static_cast<int>(i);
        isInt = true;
      }
      break;
    }
    default: break;
  }
  return isInt;
}

// Reads each directive in a fixed order: flags, index, width, precision, index, verb. afterIndex
// tells that an index was just read and not yet used by a *; it then belongs to the verb, and
// digits or a point after it are an error, as in %[3]4d.
void FmtPrinter::doPrintf(std::string_view format, std::span<const FmtArg> a) {
  size_t end = format.size();
  int argNum = 0;
  int numArgs = static_cast<int>(a.size());
  bool afterIndex = false;
  reordered_ = false;
  size_t i = 0;
  while (i < end) {
    goodArgNum_ = true;
    size_t lasti = i;
    while (i < end && format[i] != '%') i++;
    if (i > lasti) buf.append(format.substr(lasti, i - lasti));
    if (i >= end) break;
    i++;  // the %
    f = FmtFlags{};
    for (; i < end; i++) {
      char c = format[i];
      if (c == '#') f.sharp = true;
      else if (c == '0') f.zero = !f.minus;
      else if (c == '+') f.plus = true;
      else if (c == '-') {
        // Minus wins over zero in either order: a later 0 is dropped by the test above, an earlier
        // one here.
        f.minus = true;
        f.zero = false;
      } else if (c == ' ') f.space = true;
      else break;
    }
    argNum = argNumber(argNum, format, i, numArgs, afterIndex);
    // Width.
    if (i < end && format[i] == '*') {
      i++;
      f.widPresent = intFromArg(a, argNum, f.wid);
      if (!f.widPresent) buf += "%!(BADWIDTH)";
      // A negative width means left alignment: %*d with -5 and 42 gives 42 and three blanks.
      if (f.wid < 0) {
        f.wid = -f.wid;
        f.minus = true;
        f.zero = false;
      }
      // The index went to the *, so another may follow for the precision or the verb.
      afterIndex = false;
    } else {
      f.widPresent = parsenum(format, i, end, f.wid);
      if (afterIndex && f.widPresent) goodArgNum_ = false;
    }
    // Precision.
    if (i + 1 < end && format[i] == '.') {
      i++;
      if (afterIndex) goodArgNum_ = false;
      argNum = argNumber(argNum, format, i, numArgs, afterIndex);
      if (i < end && format[i] == '*') {
        i++;
        f.precPresent = intFromArg(a, argNum, f.prec);
        // A negative precision counts as none given, and the BADPREC note is written.
        if (f.prec < 0) {
          f.prec = 0;
          f.precPresent = false;
        }
        if (!f.precPresent) buf += "%!(BADPREC)";
        afterIndex = false;
      } else {
        f.precPresent = parsenum(format, i, end, f.prec);
        // A point without digits means precision 0, as in %.f.
        if (!f.precPresent) {
          f.prec = 0;
          f.precPresent = true;
        }
      }
    }
    if (!afterIndex) argNum = argNumber(argNum, format, i, numArgs, afterIndex);
    if (i >= end) {
      buf += "%!(NOVERB)";
      break;
    }
    int32_t verb = static_cast<unsigned char>(format[i]);
    int size = 1;
    if (verb >= 0x80) size = decodeRune(format.substr(i), verb);
    i += static_cast<size_t>(size);

    if (verb == '%') {
      buf += '%';
    } else if (!goodArgNum_) {
      buf += "%!";
      writeRune(verb);
      buf += "(BADINDEX)";
    } else if (argNum >= numArgs) {
      buf += "%!";
      writeRune(verb);
      buf += "(MISSING)";
    } else {
      const FmtArg& arg = a[static_cast<size_t>(argNum)];
      // Only the first non-null error given to %w is kept; later ones are just printed.
      if (verb == 'w' && wrapped && arg.k == FmtArg::K::Err && !*wrapped) *wrapped = arg.e;
      // Under v these two flags ask for another form of the whole value. Left in place they would
      // act on the numbers in it, and %+v of 5 would print +5.
      if (verb == 'v' || verb == 'w') {
        f.sharpV = f.sharp;
        f.sharp = false;
        f.plusV = f.plus;
        f.plus = false;
      }
      printArg(arg, verb);
      // After an explicit index the count goes on from there: a plain %d after %[2]d takes the
      // third argument.
      argNum++;
    }
  }
  // Leftover arguments are reported only when no index was used, since indexes may skip some on
  // purpose: %d with 1 and 2 gives 1%!(EXTRA int=2). The flags are cleared first so that the last
  // directive does not shape the note.
  if (!reordered_ && argNum < numArgs) {
    f = FmtFlags{};
    buf += "%!(EXTRA ";
    for (int j = argNum; j < numArgs; j++) {
      if (j > argNum) buf += ", ";
      const FmtArg& arg = a[static_cast<size_t>(j)];
      if (arg.k == FmtArg::K::Nil) {
        buf += "<nil>";
      } else {
        buf += typeString(arg);
        buf += '=';
        printArg(arg, 'v');
      }
    }
    buf += ')';
  }
}

std::string Sprintfv(std::string_view f, std::initializer_list<FmtArg> args) {
  return SprintfArgs(f, std::span<const FmtArg>(args.begin(), args.size()));
}

std::string SprintfArgs(std::string_view f, std::span<const FmtArg> args) {
  FmtPrinter p;
  p.doPrintf(f, args);
  // buf is a member, so a plain return would copy it.
  return std::move(p.buf);
}

Error* Errorfv(std::string_view f, std::initializer_list<FmtArg> args) {
  Error* wrapped = nullptr;
  FmtPrinter p;
  p.wrapped = &wrapped;
  p.doPrintf(f, std::span<const FmtArg>(args.begin(), args.size()));
  // The printer's buffer ends with this call; PlainError keeps the message in collector memory.
  // Without a %w error wrapped stays null, and so does Unwrapped().
  return new errors::PlainError(p.buf, wrapped);
}

}  // namespace qk::vm
