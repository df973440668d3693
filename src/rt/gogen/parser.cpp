/*
 * Turns the text of one Go expression or type into a syntax tree, or into an error message with a
 * line and column. The scanner cuts the text into tokens on demand and adds the semicolons that Go
 * implies at line ends; the recursive-descent parser holds one current token and builds nodes from
 * it. The two share the scanner's token fields, so a parse method starts with the first token of
 * its construct current and leaves the token after it current. Failures travel as exceptions up to
 * the entry function, which turns them into text. Statements are parsed too, since a function
 * literal has a body.
 */
#include "rt/gogen/parser.h"

#include <cstdint>

#include "base/utf8.h"

namespace qk::gogen {
namespace {

// Thrown by both the scanner and the parser. The position is a byte offset counted from 1. It is
// caught in parseExpr, and in paramEntry, where a failed trial parse is not an error.
struct SyntaxError {
  Pos pos;
  std::string msg;
};

// Above ASCII the test is printability, so a name may hold any such rune. U+FFFD, the Unicode
// replacement character, is shut out and ends a name.
bool isLetter(int32_t r) {
  return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || r == '_' || (r >= 0x80 && vm::isPrintRune(r) && r != 0xFFFD);
}
bool isDigit(int32_t r) { return r >= '0' && r <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// ---- Scanner ----

class Scanner {
 public:
  explicit Scanner(std::string_view src) : src_(src) {}

  // The current token, valid after the first next(). lit is a view into the source, quotes
  // included for literals, except for an implied semicolon, whose lit is "\n", and for the end of
  // input, whose lit is empty. An explicit semicolon has lit ";", and the parser tells the two
  // apart by this.
  Tok tok = Tok::EOF_;
  Pos pos = 0;
  std::string_view lit;

  // Reads one token from off_. Implied semicolons are settled first, then names, numbers and last
  // the operators, where the longest spelling wins.
  void next() {
    skipSpace();
    // Taken after the skip, so it marks the token and not the blanks before it. Positions count
    // from 1: a token at offset 0 has position 1.
    pos = static_cast<Pos>(off_) + 1;
    // skipSpace has already moved past the comment that held the newline, so this flag is all that
    // is left of it. It has to be tested before the next character is looked at.
    if (commentNewline_) {
      commentNewline_ = false;
      semi_ = false;
      set(Tok::SEMICOLON, "\n");
      return;
    }
    if (off_ >= src_.size()) {
      // The end of input also ends a statement. The text "x" gives IDENT, then a semicolon, and
      // EOF only on the third call; clearing semi_ is what lets that call through.
      if (semi_) {
        semi_ = false;
        set(Tok::SEMICOLON, "\n");
        return;
      }
      set(Tok::EOF_, "");
      return;
    }
    char c = src_[off_];
    if (c == '\n') {
      // Only reached when a semicolon is due.
      off_++;
      // With semi_ cleared, skipSpace treats further newlines as blanks, so a run of empty lines
      // gives one semicolon.
      semi_ = false;
      set(Tok::SEMICOLON, "\n");
      return;
    }
    size_t start = off_;
    int32_t r;
    // Names are tested by whole rune, while numbers and operators need only the byte c.
    int w = vm::decodeRune(src_.substr(off_), r);
    if (isLetter(r)) {
      while (off_ < src_.size()) {
        // The first round decodes the starting rune again, which is known to be a letter, so the
        // loop consumes at least one rune.
        w = vm::decodeRune(src_.substr(off_), r);
        if (!isLetter(r) && !isDigit(r)) break;
        off_ += static_cast<size_t>(w);
      }
      lit = src_.substr(start, off_ - start);
      tok = lookupKeyword(lit);
      // A newline after a name or one of these four keywords ends the statement. After other
      // keywords, such as if or func, it is a blank.
      semi_ = tok == Tok::IDENT || tok == Tok::BREAK || tok == Tok::CONTINUE || tok == Tok::FALLTHROUGH ||
              tok == Tok::RETURN;
      return;
    }
    // A dot starts a number only when a digit follows: ".5" is one FLOAT token, while ".x" is a
    // PERIOD and a name.
    if (isDigit(c) || (c == '.' && off_ + 1 < src_.size() && isDigit(src_[off_ + 1]))) {
      number();
      semi_ = true;
      return;
    }
    off_++;
    // Cleared for operators as a group; the closing brackets, ++, -- and the literal readers set
    // it again, since those can end a statement.
    semi_ = false;
    switch (c) {
      case '"': str('"'); return;
      case '`': rawStr(); return;
      case '\'': str('\''); return;
      case '(': set(Tok::LPAREN, start); return;
      case ')': set(Tok::RPAREN, start); semi_ = true; return;
      case '[': set(Tok::LBRACK, start); return;
      case ']': set(Tok::RBRACK, start); semi_ = true; return;
      case '{': set(Tok::LBRACE, start); return;
      case '}': set(Tok::RBRACE, start); semi_ = true; return;
      case ',': set(Tok::COMMA, start); return;
      case ';': set(Tok::SEMICOLON, start); return;
      case '~': set(Tok::TILDE, start); return;
      case '.':
        // Both following dots are needed. Two dots alone come out as two PERIOD tokens.
        if (peek(0) == '.' && peek(1) == '.') {
          off_ += 2;
          set(Tok::ELLIPSIS, start);
        } else {
          set(Tok::PERIOD, start);
        }
        return;
      case ':': set(match('=') ? Tok::DEFINE : Tok::COLON, start); return;
      case '+':
        if (match('+')) { set(Tok::INC, start); semi_ = true; }
        else set(match('=') ? Tok::ADD_ASSIGN : Tok::ADD, start);
        return;
      case '-':
        if (match('-')) { set(Tok::DEC, start); semi_ = true; }
        else set(match('=') ? Tok::SUB_ASSIGN : Tok::SUB, start);
        return;
      case '*': set(match('=') ? Tok::MUL_ASSIGN : Tok::MUL, start); return;
      case '/': set(match('=') ? Tok::QUO_ASSIGN : Tok::QUO, start); return;
      case '%': set(match('=') ? Tok::REM_ASSIGN : Tok::REM, start); return;
      case '^': set(match('=') ? Tok::XOR_ASSIGN : Tok::XOR, start); return;
      case '<':
        // The arrow is tried before the comparison, so "a<-b" scans as a, ARROW, b. A less-than
        // with a negated right side needs a space.
        if (match('-')) set(Tok::ARROW, start);
        else if (match('<')) set(match('=') ? Tok::SHL_ASSIGN : Tok::SHL, start);
        else set(match('=') ? Tok::LEQ : Tok::LSS, start);
        return;
      case '>':
        if (match('>')) set(match('=') ? Tok::SHR_ASSIGN : Tok::SHR, start);
        else set(match('=') ? Tok::GEQ : Tok::GTR, start);
        return;
      case '=': set(match('=') ? Tok::EQL : Tok::ASSIGN, start); return;
      case '!': set(match('=') ? Tok::NEQ : Tok::NOT, start); return;
      case '&':
        if (match('^')) set(match('=') ? Tok::AND_NOT_ASSIGN : Tok::AND_NOT, start);
        else if (match('&')) set(Tok::LAND, start);
        else set(match('=') ? Tok::AND_ASSIGN : Tok::AND, start);
        return;
      case '|':
        if (match('|')) set(Tok::LOR, start);
        else set(match('=') ? Tok::OR_ASSIGN : Tok::OR, start);
        return;
      default: throw SyntaxError{pos, "invalid character " + vm::quoted(std::string_view(&c, 1))};
    }
  }

 private:
  // Past the end it yields 0, which matches none of the characters tested for, so callers look
  // ahead without a bounds check.
  char peek(size_t k) const { return off_ + k < src_.size() ? src_[off_ + k] : 0; }
  // Consumes the next character only if it is c, so a chain of tests can try longer operators
  // without having to step back.
  bool match(char c) {
    if (peek(0) != c) return false;
    off_++;
    return true;
  }
  void set(Tok t, std::string_view l) {
    tok = t;
    lit = l;
  }
  // The text runs from start to off_, so off_ must already be past the token. In the calls with
  // match() inside the argument this holds, because arguments are evaluated before the body runs.
  void set(Tok t, size_t start) {
    tok = t;
    lit = src_.substr(start, off_ - start);
  }
  // Skips blanks and comments; a newline (or a comment spanning lines)
  // after a token that may end a statement stops the skip, so that it
  // becomes a semicolon.
  void skipSpace() {
    // Goes round again after each comment, because blanks and further comments may follow it.
    for (;;) {
      while (off_ < src_.size()) {
        char c = src_[off_];
        if (c == ' ' || c == '\t' || c == '\r' || (c == '\n' && !semi_)) off_++;
        else break;
      }
      // Stops in front of the newline without consuming it. The next round skips it as a blank, or
      // leaves it for next() to turn into a semicolon.
      if (peek(0) == '/' && peek(1) == '/') {
        while (off_ < src_.size() && src_[off_] != '\n') off_++;
        continue;
      }
      if (peek(0) == '/' && peek(1) == '*') {
        size_t end = src_.find("*/", off_ + 2);
        if (end == std::string_view::npos) throw SyntaxError{static_cast<Pos>(off_) + 1, "comment not terminated"};
        bool hadNewline = src_.substr(off_, end - off_).find('\n') != std::string_view::npos;
        off_ = end + 2;
        // When no semicolon is due, a comment over several lines is just a blank. When one is due,
        // the skip stops right after the comment, so that next() can deliver the semicolon before
        // the token that follows.
        if (hadNewline && semi_) {
          commentNewline_ = true;
          return;
        }
        continue;
      }
      break;
    }
  }
  // Finds the extent and kind of a numeric literal. The text is kept as written, underscores and
  // prefix included, and no value is computed.
  void number() {
    size_t start = off_;
    Tok kind = Tok::INT;
    auto digits = [&](bool hex) {
      while (off_ < src_.size() && (isDigit(src_[off_]) || src_[off_] == '_' || (hex && isHex(src_[off_])))) off_++;
    };
    // Decides what the letter e means. In 0x1e it is a digit and the token is an INT; in 1e3 it
    // starts an exponent and the token is a FLOAT. A hex literal uses p for its exponent, as in
    // 0x1p-2.
    bool hex = false;
    if (peek(0) == '0' && (peek(1) == 'x' || peek(1) == 'X')) {
      off_ += 2;
      hex = true;
      digits(true);
    } else if (peek(0) == '0' && (peek(1) == 'b' || peek(1) == 'B' || peek(1) == 'o' || peek(1) == 'O')) {
      off_ += 2;
      digits(false);
    } else {
      digits(false);
    }
    if (peek(0) == '.') {
      off_++;
      kind = Tok::FLOAT;
      digits(hex);
    }
    char e = peek(0);
    if ((!hex && (e == 'e' || e == 'E')) || (hex && (e == 'p' || e == 'P'))) {
      off_++;
      kind = Tok::FLOAT;
      if (peek(0) == '+' || peek(0) == '-') off_++;
      // Reports the start of the literal, not the place where the digit is lacking.
      if (!isDigit(peek(0))) throw SyntaxError{static_cast<Pos>(start) + 1, "exponent has no digits"};
      digits(false);
    }
    // Comes last because the suffix overrides the kind found so far: 1.5i is IMAG, not FLOAT.
    if (peek(0) == 'i') {
      off_++;
      kind = Tok::IMAG;
    }
    tok = kind;
    lit = src_.substr(start, off_ - start);
  }
  // Reads a string or rune literal; the caller has already consumed the opening quote, hence start
  // is one back. Only the end is sought here: the content, escapes included, stays undecoded in
  // lit, and a rune literal is not checked for holding a single character.
  void str(char quote) {
    size_t start = off_ - 1;
    for (;;) {
      if (off_ >= src_.size() || src_[off_] == '\n')
        throw SyntaxError{static_cast<Pos>(start) + 1, quote == '"' ? "string literal not terminated"
                                                                    : "rune literal not terminated"};
      char c = src_[off_++];
      if (c == '\\') {
        if (off_ < src_.size()) off_++;
        continue;
      }
      if (c == quote) break;
    }
    tok = quote == '"' ? Tok::STRING : Tok::CHAR;
    lit = src_.substr(start, off_ - start);
    semi_ = true;
  }
  // Backquoted strings have no escapes and may span lines, so the end is simply the next
  // backquote.
  void rawStr() {
    size_t start = off_ - 1;
    size_t end = src_.find('`', off_);
    if (end == std::string_view::npos) throw SyntaxError{static_cast<Pos>(start) + 1, "raw string literal not terminated"};
    off_ = end + 1;
    tok = Tok::STRING;
    lit = src_.substr(start, off_ - start);
    semi_ = true;
  }

 private:
  std::string_view src_;
  size_t off_ = 0;
  // True when the last token can end a statement, which makes the next newline or the end of input
  // a semicolon. Each path through next() has to leave it right for the token it delivers.
  bool semi_ = false;
  // Set by skipSpace and consumed by the same call of next(), so it is false between calls.
  bool commentNewline_ = false;
};

// ---- Parser ----

class Parser {
 public:
  // Loads the first token, so tok() is valid in every parse method. This can already throw, for
  // example on an unterminated string.
  explicit Parser(std::string_view src) : src_(src), s_(src) { next(); }

  // Types need no entry of their own, because operand() falls back to them. The semicolon implied
  // at the end of the text is dropped, while an explicit ";" is refused as trailing input.
  Node* parseWhole() {
    Node* x = expr();
    if (tok() == Tok::SEMICOLON && s_.lit == "\n") next();
    if (tok() != Tok::EOF_) error("expected 'EOF', found " + found());
    return x;
  }

 private:
  Tok tok() const { return s_.tok; }
  Pos pos() const { return s_.pos; }
  void next() { s_.next(); }

  // Names the current token for messages: names and literals by their source text, an implied
  // semicolon as "newline", and the rest by their token spelling in quotes.
  std::string found() const {
    if (s_.tok == Tok::EOF_) return "EOF";
    if (s_.tok == Tok::SEMICOLON && s_.lit == "\n") return "newline";
    if (s_.tok == Tok::IDENT || s_.tok == Tok::INT || s_.tok == Tok::FLOAT || s_.tok == Tok::STRING ||
        s_.tok == Tok::CHAR || s_.tok == Tok::IMAG)
      return std::string(s_.lit);
    return "'" + std::string(tokString(s_.tok)) + "'";
  }
  // Blames the current token. Code that must blame an earlier place throws SyntaxError directly.
  [[noreturn]] void error(const std::string& msg) { throw SyntaxError{pos(), msg}; }
  // Returns the position of the consumed token, which callers store in the node.
  Pos expect(Tok t) {
    Pos p = pos();
    if (tok() != t) error("expected '" + std::string(tokString(t)) + "', found " + found());
    next();
    return p;
  }
  // A closing token, allowing the newline-semicolon before it.
  Pos expectClosing(Tok t, const char* context) {
    // In "f(a,\n b\n)" the newline after b becomes a semicolon, and this check explains it better
    // than a plain "expected" message. A comma after b avoids it, since a comma never makes a
    // semicolon due.
    if (tok() == Tok::SEMICOLON && s_.lit == "\n") error(std::string("missing ',' before newline in ") + context);
    return expect(t);
  }
  // A closing parenthesis or brace stands in for the semicolon and is left for the caller to
  // consume. This is what allows "{ return x }" on one line.
  void expectSemi() {
    if (tok() == Tok::RPAREN || tok() == Tok::RBRACE) return;
    if (tok() == Tok::SEMICOLON) {
      next();
      return;
    }
    error("expected ';', found " + found());
  }

  Ident* ident() {
    Pos p = pos();
    std::string_view name = "_";
    if (tok() == Tok::IDENT) {
      name = s_.lit;
      next();
    } else {
      // Always throws here, as the token is known not to be IDENT. The placeholder name therefore
      // never reaches a node.
      expect(Tok::IDENT);
    }
    return newIdent(name, p);
  }

  // ---- Types ----
  Node* tryType() {
    // Returns null without consuming anything when no type starts here. signature() depends on
    // that to find out whether a result type is present.
    switch (tok()) {
      case Tok::IDENT: return typeName();
      case Tok::LBRACK: return arrayOrSliceType();
      case Tok::STRUCT: return structType();
      case Tok::MUL: {
        auto* s = new StarExpr();
        s->Star = pos();
        next();
        s->X = type();
        return s;
      }
      case Tok::FUNC: {
        auto* t = new FuncType();
        t->Func = pos();
        next();
        signature(t);
        return t;
      }
      case Tok::INTERFACE: return interfaceType();
      case Tok::MAP: return mapType();
      case Tok::CHAN:
      case Tok::ARROW: return chanType();
      case Tok::LPAREN: {
        auto* p = new ParenExpr();
        p->Lparen = pos();
        next();
        p->X = type();
        p->Rparen = expect(Tok::RPAREN);
        return p;
      }
      default: return nullptr;
    }
  }
  Node* type() {
    Node* t = tryType();
    if (!t) error("expected type, found " + found());
    return t;
  }
  // Reads T or pkg.T, with type arguments if allowed. Struct fields and parameters pass false,
  // because after a name there "[" may start the array type of that name rather than type
  // arguments.
  Node* typeName(bool allowArgs = true) {
    Node* x = ident();
    if (tok() == Tok::PERIOD) {
      next();
      auto* s = new SelectorExpr();
      s->X = x;
      s->Sel = ident();
      x = s;
    }
    if (allowArgs && tok() == Tok::LBRACK) x = typeArgs(x);
    return x;
  }
  // A trailing comma before the bracket is accepted.
  Node* typeArgs(Node* x) {
    Pos lb = expect(Tok::LBRACK);
    NodeList args;
    exprLev_++;
    while (tok() != Tok::RBRACK && tok() != Tok::EOF_) {
      args.push_back(type());
      if (tok() != Tok::COMMA) break;
      next();
    }
    exprLev_--;
    Pos rb = expectClosing(Tok::RBRACK, "type argument list");
    return indexOrList(x, lb, std::move(args), rb);
  }
  // One index and one type argument look the same in the syntax, so a[i] and T[int] both become an
  // IndexExpr. Telling them apart is left to the user of the tree.
  static Node* indexOrList(Node* x, Pos lb, NodeList&& args, Pos rb) {
    if (args.size() == 1) {
      auto* ix = new IndexExpr();
      ix->X = x;
      ix->Lbrack = lb;
      ix->Index = args[0];
      ix->Rbrack = rb;
      return ix;
    }
    auto* ix = new IndexListExpr();
    ix->X = x;
    ix->Lbrack = lb;
    ix->Indices = std::move(args);
    ix->Rbrack = rb;
    return ix;
  }
  // Handles the three forms [...]T, [N]T and []T. For a slice Len is not assigned.
  Node* arrayOrSliceType() {
    auto* a = new ArrayType();
    a->Lbrack = expect(Tok::LBRACK);
    if (tok() == Tok::ELLIPSIS) {
      auto* e = new Ellipsis();
      e->EllipsisPos = pos();
      next();
      a->Len = e;
    } else if (tok() != Tok::RBRACK) {
      // Brackets raise the level, so inside an if header, where it is -1, the length expression is
      // back at 0 and may hold composite literals.
      exprLev_++;
      a->Len = rhs();
      exprLev_--;
    }
    expect(Tok::RBRACK);
    a->Elt = type();
    return a;
  }
  Node* mapType() {
    auto* m = new MapType();
    m->Map = expect(Tok::MAP);
    expect(Tok::LBRACK);
    m->Key = type();
    expect(Tok::RBRACK);
    m->Value = type();
    return m;
  }
  // Reads chan T, chan<- T and <-chan T. For the plain form neither Dir nor Arrow is assigned. An
  // arrow after chan always binds to that chan, the leftmost one.
  Node* chanType() {
    auto* c = new ChanType();
    c->Begin = pos();
    if (tok() == Tok::CHAN) {
      next();
      if (tok() == Tok::ARROW) {
        c->Arrow = pos();
        next();
        c->Dir = SEND;
      }
    } else {
      c->Arrow = expect(Tok::ARROW);
      expect(Tok::CHAN);
      c->Dir = RECV;
    }
    c->Value = type();
    return c;
  }
  Node* structType() {
    auto* st = new StructType();
    st->Struct = expect(Tok::STRUCT);
    auto* fl = new FieldList();
    fl->Opening = expect(Tok::LBRACE);
    while (tok() == Tok::IDENT || tok() == Tok::MUL || tok() == Tok::LPAREN) {
      auto* f = new Field();
      if (tok() == Tok::IDENT) {
        Node* first = typeName(false);
        // Decides between an embedded type and a field name by what follows. "T" before a
        // semicolon, brace or tag is embedded, and so is a qualified name, since pkg.T cannot name
        // a field. In "a, b int" the first name is followed by a comma, so it starts a list of
        // names.
        bool embedded = first->kind != NodeKind::Ident || tok() == Tok::SEMICOLON || tok() == Tok::RBRACE ||
                        tok() == Tok::STRING;
        if (embedded) {
          f->Type = tok() == Tok::LBRACK ? typeArgs(first) : first;
        } else {
          f->Names.push_back(first);
          while (tok() == Tok::COMMA) {
            next();
            f->Names.push_back(ident());
          }
          f->Type = type();
        }
      } else {
        f->Type = type();
      }
      if (tok() == Tok::STRING) {
        auto* tag = new BasicLit();
        tag->ValuePos = pos();
        tag->LitKind = Tok::STRING;
        tag->Value = vm::gcStrdup(s_.lit);
        next();
        f->Tag = tag;
      }
      fl->List.push_back(f);
      expectSemi();
    }
    fl->Closing = expect(Tok::RBRACE);
    st->Fields = fl;
    return st;
  }
  Node* interfaceType() {
    auto* it = new InterfaceType();
    it->Interface = expect(Tok::INTERFACE);
    auto* fl = new FieldList();
    fl->Opening = expect(Tok::LBRACE);
    while (tok() != Tok::RBRACE && tok() != Tok::EOF_) {
      auto* f = new Field();
      if (tok() == Tok::IDENT) {
        Node* first = typeName();
        // A plain name directly before "(" is a method; other entries are an embedded type or a
        // union such as ~int | string.
        if (first->kind == NodeKind::Ident && tok() == Tok::LPAREN) {
          f->Names.push_back(first);
          auto* ft = new FuncType();
          signature(ft);
          f->Type = ft;
        } else {
          f->Type = unionRest(first);
        }
      } else {
        f->Type = unionRest(unionTerm());
      }
      fl->List.push_back(f);
      expectSemi();
    }
    fl->Closing = expect(Tok::RBRACE);
    it->Methods = fl;
    return it;
  }
  Node* unionTerm() {
    if (tok() == Tok::TILDE) {
      auto* u = new UnaryExpr();
      u->OpPos = pos();
      u->Op = Tok::TILDE;
      next();
      u->X = type();
      return u;
    }
    return type();
  }
  // Folds to the left: A | B | C becomes (A | B) | C.
  Node* unionRest(Node* x) {
    while (tok() == Tok::OR) {
      auto* b = new BinaryExpr();
      b->X = x;
      b->OpPos = pos();
      b->Op = Tok::OR;
      next();
      b->Y = unionTerm();
      x = b;
    }
    return x;
  }

  // One parameter entry: a type, or a name followed by its type. A name
  // followed by '[' is read as a name and an array or slice type when that
  // ends the entry, else as a generic type.
  void paramEntry(Node*& a, Node*& b) {
    // A lone piece goes into a, with b left null. Whether it is a name or a type is known only
    // once parameters() has seen the whole list.
    a = b = nullptr;
    if (tok() == Tok::ELLIPSIS) {
      a = variadic();
      return;
    }
    if (tok() != Tok::IDENT) {
      a = type();
      return;
    }
    Node* first = typeName(false);
    if (first->kind == NodeKind::Ident && tok() == Tok::LBRACK) {
      // The scanner holds its offset, flags and current token by value, so a copy is enough to
      // return to this point.
      Scanner saved = s_;
      int savedLev = exprLev_;
      try {
        Node* t = type();
        // "a []int" passes, because a comma or parenthesis follows the type. For an unnamed
        // T[int], the trial reads [int] as an array length, finds no element type and throws; the
        // text is then read again as type arguments.
        if (tok() == Tok::COMMA || tok() == Tok::RPAREN) {
          a = first;
          b = t;
          return;
        }
      } catch (const SyntaxError&) {
      }
      s_ = saved;
      // An exception skips the decrements on its way up, so the level has to be put back by hand.
      exprLev_ = savedLev;
    }
    if (tok() == Tok::LBRACK) first = typeArgs(first);
    a = first;
    if (a->kind == NodeKind::Ident && tok() != Tok::COMMA && tok() != Tok::RPAREN)
      b = tok() == Tok::ELLIPSIS ? variadic() : type();
  }

  // Parameters: either all named (a, b int, c string) or all types.
  FieldList* parameters() {
    auto* fl = new FieldList();
    fl->Opening = expect(Tok::LPAREN);
    // Parallel lists, one pair per entry. The second item is null for an entry of one piece.
    vm::GcVector<Node*> firsts, seconds;
    while (tok() != Tok::RPAREN && tok() != Tok::EOF_) {
      Node *a, *b;
      paramEntry(a, b);
      firsts.push_back(a);
      seconds.push_back(b);
      if (tok() != Tok::COMMA) break;
      next();
    }
    fl->Closing = expectClosing(Tok::RPAREN, "parameter list");
    // One entry with both a name and a type makes the whole list named; the single pieces in it
    // are then names, not types.
    bool named = false;
    for (Node* b : seconds)
      if (b) named = true;
    if (!named) {
      for (Node* a : firsts) {
        auto* f = new Field();
        f->Type = a;
        fl->List.push_back(f);
      }
      return fl;
    }
    // Named: names without a type take the next type.
    Field* pending = nullptr;
    // For (a, b int, c string) the firsts are a, b, c and the seconds null, int, string. Name a
    // opens a field, b joins it and closes it with int, and c gets a field of its own with string.
    for (size_t i = 0; i < firsts.size(); i++) {
      if (!pending) pending = new Field();
      if (firsts[i]->kind != NodeKind::Ident) throw SyntaxError{firsts[i]->Position(), "mixed named and unnamed parameters"};
      pending->Names.push_back(firsts[i]);
      if (seconds[i]) {
        pending->Type = seconds[i];
        fl->List.push_back(pending);
        pending = nullptr;
      }
    }
    // Names are left over without a type, as in (a int, b).
    if (pending) throw SyntaxError{fl->Closing, "mixed named and unnamed parameters"};
    return fl;
  }
  Node* variadic() {
    auto* e = new Ellipsis();
    e->EllipsisPos = expect(Tok::ELLIPSIS);
    e->Elt = type();
    return e;
  }
  // The caller has consumed "func", or a method name. A "(" after the parameters always starts a
  // result list, and a single bare result type is wrapped in a list of one. Without a result,
  // Results is not assigned.
  void signature(FuncType* t) {
    t->Params = parameters();
    if (tok() == Tok::LPAREN) {
      t->Results = parameters();
    } else if (Node* r = tryType()) {
      auto* fl = new FieldList();
      auto* f = new Field();
      f->Type = r;
      fl->List.push_back(f);
      t->Results = fl;
    }
  }

  // ---- Expressions ----
  Node* expr() { return binary(1); }
  Node* rhs() { return expr(); }

  // Reads one operand and then the operators of at least the given precedence; binaryFrom calls
  // back here for right-hand sides.
  Node* binary(int prec1) { return binaryFrom(unary(), prec1); }

  // Prefix operators bind tighter than binary ones but looser than suffixes: -a.b * c is (-(a.b))
  // * c. Recursion lets them stack, as in !!x.
  Node* unary() {
    switch (tok()) {
      case Tok::ADD:
      case Tok::SUB:
      case Tok::NOT:
      case Tok::XOR:
      case Tok::AND:
      case Tok::TILDE: {
        auto* u = new UnaryExpr();
        u->OpPos = pos();
        u->Op = tok();
        next();
        u->X = unary();
        return u;
      }
      case Tok::ARROW: {
        Pos arrow = pos();
        next();
        // The operand is read before it is known whether the arrow means a receive or a channel
        // type. A channel type in parentheses is a ParenExpr, so it is not rewritten below.
        Node* x = unary();
        if (auto* c = nodeAs<ChanType>(x)) {
          // A channel type: the arrow belongs to it, and each send
          // direction met on the way in moves one level down, so that
          // <-chan <-chan T, read as <-(chan<- (chan T)), becomes
          // <-chan (<-chan T), and <-chan<- T becomes <-chan (<-T).
          int dir = SEND;
          for (ChanType* t = c; t && dir == SEND; t = nodeAs<ChanType>(t->Value)) {
            if (t->Dir == RECV) error("unexpected <-, expected chan");
            Pos next = t->Arrow;
            t->Begin = arrow;
            t->Arrow = arrow;
            arrow = next;
            dir = t->Dir;
            t->Dir = RECV;
          }
          // The last arrow moved down but met no channel type to attach to, as in <-chan<- int.
          if (dir == SEND) error("unexpected <-, expected channel type");
          return c;
        }
        auto* u = new UnaryExpr();
        u->OpPos = arrow;
        u->Op = Tok::ARROW;
        u->X = x;
        return u;
      }
      // The same node serves for a dereference and a pointer type, which the syntax alone cannot
      // tell apart.
      case Tok::MUL: {
        auto* s = new StarExpr();
        s->Star = pos();
        next();
        s->X = unary();
        return s;
      }
      default: return primary();
    }
  }

  Node* operand() {
    switch (tok()) {
      case Tok::IDENT: return ident();
      case Tok::INT:
      case Tok::FLOAT:
      case Tok::IMAG:
      case Tok::CHAR:
      case Tok::STRING: {
        auto* l = new BasicLit();
        l->ValuePos = pos();
        l->LitKind = tok();
        l->Value = vm::gcStrdup(s_.lit);
        next();
        return l;
      }
      case Tok::FUNC: {
        auto* t = new FuncType();
        t->Func = pos();
        next();
        signature(t);
        // A brace after the signature makes it a literal; without one it is a plain function type,
        // for instance as a conversion target or type argument.
        if (tok() == Tok::LBRACE) {
          exprLev_++;
          auto* f = new FuncLit();
          f->Type = t;
          f->Body = blockStmt();
          exprLev_--;
          return f;
        }
        return t;
      }
      default: break;
    }
    // Lets a type stand where an operand is expected, as in []int{1} or a conversion. Pointers,
    // arrows and parentheses do not get this far, since unary() and primary() take them first.
    if (Node* t = tryType()) return t;
    error("expected operand, found " + found());
  }

  // Judges by shape alone whether x could be the type of a composite literal. A qualified name may
  // have one dot only, and an instantiated type counts if its base does, so T[int] passes through
  // its T.
  static bool isLiteralType(const Node* x) {
    switch (x->kind) {
      case NodeKind::Ident:
      case NodeKind::ArrayType:
      case NodeKind::StructType:
      case NodeKind::MapType: return true;
      case NodeKind::SelectorExpr: return x->as<SelectorExpr>()->X->kind == NodeKind::Ident;
      case NodeKind::IndexExpr: return isLiteralType(x->as<IndexExpr>()->X);
      case NodeKind::IndexListExpr: return isLiteralType(x->as<IndexListExpr>()->X);
      default: return false;
    }
  }

  Node* primary() {
    Node* x;
    if (tok() == Tok::LPAREN) {
      auto* p = new ParenExpr();
      p->Lparen = pos();
      next();
      // Parentheses lift the ban on literals after bare names, so "if x == (T{1}) {" parses: the
      // level goes from -1 to 0 inside them.
      exprLev_++;
      p->X = exprOrType();
      exprLev_--;
      p->Rparen = expect(Tok::RPAREN);
      x = p;
    } else {
      x = operand();
    }
    return suffixes(x);
  }

  // Selectors, type assertions, index and slice expressions, calls and
  // literal bodies after an operand.
  Node* suffixes(Node* x) {
    // Each round wraps all that was read so far, so a.b[i](c) becomes a call of an index of a
    // selector.
    for (;;) {
      switch (tok()) {
        case Tok::PERIOD: {
          next();
          if (tok() == Tok::IDENT) {
            auto* s = new SelectorExpr();
            s->X = x;
            s->Sel = ident();
            x = s;
          } else if (tok() == Tok::LPAREN) {
            auto* t = new TypeAssertExpr();
            t->X = x;
            t->Lparen = pos();
            next();
            // For x.(type) the keyword is consumed and Type is not assigned.
            if (tok() == Tok::TYPE) next();
            else t->Type = type();
            t->Rparen = expect(Tok::RPAREN);
            x = t;
          } else {
            error("expected selector or type assertion, found " + found());
          }
          break;
        }
        case Tok::LBRACK: x = indexOrSlice(x); break;
        case Tok::LPAREN: x = call(x); break;
        case Tok::LBRACE:
          if (isLiteralType(x) && (exprLev_ >= 0 || x->kind != NodeKind::Ident)) {
            x = compositeLit(x);
            break;
          }
          return x;
        default: return x;
      }
    }
  }

  Node* exprOrType() {
    if (tok() == Tok::LBRACK || tok() == Tok::STRUCT || tok() == Tok::MAP || tok() == Tok::CHAN ||
        tok() == Tok::INTERFACE)
      return binaryFrom(suffixes(type()));
    return expr();
  }
  // The binary operators of precedence prec1 and above that follow x.
  Node* binaryFrom(Node* x, int prec1 = 1) {
    // Relies on tokPrecedence giving less than 1 for a token that is no binary operator; that ends
    // the loop.
    for (;;) {
      int prec = tokPrecedence(tok());
      if (prec < prec1) return x;
      auto* b = new BinaryExpr();
      b->X = x;
      b->OpPos = pos();
      b->Op = tok();
      next();
      // Asking for prec + 1 keeps equal operators out of the right side, so a - b - c groups as (a
      // - b) - c. In a + b * c the product binds tighter and is taken whole into the right side of
      // the sum.
      b->Y = binary(prec + 1);
      x = b;
    }
  }

  Node* indexOrSlice(Node* x) {
    Pos lb = expect(Tok::LBRACK);
    exprLev_++;
    // Low, high and max. For a[1:2:3] all three are set, for a[:n] the first stays null, and for
    // a[i:] the second does.
    Node* idx[3] = {nullptr, nullptr, nullptr};
    int ncolons = 0;
    if (tok() != Tok::COLON) idx[0] = exprOrTypeArg();
    NodeList list;
    if (tok() == Tok::COMMA) {
      // A generic instantiation with several type arguments.
      list.push_back(idx[0]);
      while (tok() == Tok::COMMA) {
        next();
        // Allows a trailing comma, as in F[int, string,].
        if (tok() == Tok::RBRACK) break;
        list.push_back(exprOrTypeArg());
      }
      exprLev_--;
      Pos rb = expectClosing(Tok::RBRACK, "type argument list");
      return indexOrList(x, lb, std::move(list), rb);
    }
    while (tok() == Tok::COLON && ncolons < 2) {
      ncolons++;
      next();
      if (tok() != Tok::COLON && tok() != Tok::RBRACK) idx[ncolons] = rhs();
    }
    exprLev_--;
    Pos rb = expect(Tok::RBRACK);
    if (ncolons > 0) {
      auto* s = new SliceExpr();
      s->X = x;
      s->Lbrack = lb;
      s->Low = idx[0];
      s->High = idx[1];
      s->Max = idx[2];
      s->Slice3 = ncolons == 2;
      // Only the low bound of the three-index form may be left out: a[:2:3] is accepted and
      // a[1::3] is not.
      if (s->Slice3 && (!s->High || !s->Max)) throw SyntaxError{rb, "middle and final index required in 3-index slice"};
      s->Rbrack = rb;
      return s;
    }
    if (!idx[0]) throw SyntaxError{rb, "expected operand"};
    list.push_back(idx[0]);
    return indexOrList(x, lb, std::move(list), rb);
  }
  // Arguments may be types, as in make([]int, n). A token that can only begin a type is read as
  // one first; suffixes and operators may still follow, so []byte(s) works as a conversion.
  Node* exprOrTypeArg() {
    if (Node* t = (tok() == Tok::LBRACK || tok() == Tok::MAP || tok() == Tok::CHAN || tok() == Tok::STRUCT ||
                   tok() == Tok::INTERFACE)
                      ? type()
                      : nullptr)
      return binaryFrom(suffixes(t));
    return expr();
  }

  Node* call(Node* fun) {
    auto* c = new CallExpr();
    c->Fun = fun;
    c->Lparen = expect(Tok::LPAREN);
    exprLev_++;
    while (tok() != Tok::RPAREN && tok() != Tok::EOF_) {
      c->Args.push_back(exprOrTypeArg());
      // Recorded on the call, not on the argument.
      if (tok() == Tok::ELLIPSIS) {
        c->Ellipsis = pos();
        next();
      }
      if (tok() != Tok::COMMA) break;
      next();
    }
    exprLev_--;
    c->Rparen = expectClosing(Tok::RPAREN, "argument list");
    return c;
  }

  // An inner literal may omit its type, as in [][]int{{1}, {2}}. Keys may do so as well as values.
  Node* element() {
    if (tok() == Tok::LBRACE) return bareLit();
    return expr();
  }
  Node* bareLit() {
    auto* c = new CompositeLit();
    litBody(c);
    return c;
  }
  void litBody(CompositeLit* c) {
    c->Lbrace = expect(Tok::LBRACE);
    // Inside the braces the nearest construct is the literal again, so a surrounding header no
    // longer restricts it.
    exprLev_++;
    while (tok() != Tok::RBRACE && tok() != Tok::EOF_) {
      Node* e = element();
      if (tok() == Tok::COLON) {
        auto* kv = new KeyValueExpr();
        kv->Key = e;
        kv->Colon = pos();
        next();
        kv->Value = element();
        e = kv;
      }
      c->Elts.push_back(e);
      // Without a comma the list must end here; expectClosing then reports whatever else is found.
      if (tok() != Tok::COMMA) break;
      next();
    }
    exprLev_--;
    c->Rbrace = expectClosing(Tok::RBRACE, "composite literal");
  }
  Node* compositeLit(Node* type) {
    auto* c = new CompositeLit();
    c->Type = type;
    litBody(c);
    return c;
  }

  // ---- Statements (function literal bodies) ----
  BlockStmt* blockStmt() {
    auto* b = new BlockStmt();
    b->Lbrace = expect(Tok::LBRACE);
    // A function literal may stand inside an if or for header. Its statements must not inherit
    // that header's level, and the header needs its own back afterwards.
    int saved = exprLev_;
    exprLev_ = 0;
    b->List = stmtList();
    exprLev_ = saved;
    b->Rbrace = expect(Tok::RBRACE);
    return b;
  }
  NodeList stmtList() {
    NodeList list;
    // Stopping at case and default as well lets the same loop read the body of a switch clause.
    while (tok() != Tok::RBRACE && tok() != Tok::EOF_ && tok() != Tok::CASE && tok() != Tok::DEFAULT) {
      if (tok() == Tok::SEMICOLON) {
        next();
        continue;
      }
      list.push_back(stmt());
    }
    return list;
  }
  Node* stmt() {
    switch (tok()) {
      case Tok::VAR:
      case Tok::CONST:
      case Tok::TYPE: {
        auto* d = new DeclStmt();
        d->Decl = genDecl();
        expectSemi();
        return d;
      }
      case Tok::RETURN: {
        auto* r = new ReturnStmt();
        r->Return = pos();
        next();
        // A newline after return makes a semicolon, so a value on the next line is not part of the
        // return.
        if (tok() != Tok::SEMICOLON && tok() != Tok::RBRACE) r->Results = exprList();
        expectSemi();
        return r;
      }
      case Tok::BREAK:
      case Tok::CONTINUE:
      case Tok::GOTO:
      case Tok::FALLTHROUGH: {
        auto* b = new BranchStmt();
        b->TokPos = pos();
        b->Tok = tok();
        next();
        if (b->Tok != Tok::FALLTHROUGH && tok() == Tok::IDENT) b->Label = ident();
        expectSemi();
        return b;
      }
      case Tok::GO:
      case Tok::DEFER: {
        Pos p = pos();
        Tok t = tok();
        next();
        Node* call = expr();
        // Checked on the outermost node, so a call wrapped in parentheses is refused too.
        if (call->kind != NodeKind::CallExpr) throw SyntaxError{p, "expression in go or defer must be function call"};
        expectSemi();
        if (t == Tok::GO) {
          auto* g = new GoStmt();
          g->Go = p;
          g->Call = call;
          return g;
        }
        auto* d = new DeferStmt();
        d->Defer = p;
        d->Call = call;
        return d;
      }
      case Tok::LBRACE: return endsWithSemi(blockStmt());
      case Tok::IF: return endsWithSemi(ifStmt());
      case Tok::FOR: return endsWithSemi(forStmt());
      case Tok::SWITCH: return endsWithSemi(switchStmt());
      default: return endsWithSemi(simpleStmt(false));
    }
  }
  // The argument is parsed before this function is entered, so the token tested here is the one
  // after the statement. After a block, the newline behind its closing brace supplies the
  // semicolon.
  Node* endsWithSemi(Node* s) {
    expectSemi();
    return s;
  }
  NodeList exprList() {
    NodeList l;
    l.push_back(expr());
    while (tok() == Tok::COMMA) {
      next();
      l.push_back(expr());
    }
    return l;
  }
  // Reads the expression list first and lets the next token decide the kind of statement. rangeOk
  // is true only for the first clause of a for loop.
  Node* simpleStmt(bool rangeOk) {
    if (rangeOk && tok() == Tok::RANGE) {
      auto* r = new RangeStmt();
      r->Range = pos();
      next();
      r->X = expr();
      return r;
    }
    NodeList lhs = exprList();
    switch (tok()) {
      case Tok::DEFINE:
      case Tok::ASSIGN:
      case Tok::ADD_ASSIGN:
      case Tok::SUB_ASSIGN:
      case Tok::MUL_ASSIGN:
      case Tok::QUO_ASSIGN:
      case Tok::REM_ASSIGN:
      case Tok::AND_ASSIGN:
      case Tok::OR_ASSIGN:
      case Tok::XOR_ASSIGN:
      case Tok::SHL_ASSIGN:
      case Tok::SHR_ASSIGN:
      case Tok::AND_NOT_ASSIGN: {
        Pos tp = pos();
        Tok t = tok();
        next();
        // At most two variables may stand before range. For and Body are not filled in here;
        // forStmt does that once it has read the block.
        if (rangeOk && tok() == Tok::RANGE && (t == Tok::DEFINE || t == Tok::ASSIGN) && lhs.size() <= 2) {
          auto* r = new RangeStmt();
          r->Key = lhs[0];
          if (lhs.size() > 1) r->Value = lhs[1];
          r->TokPos = tp;
          r->Tok = t;
          r->Range = pos();
          next();
          r->X = expr();
          return r;
        }
        auto* a = new AssignStmt();
        a->Lhs = std::move(lhs);
        a->TokPos = tp;
        a->Tok = t;
        a->Rhs = exprList();
        return a;
      }
      default: break;
    }
    if (lhs.size() > 1) error("expected 1 expression");
    if (tok() == Tok::INC || tok() == Tok::DEC) {
      auto* s = new IncDecStmt();
      s->X = lhs[0];
      s->TokPos = pos();
      s->Tok = tok();
      next();
      return s;
    }
    if (tok() == Tok::ARROW) {
      auto* s = new SendStmt();
      s->Chan = lhs[0];
      s->Arrow = pos();
      next();
      s->Value = expr();
      return s;
    }
    auto* e = new ExprStmt();
    e->X = lhs[0];
    return e;
  }
  // if/switch headers: [init ;] cond, with composite literals of bare type
  // names not allowed.
  void header(Node*& init, Node*& cond, bool isSwitch) {
    int saved = exprLev_;
    // A negative level makes the brace after a bare name start the block, so in "if x {" x is the
    // condition and not a literal type. Each bracket pair adds one and so lifts this inside.
    exprLev_ = -1;
    if (tok() != Tok::LBRACE) {
      Node* s = nullptr;
      if (tok() != Tok::SEMICOLON) s = simpleStmt(false);
      if (tok() == Tok::SEMICOLON) {
        next();
        // The first statement turns out to be the initializer only when a semicolon follows it. In
        // "if a := f(); a > 0 {" the assignment becomes init and the comparison cond; in "if ok {"
        // the first statement is cond.
        init = s;
        if (tok() != Tok::LBRACE) {
          Node* c = simpleStmt(false);
          cond = c;
        }
      } else {
        cond = s;
      }
    }
    exprLev_ = saved;
    if (cond) {
      // The condition was read as a statement and is unwrapped to its expression here. An
      // assignment, ++ or send has no such expression and is refused. A switch may have no tag at
      // all, which leaves cond null.
      auto* es = nodeAs<ExprStmt>(cond);
      if (!es) throw SyntaxError{cond->Position(), isSwitch ? "switch expression must be an expression"
                                                              : "cannot use assignment as value"};
      cond = es->X;
    } else if (!isSwitch) {
      error("missing condition in if statement");
    }
  }
  Node* ifStmt() {
    auto* s = new IfStmt();
    s->If = expect(Tok::IF);
    header(s->Init, s->Cond, false);
    s->Body = blockStmt();
    // Else must follow on the line of the closing brace, because a newline there yields a
    // semicolon and the statement ends.
    if (tok() == Tok::ELSE) {
      next();
      if (tok() == Tok::IF) s->Else = ifStmt();
      else if (tok() == Tok::LBRACE) s->Else = blockStmt();
      else error("expected if statement or block, found " + found());
    }
    return s;
  }
  Node* switchStmt() {
    auto* s = new SwitchStmt();
    s->Switch = expect(Tok::SWITCH);
    header(s->Init, s->Tag, true);
    // The body is a block whose list holds only case clauses. It is read here and not through
    // blockStmt, which would take ordinary statements.
    auto* body = new BlockStmt();
    body->Lbrace = expect(Tok::LBRACE);
    while (tok() == Tok::CASE || tok() == Tok::DEFAULT) {
      auto* c = new CaseClause();
      c->Case = pos();
      if (tok() == Tok::CASE) {
        next();
        c->List = exprList();
      } else {
        // A default clause has no expressions, so its list stays empty.
        next();
      }
      c->Colon = expect(Tok::COLON);
      c->Body = stmtList();
      body->List.push_back(c);
    }
    body->Rbrace = expect(Tok::RBRACE);
    s->Body = body;
    return s;
  }
  // Covers the endless loop, the condition-only loop, the three-clause loop and range. Which one
  // it is shows only after the first clause has been read.
  Node* forStmt() {
    Pos forPos = expect(Tok::FOR);
    int saved = exprLev_;
    exprLev_ = -1;
    Node *init = nullptr, *cond = nullptr, *post = nullptr;
    RangeStmt* range = nullptr;
    if (tok() != Tok::LBRACE) {
      if (tok() != Tok::SEMICOLON) {
        Node* s = simpleStmt(true);
        range = nodeAs<RangeStmt>(s);
        if (!range) cond = s;
      }
      if (!range && tok() == Tok::SEMICOLON) {
        next();
        // What was taken for the condition was the initializer. For "i := 0; i < n; i++" the
        // assignment moves to init, then i < n becomes cond and i++ post. An omitted clause stays
        // null.
        init = cond;
        cond = nullptr;
        if (tok() != Tok::SEMICOLON) cond = simpleStmt(false);
        expect(Tok::SEMICOLON);
        if (tok() != Tok::LBRACE) post = simpleStmt(false);
      }
    }
    // Must come before the block, whose blockStmt saves and restores the level it finds.
    exprLev_ = saved;
    BlockStmt* body = blockStmt();
    if (range) {
      range->For = forPos;
      range->Body = body;
      return range;
    }
    auto* f = new ForStmt();
    f->For = forPos;
    f->Init = init;
    // Runs after the body has been parsed, so a syntax error inside the body is reported before a
    // wrong condition.
    if (cond) {
      auto* es = nodeAs<ExprStmt>(cond);
      if (!es) throw SyntaxError{cond->Position(), "expected for loop condition"};
      f->Cond = es->X;
    }
    f->Post = post;
    f->Body = body;
    return f;
  }
  // Reads a var, const or type declaration, single or grouped. The final semicolon is left to
  // stmt().
  Node* genDecl() {
    auto* d = new GenDecl();
    d->TokPos = pos();
    d->Tok = tok();
    next();
    // Reads one spec and serves both forms. It captures d by reference, since the keyword decides
    // between a type and a value spec.
    auto one = [&]() -> Node* {
      if (d->Tok == Tok::TYPE) {
        auto* t = new TypeSpec();
        t->Name = ident();
        // "type A = B" is an alias, marked by the position of the equals sign; without one, Assign
        // is not assigned.
        if (tok() == Tok::ASSIGN) {
          t->Assign = pos();
          next();
        }
        t->Type = type();
        return t;
      }
      auto* v = new ValueSpec();
      v->Names.push_back(ident());
      while (tok() == Tok::COMMA) {
        next();
        v->Names.push_back(ident());
      }
      // The type is optional. In a const group a line may even be a name alone, hence the checks
      // for a semicolon and the closing parenthesis.
      if (tok() != Tok::ASSIGN && tok() != Tok::SEMICOLON && tok() != Tok::RPAREN) v->Type = type();
      if (tok() == Tok::ASSIGN) {
        next();
        v->Values = exprList();
      }
      return v;
    };
    if (tok() == Tok::LPAREN) {
      d->Lparen = pos();
      next();
      while (tok() != Tok::RPAREN && tok() != Tok::EOF_) {
        d->Specs.push_back(one());
        expectSemi();
      }
      d->Rparen = expect(Tok::RPAREN);
    } else {
      d->Specs.push_back(one());
    }
    return d;
  }

  std::string_view src_;
  Scanner s_;
  // Nesting level of the expression being read. It is -1 in an if, switch or for header and 0 or
  // more elsewhere, and is raised within brackets. Code that changes it must restore it, or braces
  // after it are read wrongly.
  int exprLev_ = 0;
};

}  // namespace

// On success node is set and error is left alone; on a syntax error node is null and error holds
// "line:column: message". Only SyntaxError is caught, so other exceptions pass through.
ParseResult parseExpr(std::string_view text) {
  ParseResult r;
  try {
    // Constructed inside the try, since loading the first token can throw.
    Parser parser(text);
    r.node = parser.parseWhole();
  } catch (const SyntaxError& e) {
    // The position as line:column of the text.
    int line = 1, col = 1;
    for (Pos i = 0; i + 1 < e.pos && static_cast<size_t>(i) < text.size(); i++) {
      if (text[static_cast<size_t>(i)] == '\n') {
        line++;
        col = 1;
      } else {
        col++;
      }
    }
    r.node = nullptr;
    r.error = std::to_string(line) + ":" + std::to_string(col) + ": " + e.msg;
  }
  return r;
}

}  // namespace qk::gogen
