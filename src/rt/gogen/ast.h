// A syntax tree of Go source, as the "gogen" namespace builds it from data
// and its parser reads it from Go expression text, with Go's own node kinds
// and field names. Nodes live in collector memory and are shared and
// mutable: one node may sit in several trees.
//
// Positions are integers, 0 meaning none; End() is Pos() plus the node's
// written length wherever Go's syntax tree computes it so, even when the
// position is 0.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/gc.h"
#include "rt/gogen/token.h"

namespace qk::gogen {

using Pos = int64_t;
inline constexpr Pos NoPos = 0;

#define QK_GO_NODE_KINDS(X)                                                                              \
  X(Ident) X(BasicLit) X(CompositeLit) X(FuncLit) X(ParenExpr) X(SelectorExpr) X(IndexExpr)            \
  X(IndexListExpr) X(SliceExpr) X(TypeAssertExpr) X(CallExpr) X(StarExpr) X(UnaryExpr) X(BinaryExpr)   \
  X(KeyValueExpr) X(ArrayType) X(StructType) X(FuncType) X(InterfaceType) X(MapType) X(ChanType)       \
  X(Ellipsis)                                                                                          \
  X(AssignStmt) X(DeclStmt) X(ReturnStmt) X(IfStmt) X(ForStmt) X(RangeStmt) X(ExprStmt) X(BlockStmt)   \
  X(CaseClause) X(SwitchStmt) X(IncDecStmt) X(BranchStmt) X(GoStmt) X(DeferStmt) X(SendStmt)          \
  X(GenDecl) X(FuncDecl)                                                                               \
  X(ValueSpec) X(TypeSpec) X(ImportSpec)                                                               \
  X(Field) X(FieldList) X(File) X(Comment) X(CommentGroup)

enum class NodeKind : uint8_t {
#define QK_GO_KIND_ENUM(k) k,
  QK_GO_NODE_KINDS(QK_GO_KIND_ENUM)
#undef QK_GO_KIND_ENUM
};

// "Ident", "BinaryExpr", ...
std::string_view kindName(NodeKind k);

struct Node;
using NodeList = vm::GcVector<Node*>;

struct Node : vm::GcObject {
  explicit Node(NodeKind k) : kind(k) {}
  NodeKind kind;

  Pos Position() const;  // Go's Pos()
  Pos End() const;
  bool isExpr() const { return kind <= NodeKind::Ellipsis; }
  bool isStmt() const { return kind >= NodeKind::AssignStmt && kind <= NodeKind::SendStmt; }
  bool isDecl() const { return kind == NodeKind::GenDecl || kind == NodeKind::FuncDecl; }

  template <class T>
  T* as() {
    return static_cast<T*>(this);
  }
  template <class T>
  const T* as() const {
    return static_cast<const T*>(this);
  }
};

// "*ast.Ident" of a node, "<nil>" of none: how %T shows a node.
const char* goNodeTypeName(const Node* n);

#define QK_GO_NODE(K) \
  struct K : Node {   \
    static constexpr NodeKind kKind = NodeKind::K; \
    K() : Node(NodeKind::K) {}

// ---- Comments ----
QK_GO_NODE(Comment)
  Pos Slash = NoPos;
  const char* Text = "";  // "// text"
};
QK_GO_NODE(CommentGroup)
  NodeList List;  // Comment
};

// ---- Expressions and types ----
QK_GO_NODE(Ident)
  Pos NamePos = NoPos;
  const char* Name = "";
};
QK_GO_NODE(BasicLit)
  Pos ValuePos = NoPos;
  Tok LitKind = Tok::INT;  // INT, FLOAT, IMAG, CHAR or STRING
  const char* Value = "";
};
QK_GO_NODE(CompositeLit)
  Node* Type = nullptr;
  Pos Lbrace = NoPos;
  NodeList Elts;
  Pos Rbrace = NoPos;
  bool Incomplete = false;
};
QK_GO_NODE(FuncLit)
  struct FuncType* Type = nullptr;
  struct BlockStmt* Body = nullptr;
};
QK_GO_NODE(ParenExpr)
  Pos Lparen = NoPos;
  Node* X = nullptr;
  Pos Rparen = NoPos;
};
QK_GO_NODE(SelectorExpr)
  Node* X = nullptr;
  Ident* Sel = nullptr;
};
QK_GO_NODE(IndexExpr)
  Node* X = nullptr;
  Pos Lbrack = NoPos;
  Node* Index = nullptr;
  Pos Rbrack = NoPos;
};
QK_GO_NODE(IndexListExpr)
  Node* X = nullptr;
  Pos Lbrack = NoPos;
  NodeList Indices;
  Pos Rbrack = NoPos;
};
QK_GO_NODE(SliceExpr)
  Node* X = nullptr;
  Pos Lbrack = NoPos;
  Node* Low = nullptr;
  Node* High = nullptr;
  Node* Max = nullptr;
  bool Slice3 = false;
  Pos Rbrack = NoPos;
};
QK_GO_NODE(TypeAssertExpr)
  Node* X = nullptr;
  Pos Lparen = NoPos;
  Node* Type = nullptr;  // none: x.(type)
  Pos Rparen = NoPos;
};
QK_GO_NODE(CallExpr)
  Node* Fun = nullptr;
  Pos Lparen = NoPos;
  NodeList Args;
  Pos Ellipsis = NoPos;
  Pos Rparen = NoPos;
};
QK_GO_NODE(StarExpr)
  Pos Star = NoPos;
  Node* X = nullptr;
};
QK_GO_NODE(UnaryExpr)
  Pos OpPos = NoPos;
  Tok Op = Tok::ILLEGAL;
  Node* X = nullptr;
};
QK_GO_NODE(BinaryExpr)
  Node* X = nullptr;
  Pos OpPos = NoPos;
  Tok Op = Tok::ILLEGAL;
  Node* Y = nullptr;
};
QK_GO_NODE(KeyValueExpr)
  Node* Key = nullptr;
  Pos Colon = NoPos;
  Node* Value = nullptr;
};
QK_GO_NODE(ArrayType)
  Pos Lbrack = NoPos;
  Node* Len = nullptr;  // none: a slice type; an Ellipsis: [...]T
  Node* Elt = nullptr;
};
QK_GO_NODE(FieldList)
  Pos Opening = NoPos;
  NodeList List;  // Field
  Pos Closing = NoPos;
  size_t NumFields() const;
};
QK_GO_NODE(Field)
  CommentGroup* Doc = nullptr;
  NodeList Names;  // Ident
  Node* Type = nullptr;
  BasicLit* Tag = nullptr;
  CommentGroup* Comment = nullptr;
};
QK_GO_NODE(StructType)
  Pos Struct = NoPos;
  FieldList* Fields = nullptr;
  bool Incomplete = false;
};
QK_GO_NODE(FuncType)
  Pos Func = NoPos;
  FieldList* TypeParams = nullptr;
  FieldList* Params = nullptr;
  FieldList* Results = nullptr;
};
QK_GO_NODE(InterfaceType)
  Pos Interface = NoPos;
  FieldList* Methods = nullptr;
  bool Incomplete = false;
};
QK_GO_NODE(MapType)
  Pos Map = NoPos;
  Node* Key = nullptr;
  Node* Value = nullptr;
};
enum ChanDir : uint8_t { SEND = 1, RECV = 2 };
QK_GO_NODE(ChanType)
  Pos Begin = NoPos;
  Pos Arrow = NoPos;
  uint8_t Dir = SEND | RECV;
  Node* Value = nullptr;
};
QK_GO_NODE(Ellipsis)
  Pos EllipsisPos = NoPos;
  Node* Elt = nullptr;
};

// ---- Statements ----
QK_GO_NODE(AssignStmt)
  NodeList Lhs;
  Pos TokPos = NoPos;
  gogen::Tok Tok = gogen::Tok::ASSIGN;
  NodeList Rhs;
};
QK_GO_NODE(DeclStmt)
  Node* Decl = nullptr;  // GenDecl
};
QK_GO_NODE(ReturnStmt)
  Pos Return = NoPos;
  NodeList Results;
};
QK_GO_NODE(BlockStmt)
  Pos Lbrace = NoPos;
  NodeList List;
  Pos Rbrace = NoPos;
};
QK_GO_NODE(IfStmt)
  Pos If = NoPos;
  Node* Init = nullptr;
  Node* Cond = nullptr;
  BlockStmt* Body = nullptr;
  Node* Else = nullptr;
};
QK_GO_NODE(ForStmt)
  Pos For = NoPos;
  Node* Init = nullptr;
  Node* Cond = nullptr;
  Node* Post = nullptr;
  BlockStmt* Body = nullptr;
};
QK_GO_NODE(RangeStmt)
  Pos For = NoPos;
  Node* Key = nullptr;
  Node* Value = nullptr;
  Pos TokPos = NoPos;
  gogen::Tok Tok = gogen::Tok::ILLEGAL;  // ILLEGAL when there is no key
  Pos Range = NoPos;
  Node* X = nullptr;
  BlockStmt* Body = nullptr;
};
QK_GO_NODE(ExprStmt)
  Node* X = nullptr;
};
QK_GO_NODE(CaseClause)
  Pos Case = NoPos;
  NodeList List;  // empty: default
  Pos Colon = NoPos;
  NodeList Body;
};
QK_GO_NODE(SwitchStmt)
  Pos Switch = NoPos;
  Node* Init = nullptr;
  Node* Tag = nullptr;
  BlockStmt* Body = nullptr;
};
QK_GO_NODE(IncDecStmt)
  Node* X = nullptr;
  Pos TokPos = NoPos;
  gogen::Tok Tok = gogen::Tok::INC;
};
QK_GO_NODE(BranchStmt)
  Pos TokPos = NoPos;
  gogen::Tok Tok = gogen::Tok::BREAK;
  Ident* Label = nullptr;
};
QK_GO_NODE(GoStmt)
  Pos Go = NoPos;
  Node* Call = nullptr;
};
QK_GO_NODE(DeferStmt)
  Pos Defer = NoPos;
  Node* Call = nullptr;
};
QK_GO_NODE(SendStmt)
  Node* Chan = nullptr;
  Pos Arrow = NoPos;
  Node* Value = nullptr;
};

// ---- Spec nodes and declarations ----
QK_GO_NODE(ValueSpec)
  CommentGroup* Doc = nullptr;
  NodeList Names;  // Ident
  Node* Type = nullptr;
  NodeList Values;
  CommentGroup* Comment = nullptr;
};
QK_GO_NODE(TypeSpec)
  CommentGroup* Doc = nullptr;
  Ident* Name = nullptr;
  Pos Assign = NoPos;
  Node* Type = nullptr;
  CommentGroup* Comment = nullptr;
};
QK_GO_NODE(ImportSpec)
  CommentGroup* Doc = nullptr;
  Ident* Name = nullptr;
  BasicLit* Path = nullptr;
  CommentGroup* Comment = nullptr;
  Pos EndPos = NoPos;
};
QK_GO_NODE(GenDecl)
  CommentGroup* Doc = nullptr;
  Pos TokPos = NoPos;
  gogen::Tok Tok = gogen::Tok::VAR;  // IMPORT, CONST, TYPE or VAR
  Pos Lparen = NoPos;
  NodeList Specs;
  Pos Rparen = NoPos;
};
QK_GO_NODE(FuncDecl)
  CommentGroup* Doc = nullptr;
  FieldList* Recv = nullptr;
  Ident* Name = nullptr;
  FuncType* Type = nullptr;
  BlockStmt* Body = nullptr;
};
QK_GO_NODE(File)
  CommentGroup* Doc = nullptr;
  Pos Package = NoPos;
  Ident* Name = nullptr;
  NodeList Decls;
};

#undef QK_GO_NODE

template <class T>
T* newNode() {
  return new T();
}
Ident* newIdent(std::string_view name, Pos pos = NoPos);

template <class T>
T* nodeAs(Node* n) {
  return n && n->kind == T::kKind ? static_cast<T*>(n) : nullptr;
}

}  // namespace qk::gogen
