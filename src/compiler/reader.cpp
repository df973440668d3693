// The reader core: input and positions, tokens, atoms (symbols, keywords,
// numbers, strings, regular-expression text, characters), line comments and
// the dispatch of Read. The reader macros are in reader_macros.cpp and
// syntax-quote in syntax_quote.cpp.
#include "compiler/reader.h"

#include <unicode/uchar.h>

#include <atomic>

#include "compiler/namespace_env.h"
#include "compiler/number_literal.h"
#include "compiler/special_names.h"
#include "base/fmt.h"
#include "vm/data/coll/list.h"
#include "vm/data/regex.h"
#include "vm/data/string.h"
#include "base/thread.h"
#include "base/utf8.h"
#include "vm/engine/error_recovery.h"

namespace qk::compiler {

namespace {
// Stack the reader leaves unused beyond the thread's own guard.
constexpr uintptr_t kReaderStackReserve = 128 * 1024;
}  // namespace

using vm::Errorf;
using vm::Result;
using vm::Sprintf;
using vm::Value;

// ---- Character classes. ----

bool isWhitespace(int32_t c) {
  if (c == ',') return true;
  if (c <= 0xFF) {
    return c == '\t' || c == '\n' || c == 0x0B || c == 0x0C || c == '\r' || c == ' ' || c == 0x85 || c == 0xA0;
  }
  return u_isUWhiteSpace(c);
}

bool isDigit(int32_t c) {
  if (c <= 0xFF) return c >= '0' && c <= '9';
  return u_charType(c) == U_DECIMAL_DIGIT_NUMBER;
}

bool isMacro(int32_t c) { return macroFn(c) != nullptr; }

bool isTerminatingMacro(int32_t c) { return c != '#' && c != '\'' && c != '%' && isMacro(c); }

static bool isTerminator(int32_t c) { return isWhitespace(c) || isTerminatingMacro(c); }

// ---- The reader-conditional switch. ----

namespace {
std::atomic<bool> matchCljConditional{false};
}
void setReadClj(bool on) { matchCljConditional.store(on, std::memory_order_relaxed); }
bool readClj() { return matchCljConditional.load(std::memory_order_relaxed); }

// ---- Input and positions. ----

LispReader::LispReader(std::string_view text, std::string_view name, bool tok)
    : inputName(vm::gcStrdup(name)), tokenizing(tok), text_(text) {
  readerInit();
}

bool LispReader::next(int32_t& c) {
  if (off_ >= text_.size()) {
    lastWidth_ = 0;
    return false;
  }
  auto b = static_cast<unsigned char>(text_[off_]);
  int w = 1;
  if (b < 0x80) {
    c = b;
  } else {
    w = vm::decodeRune(std::string_view(text_).substr(off_), c);
  }
  off_ += static_cast<size_t>(w);
  lastWidth_ = static_cast<size_t>(w);
  if (c == '\n') {
    line++;
    lastCol = column;
    column = 0;
  } else {
    column++;
  }
  pos++;
  lastRune = c;
  return true;
}

bool LispReader::unread() {
  if (lastWidth_ == 0) return false;
  off_ -= lastWidth_;
  lastWidth_ = 0;
  pos--;
  if (lastRune == '\n') {
    line--;
    column = lastCol;
  } else {
    column--;
  }
  return true;
}

Error* LispReader::eatWhitespace(int32_t& c) {
  for (;;) {
    if (!next(c)) return eofError();
    if (!isWhitespace(c)) return nullptr;
  }
}

ReaderError* LispReader::error(std::string_view message) {
  return new ReaderError(inputName, message, pos, line, column);
}

// A nested read's own error passes up unchanged, so a failure deep inside
// collections is reported once, with its own message and position, instead
// of growing an "unexpected error" layer per level.
ReaderError* LispReader::wrapped(Error* inner) {
  if (const ReaderError* re = asReaderError(inner)) return const_cast<ReaderError*>(re);
  return withCause("unexpected error", inner);
}

static ReaderError* overLimit(Error* e) {
  const ReaderError* re = asReaderError(e);
  return re && re->overLimit ? const_cast<ReaderError*>(re) : nullptr;
}

ReaderError* LispReader::withCause(std::string_view message, Error* inner) {
  if (ReaderError* over = overLimit(inner)) return over;
  // A nested error that already names its context is not wrapped again.
  if (const ReaderError* re = asReaderError(inner); re && asReaderError(re->cause))
    return const_cast<ReaderError*>(re);
  auto* e = error(message);
  e->cause = inner;
  return e;
}

ReaderError* LispReader::replacing(std::string_view message, Error* inner) {
  if (ReaderError* over = overLimit(inner)) return over;
  return error(message);
}

ReaderError* LispReader::unreadError() {
  auto* e = error("unexpected error");
  e->cause = errors::New("invalid use of unread");
  return e;
}

std::string_view LispReader::readToken(int32_t first) {
  // The token is the input's bytes from its first code point on, unless an
  // invalid byte (read as U+FFFD) makes the decoded text differ.
  int firstWidth = first < 0x80 ? 1 : first < 0x800 ? 2 : first < 0x10000 ? 3 : 4;
  bool exact = first != vm::kRuneError && off_ >= static_cast<size_t>(firstWidth);
  size_t start = off_ - (exact ? static_cast<size_t>(firstWidth) : 0);
  if (!exact) {
    tokBuf_.clear();
    vm::appendRune(tokBuf_, first);
  }
  int32_t c;
  while (next(c)) {
    if (isTerminator(c)) {
      unread();
      break;
    }
    if (c == vm::kRuneError && lastWidth_ == 1 && exact) {
      // Switch to building the decoded text.
      tokBuf_.assign(text_, start, off_ - 1 - start);
      exact = false;
    }
    if (!exact) vm::appendRune(tokBuf_, c);
  }
  if (exact) return std::string_view(text_).substr(start, off_ - start);
  return tokBuf_;
}

// ---- Tokens. ----

void LispReader::openToken() {
  if (!tokenizing) return;
  if (!Tokens.empty() && Tokens.back().End == -1) {
    Tokens.back().Start = pos - 1;
    return;
  }
  Tokens.push_back(Token{pos - 1, -1, TokenString});
}

void LispReader::closeToken(TokenKind k) {
  if (!tokenizing || Tokens.empty() || Tokens.back().End != -1) return;
  Tokens.back().End = pos;
  Tokens.back().Kind = k;
}

void LispReader::discardToken() {
  if (tokenizing && !Tokens.empty()) Tokens.pop_back();
}

void LispReader::addToken(TokenKind k) {
  openToken();
  closeToken(k);
}

// ---- Read. ----

Result LispReader::Read() {
  // A splice request that no collection took belongs to the form before.
  splicing = false;
  formStarted_ = false;
  syntaxQuoteBudget = kSyntaxQuoteBudget;
  Result r(vm::NIL, nullptr);
  try {
    r = read();
  } catch (...) {
    // A host fault in the work done on what was read (hashing or comparing
    // a deeply nested key, a refused allocation) ends this read, not the
    // caller.
    Error* fault = vm::errorFromCurrentException();
    std::string text = fault->Text();
    ReaderError* e = error(text.starts_with("stack overflow") ? std::string_view("form nested too deeply") : text);
    e->overLimit = true;
    return e;
  }
  if (r.err && formStarted_ && isErrorEOF(r.err)) {
    return error(Sprintf("unexpected end of input in the form starting at line %d, column %d", formLine_ + 1,
                         formColumn_ + 1));
  }
  return r;
}

Result LispReader::ReadForm() {
  for (;;) {
    Result r = Read();
    if (r.err || !r.val.is<vm::Void>()) return r;
  }
}

Result LispReader::readTarget() {
  for (;;) {
    Result r = read();
    if (r.err || !r.val.is<vm::Void>()) return r;
  }
}

Result LispReader::read() {
  // Nesting is recursion: stop before the thread's stack runs out, keeping
  // room for the work done on a form after it is read (merging metadata
  // hashes its keys, which may be nested as deep as the reader went).
  if (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < vm::stackLimitAddress() + kReaderStackReserve)
      [[unlikely]] {
    ReaderError* e = error("form nested too deeply");
    e->overLimit = true;
    return e;
  }
  int32_t c;
  if (Error* e = eatWhitespace(c)) return wrapped(e);
  if (!formStarted_) {
    formStarted_ = true;
    formLine_ = line;
    formColumn_ = column > 0 ? column - 1 : 0;
  }
  openToken();
  if (isDigit(c)) return readNumber(c);
  if (ReaderFn fn = macroFn(c)) {
    closeToken(TokenPunctuation);
    Result res = fn(*this, c);
    // Only a reader conditional (behind #) hands a splice request on.
    if (c != '#') splicing = false;
    return res;
  }
  if (c == '+' || c == '-') {
    int32_t c2;
    if (next(c2)) {
      bool digit = isDigit(c2);
      if (!unread()) return unreadError();
      if (digit) return readNumber(c);
    }
  }
  return interpretToken(readToken(c));
}

// ---- Symbols and keywords. ----

Result LispReader::interpretToken(std::string_view token) {
  if (!token.empty() && token[0] == ':') {
    auto invalid = [&] { return Result(error(Sprintf("invalid token: %s", token))); };
    if (token.size() == 1) return invalid();
    std::string text;
    if (token.size() >= 2 && token[1] == ':') {
      std::string_view rest = token.substr(2);
      size_t slash = rest.find('/');
      if (slash == std::string_view::npos) {
        if (rest.find(':') != std::string_view::npos || !currentNSName(text)) return invalid();
        text += '/';
        text += rest;
      } else {
        std::string_view alias = rest.substr(0, slash), name = rest.substr(slash + 1);
        if (alias.empty() || name.empty() || name.find(':') != std::string_view::npos ||
            name.find('/') != std::string_view::npos)
          return invalid();
        std::string target;
        if (!resolveAliasName(alias, target))
          return error(Sprintf("invalid token: %s, namespace alias %s not found", token, alias));
        text = std::move(target);
        text += '/';
        text += name;
      }
    } else {
      text = token.substr(1);
    }
    if (text.find(':') != std::string::npos) return invalid();
    Value kw = vm::InternKeyword(text);
    closeToken(TokenKeyword);
    return kw;
  }
  if (token == "nil" || token == "true" || token == "false") {
    closeToken(TokenSpecial);
    return token == "nil" ? vm::NIL : Value::Bool(token == "true");
  }
  if (!token.empty() && token[0] == '%') {
    int64_t n = 1;
    bool parsed = true;
    if (token.size() > 1) parsed = parseDecimalInt64(token.substr(1), n);
    if (parsed && n >= 0 && n > maxPercent) maxPercent = n;
    if (token.size() == 1) return symbol("%1");
  }
  closeToken(tokenizing && isSpecialFormName(token) ? TokenSpecial : TokenSymbol);
  return symbol(token);
}

Value LispReader::symbol(std::string_view text) {
  auto it = symbols_.find(text);
  if (it != symbols_.end()) return it->second;
  vm::Symbol* sym = vm::NewSymbol(text);
  symbols_.emplace(sym->view(), sym);
  return sym;
}

// ---- Numbers. ----

Result LispReader::readNumber(int32_t first) {
  std::string_view t = readToken(first);
  Value v;
  std::string why;
  if (!parseNumberLiteral(t, v, why)) {
    if (!why.empty()) return error(why);
    return error(Sprintf("invalid number: %s", t));
  }
  closeToken(TokenNumber);
  return v;
}

// ---- Strings and regular-expression text. ----

static bool isHexDigit(int32_t c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Reads the `count` hexadecimal digits of a \u (4), \U (8) or \x (2) escape
// into v.
static Error* readHexEscape(LispReader& r, int32_t& v, char kind = 'u', int count = 4) {
  std::string digits;
  for (int i = 0; i < count; i++) {
    int32_t c;
    if (!r.next(c) || !isHexDigit(c)) return r.error(Sprintf("invalid escape sequence \\%c%s", kind, digits));
    vm::appendRune(digits, c);
  }
  int64_t n;
  if (!parseHexInt64(digits, n) || n > vm::kMaxRune)
    return r.error(Sprintf("invalid escape sequence \\%c%s", kind, digits));
  v = static_cast<int32_t>(n);
  return nullptr;
}

static Error* readUnicodeEscape(LispReader& r, std::string& out) {
  int32_t v;
  if (Error* e = readHexEscape(r, v)) return e;
  if (v >= 0xD800 && v <= 0xDBFF) {
    int32_t c;
    if (!r.next(c) || c != '\\' || !r.next(c) || c != 'u')
      return r.error(Sprintf("unpaired high surrogate \\u%04X", v));
    int32_t w;
    if (Error* e = readHexEscape(r, w)) return e;
    if (w < 0xDC00 || w > 0xDFFF) return r.error(Sprintf("invalid low surrogate \\u%04X", w));
    vm::appendRune(out, (v - 0xD800) * 1024 + (w - 0xDC00) + 0x10000);
    return nullptr;
  }
  if (v >= 0xDC00 && v <= 0xDFFF) return r.error(Sprintf("unpaired low surrogate \\u%04X", v));
  vm::appendRune(out, v);
  return nullptr;
}

Result readString(LispReader& r, int32_t) {
  r.discardToken();
  r.openToken();
  std::string buf;
  for (;;) {
    int32_t c;
    if (!r.next(c)) return r.eofError();
    if (c == '"') break;
    if (c != '\\') {
      vm::appendRune(buf, c);
      continue;
    }
    if (!r.next(c)) return r.eofError();
    switch (c) {
      case '"': buf += '"'; break;
      case '\\': buf += '\\'; break;
      case 'b': buf += '\b'; break;
      case 'f': buf += '\f'; break;
      case 'n': buf += '\n'; break;
      case 'r': buf += '\r'; break;
      case 't': buf += '\t'; break;
      case 'u':
        if (Error* e = readUnicodeEscape(r, buf)) return e;
        break;
      // The rest of what the printer writes: \a and \v, \xNN for a control
      // character, DEL or a byte that is no UTF-8 (taken as that very byte),
      // \UXXXXXXXX for a code point beyond U+FFFF.
      case 'a': buf += '\a'; break;
      case 'v': buf += '\v'; break;
      case 'x': {
        int32_t byte;
        if (Error* e = readHexEscape(r, byte, 'x', 2)) return e;
        buf += static_cast<char>(byte);
        break;
      }
      case 'U': {
        int32_t v;
        if (Error* e = readHexEscape(r, v, 'U', 8)) return e;
        if (v >= 0xD800 && v <= 0xDFFF) return r.error(Sprintf("invalid escape sequence \\U%08x", v));
        vm::appendRune(buf, v);
        break;
      }
      default: {
        std::string ch;
        vm::appendRune(ch, c);
        return r.error(Sprintf("unknown escape sequence \\%s", ch));
      }
    }
  }
  r.closeToken(TokenString);
  return Value(vm::NewString(buf));
}

Result readRegex(LispReader& r, int32_t) {
  r.discardToken();
  r.openToken();
  std::string buf;
  for (;;) {
    int32_t c;
    if (!r.next(c)) return r.error("unterminated regex")->Wrap(ErrEOF());
    if (c == '"') break;
    vm::appendRune(buf, c);
    if (c == '\\') {
      if (!r.next(c)) return r.error("unterminated regex escape")->Wrap(ErrEOF());
      vm::appendRune(buf, c);
    }
  }
  r.closeToken(TokenString);
  if (r.forData) {
    Result re = vm::NewRegex(buf);
    if (re.err) return r.error(re.err->Text());
    return re;
  }
  Value items[] = {specialSymbol(Sym::RePattern), vm::NewString(buf)};
  return Value(vm::NewList(items));
}

// ---- Characters. ----

Result readChar(LispReader& r, int32_t) {
  int32_t first;
  if (!r.next(first)) return r.eofError();
  std::string s(r.readToken(first));
  int32_t c;
  int w = vm::decodeRune(s, c);
  if (static_cast<size_t>(w) == s.size()) return Value::MakeChar(c);
  if (s == "space") return Value::MakeChar(' ');
  if (s == "tab") return Value::MakeChar('\t');
  if (s == "backspace") return Value::MakeChar('\b');
  if (s == "newline") return Value::MakeChar('\n');
  if (s == "formfeed") return Value::MakeChar('\f');
  if (s == "return") return Value::MakeChar('\r');
  // A prefix of digits: hexadecimal after u (at least four more characters),
  // octal after o (at most three more).
  auto prefixValue = [](std::string_view digits, int base, int64_t& out) {
    int64_t v = 0;
    size_t n = 0;
    for (char ch : digits) {
      int d = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : 99;
      if (d >= base) break;
      v = v * base + d;
      if (v > vm::kMaxRune) return false;  // no code point; and no overflow
      n++;
    }
    out = v;
    return n > 0;
  };
  int64_t v;
  if (s[0] == 'u' && vm::runeCount(s) >= 5 && prefixValue(std::string_view(s).substr(1), 16, v) &&
      (v < 0xD800 || v > 0xDFFF))
    return Value::MakeChar(static_cast<int32_t>(v));
  if (s[0] == 'o' && vm::runeCount(s) <= 4 && prefixValue(std::string_view(s).substr(1), 8, v) && v < 256)
    return Value::MakeChar(static_cast<int32_t>(v));
  return r.error(Sprintf("invalid char constant \\%s", s));
}

// ---- Line comments. ----

Result readLineComment(LispReader& r, int32_t) {
  int32_t c;
  while (r.next(c))
    if (c == '\n' || c == '\r') break;
  return vm::VOID;
}

// ---- One form of a string. ----

Result ReadString(std::string_view text) {
  LispReader r(text, "<read-string>");
  return r.ReadForm();
}

Result ReadData(std::string_view text) {
  LispReader r(text, "<read-string>");
  r.forData = true;
  return r.ReadForm();
}

}  // namespace qk::compiler

