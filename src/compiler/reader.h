// LispReader: turns source text into forms, one top-level form per Read.
//
// A hand-written recursive-descent reader over the code points of a UTF-8
// text (an invalid byte reads as U+FFFD), with a push-back of one code point.
// It keeps zero-based positions (code-point offset, line, column), registers
// the positions of the lists it builds in the form-position table, and, when
// tokenizing, records tokens for the REPL's syntax highlighter.
//
// End of input between forms is the clean end: Read fails with an error whose
// IsEOF holds. End of input after a form has begun is an ordinary read error
// naming where that form starts, so no unfinished form is taken for the end.
//
// A reader holds collector pointers (its input name), so it lives on the
// stack or in collector memory, and is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/compile_errors.h"
#include "vm/data/value.h"

namespace qk::compiler {

enum TokenKind : int {
  TokenString = 0,
  TokenNumber = 1,
  TokenKeyword = 2,
  TokenSymbol = 3,
  TokenChar = 4,
  TokenSpecial = 5,
  TokenComment = 6,
  TokenPunctuation = 7,
};

struct Token {
  int64_t Start;  // code-point offset of the first code point
  int64_t End;    // offset just past the last one; -1 while open
  TokenKind Kind;
};

class LispReader;
// A reader function: called after its dispatch character was consumed.
using ReaderFn = vm::Result (*)(LispReader& r, int32_t c);

class LispReader {
 public:
  LispReader(std::string_view text, std::string_view inputName, bool tokenizing = false);

  // Reads one form (the void value for a comment or a discarded form). On
  // failure the form is NIL and the error a ReaderError.
  vm::Result Read();
  // Reads the next form proper: comments and discarded forms before it are
  // passed over, so a text holding nothing else ends as an empty one does.
  vm::Result ReadForm();

  // Whether the whole text has been consumed.
  bool AtEnd() const { return off_ >= text_.size(); }
  std::string_view Text() const { return text_; }
  std::string_view InputName() const { return inputName; }

  // ---- State, in the order the reader's documentation gives it. ----
  const char* inputName;  // collector text
  int64_t pos = 0;        // code points consumed
  int64_t line = 0;       // zero-based line of the next code point
  int64_t column = 0;     // zero-based column of the next code point
  int64_t lastCol = 0;    // column before the last line feed
  int32_t lastRune = 0;
  int64_t maxPercent = 0;  // highest %N since the innermost #( began
  std::vector<Token> Tokens;
  bool tokenizing = false;
  bool splicing = false;  // the last form came from #?@
  // Reading data rather than code: set literals give sets, regular
  // expression literals patterns and metadata is attached to its target,
  // where code gets the calls (hash-set, re-pattern, with-meta) the compiler
  // evaluates.
  bool forData = false;
  // Elements of the collections being read, innermost last (one growable
  // stack instead of a buffer per collection).
  vm::GcVector<vm::Value> scratch;
  // Syntax-quote steps left for the form being read. A nested backquote
  // expands the expansion of the one inside it, so every level multiplies
  // the size: without a bound a dozen backquotes would exhaust memory.
  int64_t syntaxQuoteBudget = 0;

  // The symbol of this text. Symbols compare by text and carry nothing else,
  // so one object serves every occurrence in the input.
  vm::Value symbol(std::string_view text);

  // ---- Operations shared by the reader functions. ----
  // Next code point; false at the end of input (nothing changes then).
  bool next(int32_t& c);
  // Pushes the last code point back; false when there is none to push back.
  bool unread();
  // Skips whitespace and gives the first other code point (consumed); at
  // the end of input the error, wrapped.
  Error* eatWhitespace(int32_t& c);
  // Reads a token starting with first, the code point just consumed, up to
  // a terminator (pushed back) or the end of input. The view is valid until
  // the next readToken.
  std::string_view readToken(int32_t first);
  vm::Result interpretToken(std::string_view token);
  vm::Result readNumber(int32_t first);
  vm::Result read();  // a nested read: the form's own failures, unconverted
  // A nested read of what a prefix (quote, metadata, a tag, #_ ...) applies
  // to: comments and discarded forms before it are passed over.
  vm::Result readTarget();

  void openToken();
  void closeToken(TokenKind k);
  void discardToken();
  void addToken(TokenKind k);

  // A ReaderError at the current position.
  ReaderError* error(std::string_view message);
  // "unexpected error" caused by inner.
  ReaderError* wrapped(Error* inner);
  // The end of input, wrapped.
  ReaderError* eofError() { return wrapped(ErrEOF()); }
  // message caused by inner; and message without a cause, for a failure
  // whose cause is not kept. Both pass a too-deep failure on unchanged.
  ReaderError* withCause(std::string_view message, Error* inner);
  ReaderError* replacing(std::string_view message, Error* inner);
  // A failed push-back, wrapped.
  ReaderError* unreadError();

 private:
  std::string text_;
  std::string tokBuf_;
  vm::GcUnorderedMap<std::string_view, vm::Object*> symbols_;
  size_t off_ = 0;        // byte offset of the next code point
  size_t lastWidth_ = 0;  // bytes of the last code point; 0: nothing to unread
  bool formStarted_ = false;
  int64_t formLine_ = 0, formColumn_ = 0;
};

inline LispReader NewLispReader(std::string_view text, std::string_view inputName) {
  return LispReader(text, inputName, false);
}
inline LispReader NewLispReaderTokenizing(std::string_view text, std::string_view inputName) {
  return LispReader(text, inputName, true);
}

bool isWhitespace(int32_t c);
bool isDigit(int32_t c);
bool isMacro(int32_t c);
bool isTerminatingMacro(int32_t c);

// The syntax-quote steps one form may take: far beyond what templates
// written by hand need (a three-level nested template of a hundred forms
// takes some ten thousand), well below what exhausts memory.
inline constexpr int64_t kSyntaxQuoteBudget = 250000;

// The reader tables (macros and dispatch macros); idempotent and thread-safe.
void readerInit();
ReaderFn macroFn(int32_t c);
ReaderFn hashMacroFn(int32_t c);

// The switch that makes reader conditionals also take their :clj branch.
void setReadClj(bool on);
bool readClj();

// Reads the first form of a text under the input name "<read-string>"
// (comments and discarded forms before it passed over): code, as the
// compiler takes it.
vm::Result ReadString(std::string_view text);
// The same as data (edn): sets, patterns and metadata are values, not the
// calls that would make them.
vm::Result ReadData(std::string_view text);

}  // namespace qk::compiler
