// Go's tokens as the syntax tree, the parser and the printer of generated Go
// source know them: literal kinds, operators and delimiters, keywords.
#pragma once

#include <cstdint>
#include <string_view>

namespace qk::gogen {

// X(name, spelling, binary precedence (0: not a binary operator))
#define QK_GO_TOKENS(X)                                                                                  \
  X(ILLEGAL, "ILLEGAL", 0) X(EOF_, "EOF", 0) X(COMMENT, "COMMENT", 0)                                   \
  X(IDENT, "IDENT", 0) X(INT, "INT", 0) X(FLOAT, "FLOAT", 0) X(IMAG, "IMAG", 0) X(CHAR, "CHAR", 0)      \
  X(STRING, "STRING", 0)                                                                                \
  X(ADD, "+", 4) X(SUB, "-", 4) X(MUL, "*", 5) X(QUO, "/", 5) X(REM, "%", 5)                            \
  X(AND, "&", 5) X(OR, "|", 4) X(XOR, "^", 4) X(SHL, "<<", 5) X(SHR, ">>", 5) X(AND_NOT, "&^", 5)       \
  X(ADD_ASSIGN, "+=", 0) X(SUB_ASSIGN, "-=", 0) X(MUL_ASSIGN, "*=", 0) X(QUO_ASSIGN, "/=", 0)           \
  X(REM_ASSIGN, "%=", 0) X(AND_ASSIGN, "&=", 0) X(OR_ASSIGN, "|=", 0) X(XOR_ASSIGN, "^=", 0)            \
  X(SHL_ASSIGN, "<<=", 0) X(SHR_ASSIGN, ">>=", 0) X(AND_NOT_ASSIGN, "&^=", 0)                           \
  X(LAND, "&&", 2) X(LOR, "||", 1) X(ARROW, "<-", 0) X(INC, "++", 0) X(DEC, "--", 0)                    \
  X(EQL, "==", 3) X(LSS, "<", 3) X(GTR, ">", 3) X(ASSIGN, "=", 0) X(NOT, "!", 0)                        \
  X(NEQ, "!=", 3) X(LEQ, "<=", 3) X(GEQ, ">=", 3) X(DEFINE, ":=", 0) X(ELLIPSIS, "...", 0)              \
  X(LPAREN, "(", 0) X(LBRACK, "[", 0) X(LBRACE, "{", 0) X(COMMA, ",", 0) X(PERIOD, ".", 0)              \
  X(RPAREN, ")", 0) X(RBRACK, "]", 0) X(RBRACE, "}", 0) X(SEMICOLON, ";", 0) X(COLON, ":", 0)           \
  X(TILDE, "~", 0)                                                                                      \
  X(BREAK, "break", 0) X(CASE, "case", 0) X(CHAN, "chan", 0) X(CONST, "const", 0)                       \
  X(CONTINUE, "continue", 0) X(DEFAULT, "default", 0) X(DEFER, "defer", 0) X(ELSE, "else", 0)           \
  X(FALLTHROUGH, "fallthrough", 0) X(FOR, "for", 0) X(FUNC, "func", 0) X(GO, "go", 0)                   \
  X(GOTO, "goto", 0) X(IF, "if", 0) X(IMPORT, "import", 0) X(INTERFACE, "interface", 0)                 \
  X(MAP, "map", 0) X(PACKAGE, "package", 0) X(RANGE, "range", 0) X(RETURN, "return", 0)                 \
  X(SELECT, "select", 0) X(STRUCT, "struct", 0) X(SWITCH, "switch", 0) X(TYPE, "type", 0)               \
  X(VAR, "var", 0)

enum class Tok : uint8_t {
#define QK_GO_TOK_ENUM(name, text, prec) name,
  QK_GO_TOKENS(QK_GO_TOK_ENUM)
#undef QK_GO_TOK_ENUM
};

// The token's spelling ("+", "func"; the class name for literals).
std::string_view tokString(Tok t);
// Binary precedence: 5 for * / % << >> & &^, 4 for + - | ^, 3 comparisons,
// 2 &&, 1 ||, 0 for anything else.
int tokPrecedence(Tok t);
// The keyword of that spelling, or IDENT.
Tok lookupKeyword(std::string_view s);
inline bool isKeyword(Tok t) { return t >= Tok::BREAK; }

}  // namespace qk::gogen
