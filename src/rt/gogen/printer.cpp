// The printer writes a stream of text with cell terminators (see
// tabwriter.h) and keeps, beside it, the source line it stands on: a node
// with a position moves that line to the position's line, and every line
// break moves it on by one. A list or a struct takes its line breaks from
// the distance between that line and the next item's line (at most one
// blank line), so positions given by the builders become layout.
#include "rt/gogen/printer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "rt/gogen/tabwriter.h"

namespace qk::gogen {
namespace {

// Thrown from whatever depth the printer has reached when the tree lacks a required part.
// printNode catches it and drops the text written so far, so a caller gets an error rather than
// half a node.
struct Fault {
  std::string what;
};

[[noreturn]] void fault(const char* what, const Node* in) {
  throw Fault{std::string(what) + " in " + goNodeTypeName(in)};
}

// Stands for "too wide for any limit". It is 1 << 30 rather than the largest int because nodeSize
// returns maxSize + 1, which must still fit when kInfinity itself is passed as maxSize.
constexpr int kInfinity = 1 << 30;
// One above kUnaryPrec, so an operand printed with this precedence gets parentheses around unary,
// pointer and binary forms alike, as in (*p).x or (a + b).f.
constexpr int kHighestPrec = 7;
constexpr int kUnaryPrec = 6;

// The size counts bytes of printer output without the escape marks. For a multi-line node it
// covers the whole text, and nodeSize then goes by the flag instead.
struct Measure {
  int size;
  bool multiline;
};
using SizeCache = std::unordered_map<const Node*, Measure>;

Pos posOf(const Node* n) { return n ? n->Position() : NoPos; }
Pos endOf(const Node* n) { return n ? n->End() : NoPos; }

// Number literals with lower-case base prefixes and exponent letters.
std::string normalizedNumber(std::string_view v) {
  // 0XFF becomes 0xFF and 1E5 becomes 1e5. In a hexadecimal literal E is a digit, so the loop
  // lowers just the exponent letter P there: 0X1P-2 becomes 0x1p-2.
  std::string s(v);
  if (s.size() < 2) return s;
  bool hex = false;
  if (s[0] == '0' && (s[1] == 'X' || s[1] == 'x')) {
    s[1] = 'x';
    hex = true;
  } else if (s[0] == '0' && (s[1] == 'B' || s[1] == 'O')) {
    // Binary and octal literals have no exponent, so the prefix letter is the one thing to change:
    // 0B101 becomes 0b101.
    s[1] = static_cast<char>(s[1] - 'A' + 'a');
    return s;
  }
  for (char& c : s) {
    if (hex && c == 'P') c = 'p';
    if (!hex && c == 'E') c = 'e';
  }
  return s;
}

// A line comment without its trailing white space.
std::string_view trimRight(std::string_view s) {
  // A line feed is not in this set and stays.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\v' || s.back() == '\f'))
    s.remove_suffix(1);
  return s;
}

// Tells whether an operator and the first character after it would read as a different token: "-"
// before "-" gives a decrement, "/" before "*" opens a comment, "<" before "-" gives an arrow.
// text() puts a blank between them in that case.
bool mayCombine(Tok prev, char next) {
  switch (prev) {
    case Tok::ADD: return next == '+';
    case Tok::SUB: return next == '-';
    case Tok::QUO: return next == '*';
    case Tok::LSS: return next == '-' || next == '<';
    case Tok::AND: return next == '&' || next == '^';
    default: return false;
  }
}

// Walks the tree once and appends to out. White space is mostly held back as flags and written by
// the next piece of text, so a method may ask for a blank or change the indentation without
// knowing what follows. The result still holds cell ends, form feeds and escape marks, and becomes
// Go source only after alignCells.
class Printer {
 public:
  // The cache is shared with the nested printers that nodeSize and spansLines create, and must
  // outlive this object.
  explicit Printer(SizeCache& cache) : sizes_(cache) {}

  std::string out;

  // Other kinds match no branch and print nothing. printable() lists the same kinds, so a kind
  // added here has to be added there too.
  void node(const Node* n) {
    if (n->isExpr()) expr(n);
    else if (n->isStmt()) stmt(n, false);
    else if (n->isDecl()) decl(n);
    else if (n->kind == NodeKind::ValueSpec || n->kind == NodeKind::TypeSpec || n->kind == NodeKind::ImportSpec)
      spec(n, 1);
    else if (n->kind == NodeKind::File) file(n->as<File>());
  }

 private:
  // ---- Output ----
  void flushPending() {
    // A line comment runs to the end of its line, so anything printed after it would become part
    // of the comment. The break it asked for is made here unless a caller has already made one.
    if (needNewline_ && !lineStart_) newline(1, false);
    if (lineStart_) {
      // Indentation is written with the first text of a line, not with the break. Empty lines
      // therefore carry no tabs, and callers such as binaryExpr may raise indent_ after the break
      // and still have it apply to the new line.
      out.append(static_cast<size_t>(indent_), '\t');
      col_ = indent_;
      lineStart_ = false;
      pendingBlank_ = false;
    } else if (pendingBlank_) {
      out += ' ';
      col_++;
      pendingBlank_ = false;
    }
  }
  void text(std::string_view s, Tok t = Tok::ILLEGAL) {
    // Keeps tokens apart that were laid out without a blank: the negation of a negation comes out
    // as "- -x", not "--x". At the start of a line the break already separates them.
    if (!s.empty() && mayCombine(lastTok_, s[0]) && !lineStart_) pendingBlank_ = true;
    flushPending();
    out += s;
    col_ += static_cast<int64_t>(s.size());
    lastTok_ = t;
  }
  void tok(Tok t) { text(tokString(t), t); }
  // Text passed through the aligner untouched; it may span lines.
  void literal(std::string_view s, Tok t) {
    // Unlike text(), this makes no check for combining tokens; it serves strings, character
    // literals and comments.
    flushPending();
    out += kTabEscape;
    out += s;
    out += kTabEscape;
    // Line breaks inside a raw string advance both line counters, so that later breaks are
    // measured from the line where the string ends.
    int64_t nl = std::count(s.begin(), s.end(), '\n');
    curLine_ += nl;
    outLine_ += nl;
    col_ += static_cast<int64_t>(s.size());
    lastTok_ = t;
  }
  // This is a request, not output. Two calls in a row give one blank, and a line break or vtab()
  // cancels it, so callers need not check whether another method has already asked.
  void blank() {
    if (!lineStart_) pendingBlank_ = true;
  }
  // Ends a cell, which takes the place of a requested blank. At the start of a line there is no
  // cell to end.
  void vtab() {
    if (lineStart_) return;
    pendingBlank_ = false;
    out += '\v';
    col_++;
  }
  void newline(int n, bool formfeed) {
    // The first break alone can be a form feed, which closes the current section of aligned cells;
    // the second one just makes the empty line.
    for (int i = 0; i < n; i++) out += (i == 0 && formfeed) ? '\f' : '\n';
    curLine_ += n;
    outLine_ += n;
    col_ = 0;
    lineStart_ = true;
    pendingBlank_ = false;
    // The break satisfies the request left by a line comment, so the two do not add up to an empty
    // line.
    needNewline_ = false;
    lastTok_ = Tok::ILLEGAL;
  }
  void setPos(Pos p) {
    if (int64_t l = lineOf(p)) curLine_ = l;
  }
  // Breaks the line toward `line`: at least `min` line breaks, more when
  // the line lies further on, but never more than one blank line. Gives
  // the number of breaks (2 for a new section).
  int linebreak(int64_t line, int min, bool newSection) {
    int n = 0;
    // With curLine_ at 10 and a target of 15 the distance 5 is cut to 2, which is one blank line.
    // A target of 8 gives 0, and then min decides. An unknown target (0) also leaves the choice to
    // min.
    if (line > 0) n = static_cast<int>(std::clamp<int64_t>(line - curLine_, 0, 2));
    n = std::max(n, min);
    if (n <= 0) return 0;
    newline(n, newSection);
    // A new section reports at least 2 even if one break was written; exprList relies on this to
    // restart its size statistics.
    return newSection ? std::max(n, 2) : n;
  }
  // Counts the breaks really written, as setPos does not touch outLine_. Callers save outLine_
  // when an item begins, so a result above 0 means the item took more than one line.
  int64_t linesFrom(int64_t line) const { return outLine_ - line; }
  // The width printed since startCol, provided the printer still stands on the line of start. Once
  // it has moved on, or when start has no line, the answer is kInfinity, which makes funcBody
  // choose the block layout.
  int distanceFrom(Pos start, int64_t startCol) const {
    int64_t l = lineOf(start);
    if (l > 0 && l == curLine_) return static_cast<int>(col_ - startCol);
    return kInfinity;
  }

  // ---- Sizes ----
  // The length of a node printed alone on one line, or maxSize + 1 when it
  // takes more than one line or is longer.
  int nodeSize(const Node* n, int maxSize) {
    // An absent node counts as too large, so no caller picks a one-line layout on account of it.
    if (!n) return maxSize + 1;
    auto it = sizes_.find(n);
    Measure m;
    if (it != sizes_.end()) {
      m = it->second;
    } else {
      // The node is measured by printing it with a separate printer at indentation 0. The shared
      // cache keeps nested nodes from being measured again at each level above them.
      Printer p(sizes_);
      p.curLine_ = 1;
      p.node(n);
      m.multiline = false;
      m.size = 0;
      for (char c : p.out) {
        if (c == '\n' || c == '\f') m.multiline = true;
        if (c != kTabEscape) m.size++;
      }
      // The raw measure is stored, not the answer for maxSize, so one entry serves different
      // limits. Entries are keyed by address, so the tree must not change while it is being
      // printed.
      sizes_[n] = m;
    }
    return m.multiline || m.size > maxSize ? maxSize + 1 : m.size;
  }

  // ---- Comments ----
  // A line comment at the end of the item just printed.
  void lineComment(const CommentGroup* g) {
    if (!g) return;
    for (const Node* c : g->List) {
      const Comment* cm = c->as<Comment>();
      if (!lineStart_) {
        pendingBlank_ = false;
        // The comment goes into a cell of its own so that comments on neighbouring lines align. If
        // the caller has just ended a cell with vtab(), a further tab would add an empty one.
        if (out.empty() || out.back() != '\v') {
          out += '\t';
          col_++;
        }
      }
      setPos(cm->Slash);
      literal(trimRight(cm->Text), Tok::COMMENT);
      // The break is left pending because the caller often makes its own next, for instance before
      // a closing brace; flushPending() supplies it otherwise.
      needNewline_ = true;
    }
  }
  // A doc comment: its lines, then the line break to the node it documents.
  // A doc comment at the left margin (of a top-level declaration) is in
  // canonical form: no empty lines at its ends and none doubled. The lines
  // dropped for it take their line breaks with them, so that the comment
  // still ends right above its node. Each kept line comes with the number of
  // lines dropped before it.
  struct DocLine {
    const Comment* c;
    int64_t dropped;
  };
  static vm::GcVector<DocLine> canonicalDoc(const CommentGroup* g, int64_t& dropped) {
    vm::GcVector<DocLine> lines;
    auto empty = [](const Comment* c) { return trimRight(c->Text) == "//"; };
    dropped = 0;
    for (Node* n : g->List) {
      const Comment* c = n->as<Comment>();
      // For the lines "//", "// A", "//", "//", "// B", "//" this drops the first and the fourth.
      // "// A" and the third line are kept with a count of 1, "// B" with a count of 2.
      if (empty(c) && (lines.empty() || empty(lines.back().c))) {
        dropped++;
        continue;
      }
      lines.push_back({c, dropped});
    }
    // Removes the empty line left at the end; in the example above the total of dropped lines
    // becomes 3.
    while (!lines.empty() && empty(lines.back().c)) {
      lines.pop_back();
      dropped++;
    }
    return lines;
  }

  void docComment(const CommentGroup* g, Pos nodePos) {
    if (!g || g->List.empty()) return;
    int64_t dropped = 0;
    vm::GcVector<DocLine> lines;
    if (indent_ == 0) {
      lines = canonicalDoc(g, dropped);
    } else {
      for (const Node* n : g->List) lines.push_back({n->as<Comment>(), 0});
    }
    // A comment made up of nothing but empty lines prints nothing, not even the break to its node.
    if (lines.empty()) return;
    int64_t prev = 0;
    for (size_t i = 0; i < lines.size(); i++) {
      const Comment* cm = lines[i].c;
      int64_t l = lineOf(cm->Slash);
      if (l > 0) l -= lines[i].dropped;
      if (i > 0) newline(l > prev ? static_cast<int>(std::min<int64_t>(l - prev, 2)) : 1, true);
      setPos(cm->Slash);
      literal(trimRight(cm->Text), Tok::COMMENT);
      prev = l;
    }
    int64_t target = lineOf(nodePos);
    if (target > 0) target -= dropped;
    // Lines that are unknown or out of order still get one break, and a larger distance is held to
    // one blank line. The form feed keeps the comment out of the alignment of the cells below.
    newline(target > prev ? static_cast<int>(std::min<int64_t>(target - prev, 2)) : 1, true);
  }
  // Where a node begins when its doc comment is counted.
  static Pos leadPos(const Node* n) {
    // Breaks before an item are measured to this position. Measured to the item itself, the lines
    // of its doc comment would count as empty space.
    const CommentGroup* doc = nullptr;
    switch (n->kind) {
      case NodeKind::Field: doc = n->as<Field>()->Doc; break;
      case NodeKind::ValueSpec: doc = n->as<ValueSpec>()->Doc; break;
      case NodeKind::TypeSpec: doc = n->as<TypeSpec>()->Doc; break;
      case NodeKind::ImportSpec: doc = n->as<ImportSpec>()->Doc; break;
      case NodeKind::GenDecl: doc = n->as<GenDecl>()->Doc; break;
      case NodeKind::FuncDecl: doc = n->as<FuncDecl>()->Doc; break;
      default: break;
    }
    if (doc && !doc->List.empty()) return doc->List.front()->as<Comment>()->Slash;
    return n->Position();
  }

  // ---- Expressions ----
  void expr(const Node* x) { expr1(x, 0, 1); }
  // Precedence 0 means that no parentheses are needed here; depth still carries the spacing level
  // of the surrounding expression.
  void expr0(const Node* x, int depth) { expr1(x, 0, depth); }

  // Parentheses group visibly by themselves, so one level of tight spacing is given back inside
  // them. Depth stays at 1 or more because cutoff() tests for exactly 1.
  static int reduceDepth(int depth) { return std::max(depth - 1, 1); }

  // The operator an operand begins with: a unary expression's, or the sign
  // of a negative number literal (which reads back as a negation).
  static Tok unaryOp(const Node* y) {
    // The const_cast is there for the signature of nodeAs; the node is not changed.
    if (auto* u = nodeAs<UnaryExpr>(const_cast<Node*>(y))) return u->Op;
    if (auto* l = nodeAs<BasicLit>(const_cast<Node*>(y)))
      if (l->LitKind != Tok::STRING && l->LitKind != Tok::CHAR && l->Value[0] == '-') return Tok::SUB;
    return Tok::ILLEGAL;
  }

  static void walkBinary(const BinaryExpr* e, bool& has4, bool& has5, int& maxProblem) {
    // Collects which precedences occur in the part of the tree that prints without parentheses: 4
    // is the level of + and -, 5 that of * and /. It also notes operator pairs that need a blank
    // to be read correctly.
    int prec = tokPrecedence(e->Op);
    if (prec == 4) has4 = true;
    if (prec == 5) has5 = true;
    // Go's binary operators group to the left, so a left operand of equal precedence belongs to
    // the same run, while a right one must bind tighter. Other operands get parentheses and choose
    // their spacing on their own.
    if (auto* l = nodeAs<BinaryExpr>(const_cast<Node*>(e->X)))
      if (tokPrecedence(l->Op) >= prec) walkBinary(l, has4, has5, maxProblem);
    Node* y = e->Y;
    if (auto* r = nodeAs<BinaryExpr>(y)) {
      if (tokPrecedence(r->Op) > prec) walkBinary(r, has4, has5, maxProblem);
    } else if (y && y->kind == NodeKind::StarExpr) {
      // In a / *p the two characters would open a comment if printed together. The value 5 makes
      // cutoff() return 6, which puts blanks around operators of precedence 5 as well.
      if (e->Op == Tok::QUO) maxProblem = 5;
    } else if (unaryOp(y) != Tok::ILLEGAL) {
      std::string pair = std::string(tokString(e->Op)) + std::string(tokString(unaryOp(y)));
      // Here "&" before "&x" or "^x" would read as one operator. The "++" and "--" pairs need
      // blanks just at level 4, so a*b + +c keeps its product tight.
      if (pair == "/*" || pair == "&&" || pair == "&^") maxProblem = 5;
      else if (pair == "++" || pair == "--") maxProblem = std::max(maxProblem, 4);
    }
  }
  static int cutoff(const BinaryExpr* e, int depth) {
    bool has4 = false, has5 = false;
    int maxProblem = 0;
    walkBinary(e, has4, has5, maxProblem);
    // Operators with a precedence below the returned value get blanks around them.
    if (maxProblem > 0) return maxProblem + 1;
    // At depth 1 the sum a*b + c gets cutoff 5, so + has blanks and * has none. An expression with
    // operators of one of these levels gets 6 and prints as a * b. Deeper down the cutoff is 4:
    // sums become tight too, while comparisons, && and || keep their blanks.
    if (has4 && has5) return depth == 1 ? 5 : 4;
    return depth == 1 ? 6 : 4;
  }
  static int diffPrec(const Node* x, int prec) {
    // A left operand of the same precedence continues the chain and stays at the same depth, so
    // the operators of a + b + c are all spaced alike. Other operands count as one level deeper.
    auto* b = nodeAs<BinaryExpr>(const_cast<Node*>(x));
    return b && tokPrecedence(b->Op) == prec ? 0 : 1;
  }

  void binaryExpr(const BinaryExpr* x, int prec1, int cut, int depth) {
    int prec = tokPrecedence(x->Op);
    // In (a + b) * c the sum has precedence 4 and is called with 5, so it needs parentheses. The
    // second call passes precedence 0, which ends the recursion, and its reduced depth of 1 lets
    // the sum keep its blanks.
    if (prec < prec1) {
      text("(", Tok::LPAREN);
      expr0(x, reduceDepth(depth));
      text(")", Tok::RPAREN);
      return;
    }
    if (!x->X || !x->Y) fault("missing operand", x);
    bool printBlank = prec < cut;
    expr1(x->X, prec, depth + diffPrec(x->X, prec));
    if (printBlank) blank();
    // Read before setPos() moves to the operator, because the break is to be judged from the line
    // where the left operand ended.
    int64_t xline = curLine_;
    int64_t yline = lineOf(posOf(x->Y));
    setPos(x->OpPos);
    // The operator is printed before a possible break. Were it to start the next line, Go would
    // insert a semicolon after the left operand and end the statement there.
    tok(x->Op);
    bool indented = false;
    // The right operand starts a new line when it lies on a later line (a
    // position before the left operand's line, which parsed text can give,
    // does not break the line).
    if (xline > 0 && yline > xline) {
      if (linebreak(yline, 1, true) > 0) {
        indent_++;
        indented = true;
        printBlank = false;
      }
    }
    if (printBlank) blank();
    // One precedence higher than the operator, so a right operand of equal precedence keeps its
    // parentheses: a - (b - c) must not turn into a - b - c.
    expr1(x->Y, prec + 1, depth + 1);
    if (indented) indent_--;
  }

  // Lays out a comma-separated list between prev0, the bracket or token before it, and next0, the
  // one after it. NoPos for prev0 keeps the first item on the current line. With commaTerm a list
  // that ends above its closing bracket gets a final comma; this needs the line of next0.
  void exprList(Pos prev0, const NodeList& list, int depth, bool commaTerm, Pos next0) {
    if (list.empty()) return;
    for (const Node* x : list)
      if (!x) throw Fault{"absent element of a list"};
    int64_t prevLine = lineOf(prev0), nextLine = lineOf(next0);
    int64_t line = lineOf(posOf(list.front()));
    int64_t endLine = lineOf(endOf(list.back()));
    // The whole list lies on the line of its opening bracket, so no break or alignment has to be
    // worked out.
    if (prevLine > 0 && prevLine == line && line == endLine) {
      for (size_t i = 0; i < list.size(); i++) {
        if (i > 0) {
          setPos(posOf(list[i]));
          text(",", Tok::COMMA);
          blank();
        }
        expr0(list[i], depth);
      }
      return;
    }
    bool indented = false;
    // The index of the last item that began a new line, or -1 while there has been none.
    int prevBreak = -1;
    // A first item below the bracket starts a new line. The minimum of 0 means that linebreak()
    // writes nothing when the current line has already reached that item.
    if (prevLine > 0 && prevLine < line && linebreak(line, 0, true) > 0) {
      indent_++;
      indented = true;
      prevBreak = 0;
    }
    int size = 0;
    double lnsum = 0;
    int count = 0;
    int64_t lastLine = prevLine;
    for (size_t i = 0; i < list.size(); i++) {
      const Node* x = list[i];
      line = lineOf(posOf(x));
      bool useFF = true;
      int prevSize = size;
      // Measured as a whole first: a pair takes part in alignment only if it fits on one line, and
      // then its key is what counts. Size 0 marks an item that is not compared, either because it
      // spans lines or because the list has no known bounds.
      size = nodeSize(x, 1000000);
      const KeyValueExpr* pair = nodeAs<KeyValueExpr>(const_cast<Node*>(x));
      if (size <= 1000000 && prevLine > 0 && nextLine > 0) {
        if (pair) size = nodeSize(pair->Key, 1000000);
      } else {
        size = 0;
      }
      if (prevSize > 0 && size > 0) {
        // Small neighbours stay in one aligned section. The test of count comes first because
        // count is the divisor below; it is 0 right after a section has been closed.
        if (count == 0 || (prevSize <= 40 && size <= 40)) {
          useFF = false;
        } else {
          // A large item is compared with the geometric mean of the section. After sizes 10 and
          // 10, a size of 50 gives the ratio 5 and closes the section, so that one long key does
          // not push the other values far to the right. Ratios between 0.4 and 2.5 keep it open.
          double geomean = std::exp(lnsum / count);
          double ratio = size / geomean;
          useFF = 2.5 * ratio <= 1 || 2.5 <= ratio;
        }
      }
      bool needsBreak = lastLine > 0 && lastLine < line;
      if (i > 0) {
        // When a break is due the current line must stay where the previous item ended, or
        // linebreak() would see no distance to cover.
        if (!needsBreak) setPos(posOf(x));
        text(",", Tok::COMMA);
        bool needsBlank = true;
        if (needsBreak) {
          // A section also ends when the line above held several items. If item 0 began a line and
          // items 1 and 2 followed on it, then for item 3 the test is 0 + 1 < 3, and a form feed
          // is written.
          int nb = linebreak(line, 0, useFF || prevBreak + 1 < static_cast<int>(i));
          if (nb > 0) {
            if (!indented) indent_++;
            indented = true;
            prevBreak = static_cast<int>(i);
            needsBlank = false;
          }
          // Either a new section or an empty line, so the mean starts afresh with this item.
          if (nb > 1) {
            lnsum = 0;
            count = 0;
          }
        }
        if (needsBlank) blank();
      }
      // A pair that begins its own line puts its value in a separate cell, which lines up the
      // values of consecutive pairs. Pairs elsewhere take the plain form with a blank after the
      // colon.
      if (list.size() > 1 && pair && size > 0 && needsBreak) {
        expr(pair->Key);
        setPos(pair->Colon);
        text(":", Tok::COLON);
        vtab();
        expr(pair->Value);
      } else {
        expr0(x, depth);
      }
      if (size > 0) {
        // Adding logarithms yields the geometric mean through exp(lnsum / count).
        lnsum += std::log(static_cast<double>(size));
        count++;
      }
      if (line > 0) lastLine = line;
    }
    // A list that stayed on the line of its opening bracket closes there
    // (gofmt joins such a list with its bracket again), whatever position
    // the closing bracket has.
    if (commaTerm && nextLine > 0 && curLine_ < nextLine && (indented || prevLine == 0 || prevLine < curLine_)) {
      // Go needs this comma: without it the line break before the closing bracket would insert a
      // semicolon.
      text(",", Tok::COMMA);
      if (indented) indent_--;
      newline(1, true);
      return;
    }
    if (indented) indent_--;
  }

  void identList(const NodeList& names) {
    for (size_t i = 0; i < names.size(); i++) {
      if (i > 0) {
        text(",", Tok::COMMA);
        blank();
      }
      if (!names[i]) throw Fault{"absent name"};
      expr(names[i]);
    }
  }

  // In a parameter or a single result, parentheses around the whole type carry no meaning: func(x
  // (int)) prints as func(x int).
  static const Node* stripParensAlways(const Node* x) {
    while (x && x->kind == NodeKind::ParenExpr) x = x->as<ParenExpr>()->X;
    return x;
  }
  // Follows the positions where a literal stays exposed to the parser. Call arguments, indices and
  // parenthesized parts are not searched, because their own brackets already keep the literal's
  // brace apart from the block.
  static bool hasTypedCompositeLit(const Node* x) {
    if (!x) return false;
    switch (x->kind) {
      case NodeKind::CompositeLit: return x->as<CompositeLit>()->Type != nullptr;
      case NodeKind::BinaryExpr:
        return hasTypedCompositeLit(x->as<BinaryExpr>()->X) || hasTypedCompositeLit(x->as<BinaryExpr>()->Y);
      case NodeKind::UnaryExpr: return hasTypedCompositeLit(x->as<UnaryExpr>()->X);
      case NodeKind::SelectorExpr: return hasTypedCompositeLit(x->as<SelectorExpr>()->X);
      case NodeKind::IndexExpr: return hasTypedCompositeLit(x->as<IndexExpr>()->X);
      case NodeKind::CallExpr: return hasTypedCompositeLit(x->as<CallExpr>()->Fun);
      default: return false;
    }
  }
  // Parentheses around a control clause's expression are dropped unless a
  // composite literal inside would then read as the block.
  static const Node* stripParens(const Node* x) {
    while (x && x->kind == NodeKind::ParenExpr) {
      const Node* inner = x->as<ParenExpr>()->X;
      // Peels one layer at a time. From ((T{1} == x)) the outer pair goes, since its inner node is
      // itself parenthesized, and the inner pair stays, since the comparison exposes T{1}.
      if (hasTypedCompositeLit(inner)) break;
      x = inner;
    }
    return x;
  }

  void parameters(const FieldList* fields) {
    setPos(fields->Opening);
    text("(", Tok::LPAREN);
    if (!fields->List.empty()) {
      // Holds the line where the previous parameter's type ended, or that of the opening
      // parenthesis at first. A parameter that begins on a later line starts a new line.
      int64_t prevLine = lineOf(fields->Opening);
      bool indented = false;
      for (size_t i = 0; i < fields->List.size(); i++) {
        const Field* par = fields->List[i] ? fields->List[i]->as<Field>() : nullptr;
        if (!par) throw Fault{"absent parameter"};
        int64_t begLine = lineOf(par->Position());
        int64_t endLine = lineOf(endOf(par->Type));
        bool needsBreak = prevLine > 0 && prevLine < begLine;
        if (i > 0) {
          // As in exprList, the position is taken over early only if no break is due, since
          // linebreak() needs the old line to measure from.
          if (!needsBreak) setPos(par->Position());
          text(",", Tok::COMMA);
        }
        if (needsBreak && linebreak(begLine, 0, true) > 0) {
          if (!indented) indent_++;
          indented = true;
        } else if (i > 0) {
          blank();
        }
        if (!par->Names.empty()) {
          identList(par->Names);
          blank();
        }
        if (!par->Type) fault("missing type", par);
        expr(stripParensAlways(par->Type));
        prevLine = endLine;
      }
      int64_t closing = lineOf(fields->Closing);
      if (closing > 0 && prevLine < closing) {
        // A closing parenthesis on a later line needs a comma before the break, or Go would insert
        // a semicolon there.
        text(",", Tok::COMMA);
        linebreak(closing, 0, true);
      }
      if (indented) indent_--;
    }
    setPos(fields->Closing);
    text(")", Tok::RPAREN);
  }

  // Prints what follows the func keyword or the name. Function types, function literals,
  // declarations and interface methods share it, so the keyword itself is left to the caller.
  void signature(const FuncType* t) {
    if (t->TypeParams && !t->TypeParams->List.empty()) {
      text("[", Tok::LBRACK);
      for (size_t i = 0; i < t->TypeParams->List.size(); i++) {
        const Field* f = t->TypeParams->List[i]->as<Field>();
        if (i > 0) {
          text(",", Tok::COMMA);
          blank();
        }
        identList(f->Names);
        blank();
        expr(f->Type);
      }
      text("]", Tok::RBRACK);
    }
    if (t->Params) parameters(t->Params);
    else text("()", Tok::RPAREN);
    if (const FieldList* res = t->Results) {
      size_t n = res->NumFields();
      if (n > 0) {
        blank();
        const Field* f0 = res->List.front() ? res->List.front()->as<Field>() : nullptr;
        // One unnamed result goes without parentheses, so func() (int) prints as func() int. A
        // named result or several results need them.
        if (n == 1 && f0 && f0->Names.empty()) {
          if (!f0->Type) fault("missing type", f0);
          expr(stripParensAlways(f0->Type));
        } else {
          parameters(res);
        }
      }
    }
  }

  // Decides whether one field can share the line with its braces, as in struct{ x int }. A tag or
  // a comment rules that out.
  bool isOneLineFieldList(const NodeList& list) {
    if (list.size() != 1 || !list[0]) return false;
    const Field* f = list[0]->as<Field>();
    if (f->Tag || f->Comment || f->Doc) return false;
    int namesSize = 0;
    for (size_t i = 0; i < f->Names.size(); i++) {
      if (i > 0) namesSize += 2;
      if (f->Names[i]) namesSize += static_cast<int>(std::strlen(f->Names[i]->as<Ident>()->Name));
    }
    // Names of whatever length count as 1, so the limit of 30 falls on the type: up to 29 with
    // names, up to 30 without.
    if (namesSize > 0) namesSize = 1;
    return namesSize + nodeSize(f->Type, 30) <= 30;
  }

  void fieldList(const FieldList* fields, bool isStruct) {
    if (!fields) fault("missing field list", nullptr);
    Pos lbrace = fields->Opening, rbrace = fields->Closing;
    const NodeList& list = fields->List;
    for (const Node* f : list)
      if (!f) throw Fault{"absent field"};
    bool hasComments = false;
    for (const Node* f : list)
      if (f->as<Field>()->Doc || f->as<Field>()->Comment) hasComments = true;
    // Both braces must have a known line and the same one; a type without positions therefore gets
    // the multi-line form.
    bool oneLine = lineOf(lbrace) > 0 && lineOf(rbrace) > 0 && lineOf(lbrace) == lineOf(rbrace);
    if (!hasComments && oneLine) {
      if (list.empty()) {
        setPos(lbrace);
        text("{", Tok::LBRACE);
        setPos(rbrace);
        text("}", Tok::RBRACE);
        return;
      }
      if (isOneLineFieldList(list)) {
        setPos(lbrace);
        text("{", Tok::LBRACE);
        blank();
        const Field* f = list[0]->as<Field>();
        if (isStruct) {
          identList(f->Names);
          if (!f->Names.empty()) blank();
          expr(f->Type);
        } else {
          interfaceElem(f);
        }
        blank();
        setPos(rbrace);
        text("}", Tok::RBRACE);
        return;
      }
    }
    // The multi-line form has a blank before the brace, as in "struct {", while the one-line forms
    // above have none.
    blank();
    setPos(lbrace);
    text("{", Tok::LBRACE);
    indent_++;
    if (hasComments || !list.empty()) newline(1, true);
    int64_t line = 0;
    // A single field has no neighbours to align with, so plain blanks separate its parts instead
    // of cells.
    bool vtabSep = list.size() != 1;
    for (size_t i = 0; i < list.size(); i++) {
      const Field* f = list[i]->as<Field>();
      // A field that follows one of several lines opens a new section, so that cells are not
      // aligned across the long field.
      if (i > 0) linebreak(lineOf(leadPos(f)), 1, linesFrom(line) > 0);
      docComment(f->Doc, f->Position());
      // Taken after the doc comment, so that the comment's lines do not make a one-line field look
      // like a long one.
      line = outLine_;
      // The number of cells still missing before a trailing comment. An embedded type fills one
      // cell fewer than a name with its type, so it needs 2 where the other needs 1, and the
      // comments end up in the same column.
      int extraTabs = 0;
      auto sep = [&] {
        if (vtabSep) vtab();
        else blank();
      };
      if (isStruct) {
        if (!f->Names.empty()) {
          identList(f->Names);
          sep();
          if (!f->Type) fault("missing type", f);
          expr(f->Type);
          extraTabs = 1;
        } else {
          if (!f->Type) fault("missing type", f);
          expr(f->Type);
          extraTabs = 2;
        }
        if (f->Tag) {
          // With names and cells in use, two cell ends stand between the type and the tag; after
          // an embedded type there is one.
          if (!f->Names.empty() && vtabSep) sep();
          sep();
          expr(f->Tag);
          extraTabs = 0;
        }
        if (f->Comment) {
          for (; extraTabs > 0; extraTabs--) sep();
          lineComment(f->Comment);
        }
      } else {
        interfaceElem(f);
        if (f->Comment) lineComment(f->Comment);
      }
    }
    indent_--;
    // This break also answers the request left by a comment on the last field, so no empty line
    // appears before the brace.
    newline(1, true);
    setPos(rbrace);
    text("}", Tok::RBRACE);
  }

  // A method has a name and prints as the name and signature without func. An element without a
  // name is an embedded type or a type constraint.
  void interfaceElem(const Field* f) {
    if (!f->Names.empty()) {
      expr(f->Names.front());
      const FuncType* ft = nodeAs<FuncType>(f->Type);
      if (!ft) fault("missing method signature", f);
      signature(ft);
    } else {
      if (!f->Type) fault("missing type", f);
      expr(f->Type);
    }
  }

  void funcBody(int headerSize, bool vtabSep, const BlockStmt* b) {
    // A declaration may have no body, and then nothing follows its signature.
    if (!b) return;
    constexpr int maxSize = 100;
    // The header is tested on its own first, so a header of kInfinity neither enters the sum nor
    // causes the body to be measured. A header of 60 and a body of 40 share a line; with a body of
    // 41 the total is 101 and the block form is used.
    if (headerSize <= maxSize && headerSize + bodySize(b, maxSize) <= maxSize) {
      // Declarations ask for a cell here, which lines up the bodies of one-line functions on
      // consecutive lines. Function literals ask for a blank.
      if (vtabSep) vtab();
      else blank();
      setPos(b->Lbrace);
      text("{", Tok::LBRACE);
      if (!b->List.empty()) {
        blank();
        for (size_t i = 0; i < b->List.size(); i++) {
          if (i > 0) {
            text(";", Tok::SEMICOLON);
            blank();
          }
          stmt(b->List[i], i + 1 == b->List.size());
        }
        blank();
      }
      setPos(b->Rbrace);
      text("}", Tok::RBRACE);
      return;
    }
    blank();
    block(b, 1);
  }

  int bodySize(const BlockStmt* b, int maxSize) {
    int64_t l1 = lineOf(b->Lbrace), l2 = lineOf(b->Rbrace);
    // Braces that stood on different lines keep the body open, however short it is.
    if (l1 > 0 && l2 > 0 && l1 != l2) return maxSize + 1;
    if (b->List.size() > 5) return maxSize + 1;
    int size = 0;
    for (size_t i = 0; i < b->List.size(); i++) {
      if (size > maxSize) break;
      // Two for the semicolon and the blank between statements. A statement that needs several
      // lines comes back from nodeSize as maxSize + 1 and so rules out the one-line form.
      if (i > 0) size += 2;
      size += nodeSize(b->List[i], maxSize);
    }
    return size;
  }

  // prec1 is the lowest precedence that may stand here without parentheses; binary, unary and
  // pointer expressions compare themselves with it. depth controls the blanks around binary
  // operators and grows inside indices and longer argument lists.
  void expr1(const Node* x, int prec1, int depth) {
    if (!x) throw Fault{"absent expression"};
    switch (x->kind) {
      case NodeKind::Ident: {
        auto* id = x->as<Ident>();
        setPos(id->NamePos);
        text(id->Name, Tok::IDENT);
        break;
      }
      case NodeKind::BasicLit: {
        auto* l = x->as<BasicLit>();
        setPos(l->ValuePos);
        // Strings may hold tabs and line breaks, which alignCells would take for layout, so they
        // go through the escaped path.
        if (l->LitKind == Tok::STRING || l->LitKind == Tok::CHAR) literal(l->Value, l->LitKind);
        else text(normalizedNumber(l->Value), l->LitKind);
        break;
      }
      case NodeKind::BinaryExpr: {
        auto* b = x->as<BinaryExpr>();
        binaryExpr(b, prec1, cutoff(b, std::max(depth, 1)), std::max(depth, 1));
        break;
      }
      case NodeKind::KeyValueExpr: {
        auto* kv = x->as<KeyValueExpr>();
        expr(kv->Key);
        setPos(kv->Colon);
        text(":", Tok::COLON);
        blank();
        expr(kv->Value);
        break;
      }
      case NodeKind::StarExpr: {
        auto* s = x->as<StarExpr>();
        // Reached from a selector, call or index on a dereference: without parentheses (*p).x
        // would mean *(p.x).
        if (kUnaryPrec < prec1) {
          text("(", Tok::LPAREN);
          setPos(s->Star);
          tok(Tok::MUL);
          expr(s->X);
          text(")", Tok::RPAREN);
        } else {
          setPos(s->Star);
          tok(Tok::MUL);
          expr(s->X);
        }
        break;
      }
      case NodeKind::UnaryExpr: {
        auto* u = x->as<UnaryExpr>();
        if (kUnaryPrec < prec1) {
          text("(", Tok::LPAREN);
          // Starting again at precedence 0 leads to the other branch, which prints the operator
          // itself.
          expr(u);
          text(")", Tok::RPAREN);
        } else {
          setPos(u->OpPos);
          tok(u->Op);
          if (u->Op == Tok::RANGE) blank();
          expr1(u->X, kUnaryPrec, depth);
        }
        break;
      }
      case NodeKind::FuncLit: {
        auto* f = x->as<FuncLit>();
        if (!f->Type) fault("missing type", f);
        Pos start = f->Type->Position();
        setPos(start);
        tok(Tok::FUNC);
        // tok() has just added the four letters of func, so this is the column where the literal
        // begins.
        int64_t startCol = col_ - 4;
        signature(f->Type);
        funcBody(distanceFrom(start, startCol), false, f->Body);
        break;
      }
      case NodeKind::ParenExpr: {
        auto* p = x->as<ParenExpr>();
        // Doubled parentheses collapse to the innermost pair: ((x)) prints as (x).
        if (p->X && p->X->kind == NodeKind::ParenExpr) {
          expr0(p->X, depth);
        } else {
          setPos(p->Lparen);
          text("(", Tok::LPAREN);
          expr0(p->X, reduceDepth(depth));
          setPos(p->Rparen);
          text(")", Tok::RPAREN);
        }
        break;
      }
      case NodeKind::SelectorExpr: {
        auto* s = x->as<SelectorExpr>();
        expr1(s->X, kHighestPrec, depth);
        text(".", Tok::PERIOD);
        if (!s->Sel) fault("missing selector", s);
        expr(s->Sel);
        break;
      }
      case NodeKind::TypeAssertExpr: {
        auto* t = x->as<TypeAssertExpr>();
        expr1(t->X, kHighestPrec, 1);
        text(".", Tok::PERIOD);
        setPos(t->Lparen);
        text("(", Tok::LPAREN);
        if (t->Type) expr(t->Type);
        else tok(Tok::TYPE);
        setPos(t->Rparen);
        text(")", Tok::RPAREN);
        break;
      }
      case NodeKind::IndexExpr: {
        auto* ix = x->as<IndexExpr>();
        expr1(ix->X, kHighestPrec, 1);
        setPos(ix->Lbrack);
        text("[", Tok::LBRACK);
        // One level deeper, so a sum in an index is tight: a[i+1].
        expr0(ix->Index, depth + 1);
        setPos(ix->Rbrack);
        text("]", Tok::RBRACK);
        break;
      }
      case NodeKind::IndexListExpr: {
        auto* ix = x->as<IndexListExpr>();
        expr1(ix->X, kHighestPrec, 1);
        setPos(ix->Lbrack);
        text("[", Tok::LBRACK);
        exprList(ix->Lbrack, ix->Indices, depth + 1, true, ix->Rbrack);
        setPos(ix->Rbrack);
        text("]", Tok::RBRACK);
        break;
      }
      case NodeKind::SliceExpr: {
        auto* s = x->as<SliceExpr>();
        expr1(s->X, kHighestPrec, 1);
        setPos(s->Lbrack);
        text("[", Tok::LBRACK);
        const Node* idx[3] = {s->Low, s->High, s->Max};
        // The flag, not the presence of Max, decides whether there are two colons.
        size_t n = s->Slice3 ? 3 : 2;
        bool needsBlanks = false;
        if (depth <= 1) {
          int count = 0;
          bool binaries = false;
          for (size_t i = 0; i < n; i++)
            if (idx[i]) {
              count++;
              if (idx[i]->kind == NodeKind::BinaryExpr) binaries = true;
            }
          // Blanks around the colon show where one bound ends when a bound is itself an operation:
          // s[i+1 : n]. With a single bound, as in s[i+1:], or with plain names, as in s[a:b],
          // they are left out.
          needsBlanks = count > 1 && binaries;
        }
        for (size_t i = 0; i < n; i++) {
          if (i > 0) {
            if (idx[i - 1] && needsBlanks) blank();
            text(":", Tok::COLON);
            if (idx[i] && needsBlanks) blank();
          }
          if (idx[i]) expr0(idx[i], depth + 1);
        }
        setPos(s->Rbrack);
        text("]", Tok::RBRACK);
        break;
      }
      case NodeKind::CallExpr: {
        auto* c = x->as<CallExpr>();
        // Several arguments tighten the operators inside them, so the commas separate most
        // visibly: f(a + b), but f(a+b, c).
        if (c->Args.size() > 1) depth++;
        if (c->Fun && c->Fun->kind == NodeKind::FuncType) {
          // In a conversion to a function type, (func())(x), the argument would read as the result
          // list if the type had no parentheses.
          text("(", Tok::LPAREN);
          expr1(c->Fun, kHighestPrec, depth);
          text(")", Tok::RPAREN);
        } else {
          expr1(c->Fun, kHighestPrec, depth);
        }
        setPos(c->Lparen);
        text("(", Tok::LPAREN);
        if (c->Ellipsis != NoPos) {
          // The list ends at the ellipsis, which must follow the last argument directly, so no
          // final comma is allowed here. One is added after the ellipsis below if the closing
          // parenthesis lies on a later line.
          exprList(c->Lparen, c->Args, depth, false, c->Ellipsis);
          bool leftParenLine = curLine_ > lineOf(c->Lparen);
          setPos(c->Ellipsis);
          tok(Tok::ELLIPSIS);
          if (leftParenLine && lineOf(c->Rparen) > 0 && lineOf(c->Ellipsis) < lineOf(c->Rparen)) {
            text(",", Tok::COMMA);
            newline(1, true);
          }
        } else {
          exprList(c->Lparen, c->Args, depth, true, c->Rparen);
        }
        setPos(c->Rparen);
        text(")", Tok::RPAREN);
        break;
      }
      case NodeKind::CompositeLit: {
        auto* c = x->as<CompositeLit>();
        // Elements of a literal may leave out their type and then consist of the braces alone.
        if (c->Type) expr1(c->Type, kHighestPrec, depth);
        setPos(c->Lbrace);
        text("{", Tok::LBRACE);
        // Braces start a fresh context, so the depth goes back to 1 whatever surrounds the
        // literal.
        exprList(c->Lbrace, c->Elts, 1, true, c->Rbrace);
        setPos(c->Rbrace);
        text("}", Tok::RBRACE);
        break;
      }
      case NodeKind::Ellipsis: {
        auto* e = x->as<Ellipsis>();
        setPos(e->EllipsisPos);
        tok(Tok::ELLIPSIS);
        if (e->Elt) expr(e->Elt);
        break;
      }
      case NodeKind::ArrayType: {
        auto* a = x->as<ArrayType>();
        setPos(a->Lbrack);
        text("[", Tok::LBRACK);
        // Without a length this is the slice type []T.
        if (a->Len) expr(a->Len);
        text("]", Tok::RBRACK);
        expr(a->Elt);
        break;
      }
      case NodeKind::StructType: {
        auto* s = x->as<StructType>();
        setPos(s->Struct);
        tok(Tok::STRUCT);
        fieldList(s->Fields, true);
        break;
      }
      case NodeKind::FuncType: {
        auto* f = x->as<FuncType>();
        setPos(f->Func);
        tok(Tok::FUNC);
        signature(f);
        break;
      }
      case NodeKind::InterfaceType: {
        auto* i = x->as<InterfaceType>();
        setPos(i->Interface);
        tok(Tok::INTERFACE);
        fieldList(i->Methods, false);
        break;
      }
      case NodeKind::MapType: {
        auto* m = x->as<MapType>();
        setPos(m->Map);
        tok(Tok::MAP);
        text("[", Tok::LBRACK);
        expr(m->Key);
        text("]", Tok::RBRACK);
        expr(m->Value);
        break;
      }
      case NodeKind::ChanType: {
        auto* c = x->as<ChanType>();
        setPos(c->Begin);
        // The arrow's place gives the direction: <-chan T receives, chan<- T sends, and chan T has
        // no arrow.
        if (c->Dir == RECV) {
          tok(Tok::ARROW);
          tok(Tok::CHAN);
        } else {
          tok(Tok::CHAN);
          if (c->Dir == SEND) {
            setPos(c->Arrow);
            tok(Tok::ARROW);
          }
        }
        blank();
        expr(c->Value);
        break;
      }
      default: fault("not an expression", x);
    }
  }

  // ---- Statements ----
  void block(const BlockStmt* b, int nindent) {
    // nindent is 1 for ordinary blocks and 0 for a switch, whose case clauses stand in the column
    // of the switch keyword.
    if (!b) throw Fault{"absent block"};
    setPos(b->Lbrace);
    text("{", Tok::LBRACE);
    stmtList(b->List, nindent, true);
    // At least one break, so the closing brace has a line of its own even in an empty block.
    linebreak(lineOf(b->Rbrace), 1, true);
    setPos(b->Rbrace);
    text("}", Tok::RBRACE);
  }

  void stmtList(const NodeList& list, int nindent, bool nextIsRBrace) {
    indent_ += nindent;
    int64_t line = 0;
    for (size_t i = 0; i < list.size(); i++) {
      const Node* s = list[i];
      if (!s) throw Fault{"absent statement"};
      // A declaration statement is measured from its doc comment; the other statements have none.
      // The form feed ends the aligned section at the start of a list, between case clauses and
      // after a statement of several lines.
      linebreak(lineOf(s->kind == NodeKind::DeclStmt && s->as<DeclStmt>()->Decl ? leadPos(s->as<DeclStmt>()->Decl)
                                                                                 : s->Position()),
                1, i == 0 || nindent == 0 || linesFrom(line) > 0);
      line = outLine_;
      stmt(s, nextIsRBrace && i + 1 == list.size());
    }
    indent_ -= nindent;
  }

  void controlClause(bool isFor, const Node* init, const Node* cond, const Node* post) {
    blank();
    bool needsBlank = false;
    // Without an init and a post part no semicolons are needed: "for cond {" or "if cond {". The
    // blank requested above is enough for a bare "for {".
    if (!init && !post) {
      if (cond) {
        expr(stripParens(cond));
        needsBlank = true;
      }
    } else {
      if (init) stmt(init, false);
      text(";", Tok::SEMICOLON);
      blank();
      if (cond) {
        expr(stripParens(cond));
        needsBlank = true;
      }
      // A for clause needs both semicolons even when parts are absent: an init alone prints as
      // "for i := 0; ; {". An if or a switch has just the one after its init.
      if (isFor) {
        text(";", Tok::SEMICOLON);
        blank();
        needsBlank = false;
        if (post) {
          stmt(post, false);
          needsBlank = true;
        }
      }
    }
    if (needsBlank) blank();
  }

  void stmt(const Node* s, bool nextIsRBrace) {
    if (!s) throw Fault{"absent statement"};
    switch (s->kind) {
      case NodeKind::ExprStmt: expr0(s->as<ExprStmt>()->X, 1); break;
      case NodeKind::AssignStmt: {
        auto* a = s->as<AssignStmt>();
        // When both sides have several items, operators are printed tight so that the commas stand
        // out: a, b = b+1, a+1.
        int depth = a->Lhs.size() > 1 && a->Rhs.size() > 1 ? 2 : 1;
        exprList(a->Position(), a->Lhs, depth, false, a->TokPos);
        blank();
        setPos(a->TokPos);
        tok(a->Tok);
        blank();
        // The operator's position serves as the opening bracket, so a right side that begins on a
        // later line is broken there and indented.
        exprList(a->TokPos, a->Rhs, depth, false, NoPos);
        break;
      }
      case NodeKind::DeclStmt:
        if (!s->as<DeclStmt>()->Decl) fault("missing declaration", s);
        decl(s->as<DeclStmt>()->Decl);
        break;
      case NodeKind::ReturnStmt: {
        auto* r = s->as<ReturnStmt>();
        setPos(r->Return);
        tok(Tok::RETURN);
        if (!r->Results.empty()) {
          blank();
          // Several results of more than one line each are indented as a
          // whole, as gofmt lays out such a list.
          int multi = 0;
          // Measured against kInfinity, a result exceeds the limit because it spans lines, not
          // because it is wide.
          if (r->Results.size() >= 2)
            for (const Node* x : r->Results)
              if (x && nodeSize(x, kInfinity) > kInfinity) multi++;
          if (multi > 1) indent_++;
          // Without a starting position the first result stays on the line of the return; a break
          // there would end the statement by an inserted semicolon.
          exprList(NoPos, r->Results, 1, false, NoPos);
          if (multi > 1) indent_--;
        }
        break;
      }
      case NodeKind::BlockStmt: block(s->as<BlockStmt>(), 1); break;
      case NodeKind::IfStmt: {
        auto* i = s->as<IfStmt>();
        setPos(i->If);
        tok(Tok::IF);
        if (!i->Cond) fault("missing condition", i);
        controlClause(false, i->Init, i->Cond, nullptr);
        block(i->Body, 1);
        if (i->Else) {
          blank();
          tok(Tok::ELSE);
          blank();
          if (i->Else->kind == NodeKind::BlockStmt || i->Else->kind == NodeKind::IfStmt) {
            stmt(i->Else, nextIsRBrace);
          } else {
            // Go allows just a block or another if after else, so a bare statement is given braces
            // of its own.
            text("{", Tok::LBRACE);
            indent_++;
            newline(1, true);
            stmt(i->Else, true);
            indent_--;
            newline(1, true);
            text("}", Tok::RBRACE);
          }
        }
        break;
      }
      case NodeKind::ForStmt: {
        auto* f = s->as<ForStmt>();
        setPos(f->For);
        tok(Tok::FOR);
        controlClause(true, f->Init, f->Cond, f->Post);
        block(f->Body, 1);
        break;
      }
      case NodeKind::RangeStmt: {
        auto* r = s->as<RangeStmt>();
        setPos(r->For);
        tok(Tok::FOR);
        blank();
        // Without a key the statement prints as "for range x", and a value is not looked at.
        if (r->Key) {
          expr(r->Key);
          if (r->Value) {
            text(",", Tok::COMMA);
            blank();
            expr(r->Value);
          }
          blank();
          setPos(r->TokPos);
          tok(r->Tok);
          blank();
        }
        setPos(r->Range);
        tok(Tok::RANGE);
        blank();
        expr(stripParens(r->X));
        blank();
        block(r->Body, 1);
        break;
      }
      case NodeKind::CaseClause: {
        auto* c = s->as<CaseClause>();
        setPos(c->Case);
        // A clause with no expressions is the default clause.
        if (!c->List.empty()) {
          tok(Tok::CASE);
          blank();
          exprList(c->Case, c->List, 1, false, c->Colon);
        } else {
          tok(Tok::DEFAULT);
        }
        setPos(c->Colon);
        text(":", Tok::COLON);
        stmtList(c->Body, 1, nextIsRBrace);
        break;
      }
      case NodeKind::SwitchStmt: {
        auto* w = s->as<SwitchStmt>();
        setPos(w->Switch);
        tok(Tok::SWITCH);
        controlClause(false, w->Init, w->Tag, nullptr);
        // An indentation of 0 here, together with the 1 that each clause uses for its body, puts
        // case level with switch and the statements one step in.
        block(w->Body, 0);
        break;
      }
      case NodeKind::IncDecStmt: {
        auto* i = s->as<IncDecStmt>();
        // Depth 2 keeps operators inside the operand tight against the increment that follows.
        expr0(i->X, 2);
        setPos(i->TokPos);
        tok(i->Tok);
        break;
      }
      case NodeKind::BranchStmt: {
        auto* b = s->as<BranchStmt>();
        setPos(b->TokPos);
        tok(b->Tok);
        if (b->Label) {
          blank();
          expr(b->Label);
        }
        break;
      }
      case NodeKind::GoStmt:
        setPos(s->as<GoStmt>()->Go);
        tok(Tok::GO);
        blank();
        expr(s->as<GoStmt>()->Call);
        break;
      case NodeKind::DeferStmt:
        setPos(s->as<DeferStmt>()->Defer);
        tok(Tok::DEFER);
        blank();
        expr(s->as<DeferStmt>()->Call);
        break;
      case NodeKind::SendStmt: {
        auto* c = s->as<SendStmt>();
        expr0(c->Chan, 1);
        blank();
        setPos(c->Arrow);
        tok(Tok::ARROW);
        blank();
        expr0(c->Value, 1);
        break;
      }
      default: fault("not a statement", s);
    }
  }

  // ---- Declarations ----
  // Whether each spec of a const or var group keeps the type column: the
  // specs of a run with values keep it when any spec of the run has a type.
  static std::vector<bool> keepTypeColumn(const NodeList& specs) {
    // For "a int = 1", "b = 2" and a bare "c", the run covers the first two. It contains a type,
    // so both keep the column and b gets an empty type cell that lines up its equals sign; c has
    // no value and is left out.
    std::vector<bool> keep(specs.size(), false);
    long run = -1;
    bool keepType = false;
    auto fill = [&](size_t from, size_t to) {
      if (keepType)
        for (size_t i = from; i < to; i++) keep[i] = true;
    };
    for (size_t i = 0; i < specs.size(); i++) {
      const ValueSpec* v = specs[i]->as<ValueSpec>();
      if (!v->Values.empty()) {
        if (run < 0) {
          run = static_cast<long>(i);
          keepType = false;
        }
      } else if (run >= 0) {
        fill(static_cast<size_t>(run), i);
        run = -1;
      }
      // Set after the run may have started, so the type of a run's first spec counts for that run.
      if (v->Type) keepType = true;
    }
    // A run that reaches the end of the group has no following spec to close it.
    if (run >= 0) fill(static_cast<size_t>(run), specs.size());
    return keep;
  }

  void valueSpecColumns(const ValueSpec* s, bool keepType) {
    identList(s->Names);
    // A comment stands after three cell ends: names, type and values. Each one written lowers the
    // count, and the rest are added before the comment. A name with a value but no type column
    // writes one and adds two.
    int extraTabs = 3;
    if (s->Type || keepType) {
      vtab();
      extraTabs--;
    }
    if (s->Type) expr(s->Type);
    if (!s->Values.empty()) {
      vtab();
      tok(Tok::ASSIGN);
      blank();
      exprList(NoPos, s->Values, 1, false, NoPos);
      extraTabs--;
    }
    if (s->Comment) {
      for (; extraTabs > 0; extraTabs--) vtab();
      lineComment(s->Comment);
    }
  }

  static const CommentGroup* docOf(const Node* s) {
    switch (s->kind) {
      case NodeKind::ValueSpec: return s->as<ValueSpec>()->Doc;
      case NodeKind::TypeSpec: return s->as<TypeSpec>()->Doc;
      case NodeKind::ImportSpec: return s->as<ImportSpec>()->Doc;
      default: return nullptr;
    }
  }

  // A spec with its doc comment first.
  void spec(const Node* s, size_t n) {
    // genDecl calls docComment() and specBody() separately for the specs of a group, because it
    // has to note the output line between the two.
    docComment(docOf(s), s->Position());
    specBody(s, n);
  }

  // Prints a spec without its doc comment. The number n of specs in the declaration matters for
  // types alone: in a group of several, the name ends a cell so that the types line up.
  void specBody(const Node* s, size_t n) {
    switch (s->kind) {
      case NodeKind::ImportSpec: {
        auto* i = s->as<ImportSpec>();
        if (i->Name) {
          expr(i->Name);
          blank();
        }
        if (!i->Path) fault("missing path", i);
        expr(i->Path);
        lineComment(i->Comment);
        // Moves the current line to the end of the import, so the break before the next spec is
        // measured from there.
        setPos(i->EndPos);
        break;
      }
      case NodeKind::ValueSpec: {
        auto* v = s->as<ValueSpec>();
        identList(v->Names);
        if (v->Type) {
          blank();
          expr(v->Type);
        }
        if (!v->Values.empty()) {
          blank();
          tok(Tok::ASSIGN);
          blank();
          exprList(NoPos, v->Values, 1, false, NoPos);
        }
        lineComment(v->Comment);
        break;
      }
      case NodeKind::TypeSpec: {
        auto* t = s->as<TypeSpec>();
        if (!t->Name) fault("missing name", t);
        expr(t->Name);
        if (n == 1) blank();
        else vtab();
        // An alias has an equals sign between the name and the type.
        if (t->Assign != NoPos) {
          tok(Tok::ASSIGN);
          blank();
        }
        expr(t->Type);
        lineComment(t->Comment);
        break;
      }
      default: fault("not a spec node", s);
    }
  }

  void genDecl(const GenDecl* d) {
    docComment(d->Doc, d->TokPos);
    setPos(d->TokPos);
    tok(d->Tok);
    blank();
    for (const Node* s : d->Specs)
      if (!s) throw Fault{"absent spec node"};
    // A declaration that had parentheses keeps them even around one spec. With none or several
    // specs they are required by the grammar.
    if (d->Lparen != NoPos || d->Specs.size() != 1) {
      setPos(d->Lparen);
      text("(", Tok::LPAREN);
      size_t n = d->Specs.size();
      if (n > 0) {
        indent_++;
        newline(1, true);
        int64_t line = 0;
        bool grouped = n > 1 && (d->Tok == Tok::CONST || d->Tok == Tok::VAR);
        std::vector<bool> keep;
        if (grouped) {
          // Checked before keepTypeColumn, which treats each spec as a ValueSpec.
          for (const Node* s : d->Specs)
            if (s->kind != NodeKind::ValueSpec) fault("not a value spec", d);
          keep = keepTypeColumn(d->Specs);
        }
        for (size_t i = 0; i < n; i++) {
          const Node* s = d->Specs[i];
          if (i > 0) linebreak(lineOf(leadPos(s)), 1, linesFrom(line) > 0);
          docComment(docOf(s), s->Position());
          // Taken after the doc comment, so linesFrom() measures the spec alone when the next one
          // asks whether to open a new section.
          line = outLine_;
          if (grouped) valueSpecColumns(s->as<ValueSpec>(), keep[i]);
          else specBody(s, n);
        }
        indent_--;
        newline(1, true);
      }
      setPos(d->Rparen);
      text(")", Tok::RPAREN);
    } else {
      spec(d->Specs.front(), 1);
    }
  }

  void funcDecl(const FuncDecl* d) {
    if (!d->Type) fault("missing type", d);
    Pos start = d->Position();
    docComment(d->Doc, start);
    setPos(start);
    tok(Tok::FUNC);
    blank();
    int64_t startCol = col_ - 5;
    // A method has its receiver in a parameter list of its own before the name.
    if (d->Recv) {
      parameters(d->Recv);
      blank();
    }
    if (!d->Name) fault("missing name", d);
    expr(d->Name);
    signature(d->Type);
    funcBody(distanceFrom(start, startCol), true, d->Body);
  }

  void decl(const Node* d) {
    if (d->kind == NodeKind::GenDecl) genDecl(d->as<GenDecl>());
    else if (d->kind == NodeKind::FuncDecl) funcDecl(d->as<FuncDecl>());
    else fault("not a declaration", d);
  }

  static Tok declTok(const Node* d) {
    return d->kind == NodeKind::GenDecl ? d->as<GenDecl>()->Tok : Tok::FUNC;
  }
  static bool hasDoc(const Node* d) {
    if (d->kind == NodeKind::GenDecl) return d->as<GenDecl>()->Doc != nullptr;
    return d->as<FuncDecl>()->Doc != nullptr;
  }

  void file(const File* f) {
    docComment(f->Doc, f->Package);
    setPos(f->Package);
    tok(Tok::PACKAGE);
    blank();
    if (!f->Name) fault("missing package name", f);
    expr(f->Name);
    Tok prev = Tok::ILLEGAL;
    for (const Node* d : f->Decls) {
      if (!d) throw Fault{"absent declaration"};
      Tok t = declTok(d);
      // A declaration with a doc comment, or of another kind than the one before, gets an empty
      // line above it. Neighbours of the same kind, such as two var lines, may stay together. prev
      // starts as ILLEGAL, so the first declaration is set off from the package clause.
      int min = prev != t || hasDoc(d) ? 2 : 1;
      // Functions that fit on one line stay in a common section, where their bodies align; a
      // longer one opens a new section.
      bool section = t == Tok::FUNC && spansLines(d);
      linebreak(lineOf(leadPos(d)), min, section);
      prev = t;
      decl(d);
    }
    // Ends the text with a line break, which also answers a pending one from a last comment.
    newline(1, false);
  }

  bool spansLines(const Node* d) {
    // Prints the declaration to a throwaway printer and looks for a break. The doc comment is part
    // of what is printed, so a documented function counts as spanning lines.
    Printer p(sizes_);
    p.curLine_ = curLine_;
    p.node(d);
    return p.out.find_first_of("\n\f") != std::string::npos;
  }

  SizeCache& sizes_;
  // In tabs. A change applies to the next line that receives text, or to the current one if
  // nothing has been written on it yet.
  int indent_ = 0;
  // True while the current line is empty and its indentation is still owed.
  bool lineStart_ = true;
  bool pendingBlank_ = false;
  // Set after a line comment: a break must come before any further text.
  bool needNewline_ = false;
  // The line in source terms, which setPos() may move forward or back without output. Compare
  // outLine_, which counts just the breaks written.
  int64_t curLine_ = 1;
  int64_t outLine_ = 0;
  // Bytes written on the current line, with a tab or a cell end counting as one.
  int64_t col_ = 0;
  // The last token written, kept for mayCombine(). A line break resets it, as tokens on different
  // lines cannot merge.
  Tok lastTok_ = Tok::ILLEGAL;
};

bool printable(const Node* n) {
  return n->isExpr() || n->isStmt() || n->isDecl() || n->kind == NodeKind::ValueSpec ||
         n->kind == NodeKind::TypeSpec || n->kind == NodeKind::ImportSpec || n->kind == NodeKind::File;
}

}  // namespace

PrintResult printNode(const Node* n) {
  PrintResult r;
  // A kind that the printer does not handle is refused before printing starts. That sets it apart
  // from a tree of a known kind with a part missing, which yields an error without the refused
  // flag.
  if (!n || !printable(n)) {
    r.refused = true;
    r.error = std::string("unsupported node kind ") + goNodeTypeName(n);
    return r;
  }
  // The cache lives for this one call, so a node later created at the same address cannot meet an
  // old measure.
  SizeCache sizes;
  Printer p(sizes);
  try {
    p.node(n);
  } catch (const Fault& f) {
    r.error = f.what;
    return r;
  }
  // Up to here the text holds cell ends and escape marks; the columns are laid out in this step.
  r.text = alignCells(p.out);
  return r;
}

}  // namespace qk::gogen
