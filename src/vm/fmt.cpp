/*
 * Formats text from a printf-style string and typed arguments, following the conventions of Go's
 * fmt package. Sprintfv and Errorfv both run format, which parses each directive into a Spec and
 * passes the next argument to fmtArg; that chooses a formatter by argument kind and verb, and the
 * result is padded to the width. Runtime values holding numbers are rewrapped as plain arguments
 * and sent through fmtArg again. A mistake in the format raises nothing: it leaves a %! marker in
 * the output and formatting goes on where it can.
 */
#include "vm/fmt.h"

#include <cstdio>
#include <cstring>

#include "vm/float_format.h"
#include "vm/utf8.h"

namespace qk::vm {
namespace {

// Width and prec are -1 when not given, which differs from 0: a precision of 0 prints the integer
// 0 as no digits.
struct Spec {
  bool minus = false, plus = false, sharp = false, zero = false, space = false;
  int width = -1;
  int prec = -1;
};

// Width counts runes, not bytes, and never truncates. Left alignment wins over zero fill, and
// zeros are used only for numeric bodies; the rest get spaces.
void pad(std::string& out, const std::string& body, const Spec& sp, bool numeric) {
  int64_t len = runeCount(body);
  if (sp.width < 0 || len >= sp.width) {
    out += body;
    return;
  }
  size_t fill = static_cast<size_t>(sp.width - len);
  if (sp.minus) {
    out += body;
    out.append(fill, ' ');
  } else if (sp.zero && numeric) {
    // Zeros go after a sign.
    size_t start = 0;
    // The sign is written before the fill, so -5 at width 5 gives -0005 and not 000-5.
    if (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) {
      out += body[0];
      start = 1;
    }
    out.append(fill, '0');
    out.append(body, start, std::string::npos);
  } else {
    out.append(fill, ' ');
    out += body;
  }
}

std::string uintDigits(uint64_t u, int base, bool upper) {
  const char* dig = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  if (u == 0) return "0";
  std::string s;
  while (u) {
    s += dig[u % static_cast<unsigned>(base)];
    u /= static_cast<unsigned>(base);
  }
  return std::string(s.rbegin(), s.rend());
}

void fmtInteger(std::string& out, bool neg, uint64_t mag, char verb, const Spec& sp) {
  std::string body;
  int base = 10;
  bool upper = false;
  switch (verb) {
    case 'x': base = 16; break;
    case 'X': base = 16; upper = true; break;
    case 'o': case 'O': base = 8; break;
    case 'b': base = 2; break;
    default: break;
  }
  std::string digits = uintDigits(mag, base, upper);
  // For integers the precision is a minimum digit count: 7 with %.3d gives 007.
  if (sp.prec >= 0) {
    if (sp.prec == 0 && mag == 0) digits.clear();
    while (static_cast<int>(digits.size()) < sp.prec) digits.insert(digits.begin(), '0');
  }
  std::string prefix;
  if (verb == 'O') prefix = "0o";
  if (sp.sharp) {
    if (verb == 'x') prefix = "0x";
    if (verb == 'X') prefix = "0X";
    // Octal gets its leading 0 only if the digits lack one: 8 gives 010, and a precision of 3
    // already yields 010 and adds nothing.
    if (verb == 'o' && (digits.empty() || digits[0] != '0')) prefix = "0";
    if (verb == 'b') prefix = "0b";
  }
  if (neg) body = "-";
  else if (sp.plus) body = "+";
  else if (sp.space) body = " ";
  body += prefix + digits;
  Spec s2 = sp;
  // An explicit precision turns zero fill off: 5 with %08.3d gives five spaces and then 005.
  if (sp.prec >= 0) s2.zero = false;
  pad(out, body, s2, true);
}

void fmtFloat(std::string& out, double d, char verb, const Spec& sp) {
  char f = verb == 'v' ? 'g' : verb;
  int prec = sp.prec;
  if (prec < 0 && (f == 'e' || f == 'E' || f == 'f' || f == 'F')) prec = 6;
  std::string body = goFormatFloat(d, f, prec);
  if (sp.sharp && body.find('.') == std::string::npos && body.find_first_of("IN") == std::string::npos) {
    size_t e = body.find_first_of("eE");
    if (e == std::string::npos) body += '.';
    else body.insert(e, ".");
  }
  if (body[0] == '+') {  // +Inf
    if (!sp.plus) body.erase(0, 1);
  } else if (body[0] != '-') {
    if (sp.plus) body.insert(body.begin(), '+');
    else if (sp.space) body.insert(body.begin(), ' ');
  }
  // Infinities and NaN are padded with spaces even under the zero flag, so positive infinity with
  // %06f is three spaces and Inf.
  bool numeric = body.find_first_of("IN") == std::string::npos;
  pad(out, body, sp, numeric);
}

void fmtString(std::string& out, std::string_view s, char verb, const Spec& sp) {
  // The cut comes before the verb is applied, so %.2x of abc prints 6162, the hex of ab.
  if (sp.prec >= 0) {
    // Precision counts runes.
    size_t i = 0;
    int n = 0;
    while (i < s.size() && n < sp.prec) {
      int32_t r;
      // At least one byte is consumed per round, so the loop advances whatever length decodeRune
      // returns.
      i += static_cast<size_t>(std::max(1, decodeRune(s.substr(i), r)));
      n++;
    }
    s = s.substr(0, i);
  }
  switch (verb) {
    case 'q': {
      pad(out, quoted(s), sp, false);
      return;
    }
    case 'x':
    case 'X': {
      std::string body;
      const char* dig = verb == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
      for (size_t i = 0; i < s.size(); i++) {
        if (sp.space && i > 0) body += ' ';
        // With the space flag each byte gets its own prefix, without it only the first does: hi
        // gives 0x68 0x69 or 0x6869.
        if (sp.sharp && (sp.space || i == 0)) body += verb == 'X' ? "0X" : "0x";
        // Made unsigned so that a byte of 0x80 or more can't yield a negative index.
        auto c = static_cast<unsigned char>(s[i]);
        body += dig[c >> 4];
        body += dig[c & 15];
      }
      pad(out, body, sp, false);
      return;
    }
    default:
      pad(out, std::string(s), sp, false);
  }
}

void fmtPointer(std::string& out, const void* p, const Spec& sp) {
  std::string body = "0x" + uintDigits(reinterpret_cast<uintptr_t>(p), 16, false);
  pad(out, body, sp, false);
}

std::string argTypeName(const FmtArg& a) {
  switch (a.k) {
    case FmtArg::K::Int: return "int";
    case FmtArg::K::Uint: return "uint";
    case FmtArg::K::Float: return "float64";
    case FmtArg::K::Str: return "string";
    case FmtArg::K::Bool: return "bool";
    case FmtArg::K::Ptr: return "unsafe.Pointer";
    case FmtArg::K::Err: return "*errors.errorString";
    case FmtArg::K::Val: return goTypeName(a.v);
  }
  return "?";
}

// Shows the argument's type and value without the directive's width or flags: %d given the string
// hi prints %!d(string=hi).
void badVerb(std::string& out, char verb, const FmtArg& a) {
  out += "%!";
  out += verb;
  out += '(';
  out += argTypeName(a);
  out += '=';
  Spec none;
  switch (a.k) {
    case FmtArg::K::Int: fmtInteger(out, a.i < 0, a.i < 0 ? 0 - static_cast<uint64_t>(a.i) : static_cast<uint64_t>(a.i), 'd', none); break;
    case FmtArg::K::Uint: fmtInteger(out, false, a.u, 'd', none); break;
    case FmtArg::K::Float: fmtFloat(out, a.d, 'g', none); break;
    case FmtArg::K::Str: out += a.s; break;
    case FmtArg::K::Bool: out += a.b ? "true" : "false"; break;
    case FmtArg::K::Ptr: fmtPointer(out, a.p, none); break;
    case FmtArg::K::Err: out += a.e ? a.e->Text() : "<nil>"; break;
    case FmtArg::K::Val: out += a.v.isAbsent() ? "<nil>" : a.v.String(); break;
  }
  out += ')';
}

// The verbs T and p are settled before the switch on kind, as they ask for the type or address
// rather than the value.
void fmtArg(std::string& out, const FmtArg& a, char verb, const Spec& sp) {
  if (verb == 'T') {
    pad(out, argTypeName(a), sp, false);
    return;
  }
  if (verb == 'p') {
    switch (a.k) {
      case FmtArg::K::Ptr: fmtPointer(out, a.p, sp); return;
      case FmtArg::K::Err: fmtPointer(out, a.e, sp); return;
      case FmtArg::K::Val:
        if (a.v.isObj() || a.v.isAbsent()) {
          fmtPointer(out, a.v.asObject(), sp);
          return;
        }
        break;
      default: break;
    }
    badVerb(out, verb, a);
    return;
  }
  switch (a.k) {
    case FmtArg::K::Int:
    case FmtArg::K::Uint: {
      bool neg = a.k == FmtArg::K::Int && a.i < 0;
      // Negation is done in unsigned arithmetic, because the smallest int64 has no positive
      // counterpart and negating it as signed would overflow.
      uint64_t mag = a.k == FmtArg::K::Uint ? a.u : (neg ? 0 - static_cast<uint64_t>(a.i) : static_cast<uint64_t>(a.i));
      switch (verb) {
        case 'v': case 'd': case 'x': case 'X': case 'o': case 'O': case 'b':
          fmtInteger(out, neg, mag, verb, sp);
          return;
        case 'c': {
          std::string s;
          appendRune(s, static_cast<int32_t>(a.i));
          pad(out, s, sp, false);
          return;
        }
        case 'q': {
          std::string s = "'";
          int32_t r = static_cast<int32_t>(a.i);
          // Inside single quotes only the single quote needs a backslash, so both quote characters
          // are handled here; other runes borrow the escapes of quoted, minus its outer quotes.
          if (r == '\'') s += "\\'";
          else if (r == '"') s += '"';
          else {
            std::string tmp;
            appendRune(tmp, r);
            std::string q = quoted(tmp);
            s += q.substr(1, q.size() - 2);
          }
          s += "'";
          pad(out, s, sp, false);
          return;
        }
        case 'U': {
          // Pads to at least four hex digits: 65 gives U+41, then U+0041.
          std::string s = "U+" + uintDigits(mag, 16, true);
          while (s.size() < 6) s.insert(2, "0");
          pad(out, s, sp, false);
          return;
        }
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
          break;
        default:
          break;
      }
      badVerb(out, verb, a);
      return;
    }
    case FmtArg::K::Float:
      switch (verb) {
        case 'v': case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
          fmtFloat(out, a.d, verb, sp);
          return;
        default:
          badVerb(out, verb, a);
          return;
      }
    case FmtArg::K::Bool:
      if (verb == 'v' || verb == 't') {
        pad(out, a.b ? "true" : "false", sp, false);
        return;
      }
      badVerb(out, verb, a);
      return;
    case FmtArg::K::Str:
      if (verb == 'v' || verb == 's' || verb == 'q' || verb == 'x' || verb == 'X') {
        fmtString(out, a.s, verb, sp);
        return;
      }
      badVerb(out, verb, a);
      return;
    case FmtArg::K::Err: {
      std::string text = a.e ? a.e->Text() : "<nil>";
      if (verb == 'v' || verb == 's' || verb == 'w' || verb == 'q' || verb == 'x' || verb == 'X') {
        fmtString(out, text, verb == 'w' ? 'v' : verb, sp);
        return;
      }
      badVerb(out, verb, a);
      return;
    }
    case FmtArg::K::Val: {
      Value v = a.v;
      // Tested first, so an absent value prints as nil under any verb that gets this far.
      if (v.isAbsent()) {
        pad(out, "<nil>", sp, false);
        return;
      }
      // Numbers follow the numeric verbs through a second call, which can't recurse further
      // because its argument is a plain kind. For s and q they fall through to the value's own
      // text.
      if (v.isInt() && verb != 's' && verb != 'q') {
        FmtArg ia(static_cast<long long>(v.asInt()));
        fmtArg(out, ia, verb, sp);
        return;
      }
      // A char acts as a number only for c, d and U; with x, say, the hex is of its text.
      if (v.isChar() && (verb == 'c' || verb == 'd' || verb == 'U')) {
        FmtArg ia(static_cast<long long>(v.asChar()));
        fmtArg(out, ia, verb, sp);
        return;
      }
      if (v.isAnyFloat() && verb != 's' && verb != 'q') {
        FmtArg fa(v.asFloat());
        fmtArg(out, fa, verb, sp);
        return;
      }
      if (verb == 'v' || verb == 's' || verb == 'q' || verb == 'w' || verb == 'x' || verb == 'X') {
        fmtString(out, v.String(), verb == 'w' ? 'v' : verb, sp);
        return;
      }
      badVerb(out, verb, a);
      return;
    }
    case FmtArg::K::Ptr:
      if (verb == 'v') {
        fmtPointer(out, a.p, sp);
        return;
      }
      badVerb(out, verb, a);
      return;
  }
}

std::string format(std::string_view f, std::initializer_list<FmtArg> args, Error** wrapped) {
  std::string out;
  const FmtArg* argv = args.begin();
  size_t argc = args.size();
  size_t ai = 0;
  size_t i = 0;
  while (i < f.size()) {
    char c = f[i];
    if (c != '%') {
      out += c;
      i++;
      continue;
    }
    i++;
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    Spec sp;
    for (; i < f.size(); i++) {
      char fl = f[i];
      // Clearing zero here and testing minus when a 0 is read makes left alignment win in either
      // order.
      if (fl == '-') { sp.minus = true; sp.zero = false; }
      else if (fl == '+') sp.plus = true;
      else if (fl == '#') sp.sharp = true;
      else if (fl == '0') sp.zero = !sp.minus;
      else if (fl == ' ') sp.space = true;
      else break;
    }
    // Leaves dst alone when there is neither a star nor a digit. A star takes an argument ahead of
    // the one being formatted, so %*d with 5 and 42 prints 42 after three spaces. An unsuitable
    // argument is used up as well.
    auto readNum = [&](int& dst) {
      if (i < f.size() && f[i] == '*') {
        i++;
        if (ai < argc && (argv[ai].k == FmtArg::K::Int || argv[ai].k == FmtArg::K::Uint)) {
          dst = static_cast<int>(argv[ai].i);
          ai++;
        } else {
          out += "%!(BADWIDTH)";
          ai++;
        }
        return;
      }
      int n = -1;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        n = (n < 0 ? 0 : n * 10) + (f[i] - '0');
        // The cap keeps the next multiplication within int: at most 1000000 * 10 + 9.
        if (n > 1000000) n = 1000000;
        i++;
      }
      if (n >= 0) dst = n;
    };
    readNum(sp.width);
    // Only a star can give a negative width; -5 means left-aligned at width 5, while -1 stays the
    // mark for no width.
    if (sp.width < 0 && sp.width != -1) {
      sp.minus = true;
      sp.width = -sp.width;
    }
    if (i < f.size() && f[i] == '.') {
      i++;
      // A point with no number after it means precision 0; a negative one from a star means none
      // was given.
      sp.prec = 0;
      readNum(sp.prec);
      if (sp.prec < 0) sp.prec = -1;
    }
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = f[i++];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (ai >= argc) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FmtArg& a = argv[ai++];
    // The first non-null error under w is kept as the cause; later ones are only printed.
    if (verb == 'w' && wrapped && a.k == FmtArg::K::Err && !*wrapped) *wrapped = a.e;
    fmtArg(out, a, verb, sp);
  }
  // Arguments left over are listed after the text: the format x with the int 7 gives x%!(EXTRA
  // int=7).
  if (ai < argc) {
    out += "%!(EXTRA ";
    for (size_t j = ai; j < argc; j++) {
      if (j > ai) out += ", ";
      out += argTypeName(argv[j]);
      out += '=';
      fmtArg(out, argv[j], 'v', Spec{});
    }
    out += ')';
  }
  return out;
}

}  // namespace

std::string Sprintfv(std::string_view f, std::initializer_list<FmtArg> args) { return format(f, args, nullptr); }

// The cause is null when no w directive met an error, and the message holds the wrapped error's
// text either way.
Error* Errorfv(std::string_view f, std::initializer_list<FmtArg> args) {
  Error* wrapped = nullptr;
  std::string text = format(f, args, &wrapped);
  return new errors::PlainError(text, wrapped);
}

}  // namespace qk::vm
