/*
 * Computes where a Go syntax node starts and ends in its source, along with the names of node
 * kinds, identifier construction and the field count of a field list. Position and End switch on
 * the node's kind: some kinds answer from a position stored in the node, others hand the question
 * to a child, so a query can recurse down one edge of the tree. Nothing is cached, so an edit to a
 * shared node shows in the next query on every tree that holds it.
 */
#include "rt/gogen/ast.h"

#include <cstring>

namespace qk::gogen {

// The table expands from the same QK_GO_NODE_KINDS list as the enum, in the same order, which is
// what lets the enumerator serve as the index. A kind added to that list gets its name here
// without further work.
std::string_view kindName(NodeKind k) {
  static constexpr std::string_view names[] = {
#define QK_GO_KIND_NAME(k) #k,
      QK_GO_NODE_KINDS(QK_GO_KIND_NAME)
#undef QK_GO_KIND_NAME
  };
  return names[static_cast<int>(k)];
}

// The stringized kind is joined to the "*ast." prefix as adjacent literals, so each name is a
// static string that the caller may keep and must not free.
const char* goNodeTypeName(const Node* n) {
  static constexpr const char* names[] = {
#define QK_GO_KIND_TYPE(k) "*ast." #k,
      QK_GO_NODE_KINDS(QK_GO_KIND_TYPE)
#undef QK_GO_KIND_TYPE
  };
  return n ? names[static_cast<int>(n->kind)] : "<nil>";
}

Ident* newIdent(std::string_view name, Pos pos) {
  auto* id = new Ident();
  // Name is a C string that End measures with strlen, while a string_view need not end in a NUL,
  // so its data pointer cannot be stored directly.
  id->Name = vm::gcStrdup(name);
  id->NamePos = pos;
  return id;
}

size_t FieldList::NumFields() const {
  size_t n = 0;
  for (Node* f : List) {
    size_t m = f ? f->as<Field>()->Names.size() : 0;
    // A field without names (an unnamed parameter, an embedded type) still counts as one, and so
    // does a null entry. For (a, b int) the single field gives 2; for (int, string) two unnamed
    // fields give 1 + 1 = 2.
    n += m ? m : 1;
  }
  return n;
}

namespace {

// A missing child yields NoPos here, so half-built trees can be queried without a null check at
// each use.
Pos posOf(const Node* n) { return n ? n->Position() : NoPos; }
Pos endOf(const Node* n) { return n ? n->End() : NoPos; }
// Counts bytes, not characters, and needs a non-null string.
Pos len(const char* s) { return static_cast<Pos>(std::strlen(s)); }

}  // namespace

Pos Node::Position() const {
  switch (kind) {
    case NodeKind::Comment: return as<Comment>()->Slash;
    case NodeKind::CommentGroup: return as<CommentGroup>()->List.empty() ? NoPos : posOf(as<CommentGroup>()->List.front());
    case NodeKind::Ident: return as<Ident>()->NamePos;
    case NodeKind::BasicLit: return as<BasicLit>()->ValuePos;
    case NodeKind::CompositeLit: {
      auto* x = as<CompositeLit>();
      // The type is absent where Go lets it be elided, as for the inner literals of [][]int{{1},
      // {2}}; such a literal starts at its brace.
      return x->Type ? x->Type->Position() : x->Lbrace;
    }
    case NodeKind::FuncLit: return posOf(as<FuncLit>()->Type);
    case NodeKind::ParenExpr: return as<ParenExpr>()->Lparen;
    case NodeKind::SelectorExpr: return posOf(as<SelectorExpr>()->X);
    case NodeKind::IndexExpr: return posOf(as<IndexExpr>()->X);
    case NodeKind::IndexListExpr: return posOf(as<IndexListExpr>()->X);
    case NodeKind::SliceExpr: return posOf(as<SliceExpr>()->X);
    case NodeKind::TypeAssertExpr: return posOf(as<TypeAssertExpr>()->X);
    case NodeKind::CallExpr: return posOf(as<CallExpr>()->Fun);
    case NodeKind::StarExpr: return as<StarExpr>()->Star;
    case NodeKind::UnaryExpr: return as<UnaryExpr>()->OpPos;
    case NodeKind::BinaryExpr: return posOf(as<BinaryExpr>()->X);
    case NodeKind::KeyValueExpr: return posOf(as<KeyValueExpr>()->Key);
    case NodeKind::ArrayType: return as<ArrayType>()->Lbrack;
    case NodeKind::StructType: return as<StructType>()->Struct;
    case NodeKind::FuncType: {
      auto* x = as<FuncType>();
      // A signature may lack the func keyword, as an interface method's does; it then starts at
      // its parameter list. Type parameters are not consulted.
      if (x->Func != NoPos || !x->Params) return x->Func;
      return x->Params->Position();
    }
    case NodeKind::InterfaceType: return as<InterfaceType>()->Interface;
    case NodeKind::MapType: return as<MapType>()->Map;
    case NodeKind::ChanType: return as<ChanType>()->Begin;
    case NodeKind::Ellipsis: return as<Ellipsis>()->EllipsisPos;
    case NodeKind::FieldList: {
      auto* x = as<FieldList>();
      // A list written without parentheses, such as a single unnamed result, starts at its first
      // field.
      if (x->Opening != NoPos) return x->Opening;
      return x->List.empty() ? NoPos : posOf(x->List.front());
    }
    case NodeKind::Field: {
      auto* x = as<Field>();
      if (!x->Names.empty()) return posOf(x->Names.front());
      return posOf(x->Type);
    }
    case NodeKind::AssignStmt: return as<AssignStmt>()->Lhs.empty() ? NoPos : posOf(as<AssignStmt>()->Lhs.front());
    case NodeKind::DeclStmt: return posOf(as<DeclStmt>()->Decl);
    case NodeKind::ReturnStmt: return as<ReturnStmt>()->Return;
    case NodeKind::BlockStmt: return as<BlockStmt>()->Lbrace;
    case NodeKind::IfStmt: return as<IfStmt>()->If;
    case NodeKind::ForStmt: return as<ForStmt>()->For;
    case NodeKind::RangeStmt: return as<RangeStmt>()->For;
    case NodeKind::ExprStmt: return posOf(as<ExprStmt>()->X);
    case NodeKind::CaseClause: return as<CaseClause>()->Case;
    case NodeKind::SwitchStmt: return as<SwitchStmt>()->Switch;
    case NodeKind::IncDecStmt: return posOf(as<IncDecStmt>()->X);
    case NodeKind::BranchStmt: return as<BranchStmt>()->TokPos;
    case NodeKind::GoStmt: return as<GoStmt>()->Go;
    case NodeKind::DeferStmt: return as<DeferStmt>()->Defer;
    case NodeKind::SendStmt: return posOf(as<SendStmt>()->Chan);
    case NodeKind::ValueSpec: return as<ValueSpec>()->Names.empty() ? NoPos : posOf(as<ValueSpec>()->Names.front());
    case NodeKind::TypeSpec: return posOf(as<TypeSpec>()->Name);
    case NodeKind::ImportSpec: {
      auto* x = as<ImportSpec>();
      return x->Name ? x->Name->Position() : posOf(x->Path);
    }
    case NodeKind::GenDecl: return as<GenDecl>()->TokPos;
    case NodeKind::FuncDecl: return posOf(as<FuncDecl>()->Type);
    case NodeKind::File: return as<File>()->Package;
  }
  return NoPos;
}

// The result is one past the last character. Fixed offsets are added without testing for NoPos, so
// a ParenExpr whose Rparen is unset ends at 1, not 0.
Pos Node::End() const {
  switch (kind) {
    case NodeKind::Comment: return as<Comment>()->Slash + len(as<Comment>()->Text);
    case NodeKind::CommentGroup: return as<CommentGroup>()->List.empty() ? NoPos : endOf(as<CommentGroup>()->List.back());
    case NodeKind::Ident: return as<Ident>()->NamePos + len(as<Ident>()->Name);
    case NodeKind::BasicLit: return as<BasicLit>()->ValuePos + len(as<BasicLit>()->Value);
    case NodeKind::CompositeLit: return as<CompositeLit>()->Rbrace + 1;
    case NodeKind::FuncLit: return endOf(as<FuncLit>()->Body);
    case NodeKind::ParenExpr: return as<ParenExpr>()->Rparen + 1;
    case NodeKind::SelectorExpr: return endOf(as<SelectorExpr>()->Sel);
    case NodeKind::IndexExpr: return as<IndexExpr>()->Rbrack + 1;
    case NodeKind::IndexListExpr: return as<IndexListExpr>()->Rbrack + 1;
    case NodeKind::SliceExpr: return as<SliceExpr>()->Rbrack + 1;
    case NodeKind::TypeAssertExpr: return as<TypeAssertExpr>()->Rparen + 1;
    case NodeKind::CallExpr: return as<CallExpr>()->Rparen + 1;
    case NodeKind::StarExpr: return endOf(as<StarExpr>()->X);
    case NodeKind::UnaryExpr: return endOf(as<UnaryExpr>()->X);
    case NodeKind::BinaryExpr: return endOf(as<BinaryExpr>()->Y);
    case NodeKind::KeyValueExpr: return endOf(as<KeyValueExpr>()->Value);
    case NodeKind::ArrayType: return endOf(as<ArrayType>()->Elt);
    case NodeKind::StructType: return endOf(as<StructType>()->Fields);
    case NodeKind::FuncType: {
      auto* x = as<FuncType>();
      return x->Results ? x->Results->End() : endOf(x->Params);
    }
    case NodeKind::InterfaceType: return endOf(as<InterfaceType>()->Methods);
    case NodeKind::MapType: return endOf(as<MapType>()->Value);
    case NodeKind::ChanType: return endOf(as<ChanType>()->Value);
    case NodeKind::Ellipsis: {
      auto* x = as<Ellipsis>();
      // A bare ellipsis ends after its three dots.
      return x->Elt ? x->Elt->End() : x->EllipsisPos + 3;
    }
    case NodeKind::FieldList: {
      auto* x = as<FieldList>();
      if (x->Closing != NoPos) return x->Closing + 1;
      return x->List.empty() ? NoPos : endOf(x->List.back());
    }
    case NodeKind::Field: {
      auto* x = as<Field>();
      // Tested from the last written part backwards: tag, type, names. The Doc and Comment groups
      // do not extend the field.
      if (x->Tag) return x->Tag->End();
      if (x->Type) return x->Type->End();
      return x->Names.empty() ? NoPos : endOf(x->Names.back());
    }
    case NodeKind::AssignStmt: return as<AssignStmt>()->Rhs.empty() ? NoPos : endOf(as<AssignStmt>()->Rhs.back());
    case NodeKind::DeclStmt: return endOf(as<DeclStmt>()->Decl);
    case NodeKind::ReturnStmt: {
      auto* x = as<ReturnStmt>();
      // 6 is the length of "return": a bare return at 10 ends at 16.
      return x->Results.empty() ? x->Return + 6 : endOf(x->Results.back());
    }
    case NodeKind::BlockStmt: {
      auto* x = as<BlockStmt>();
      // Without a closing brace the block ends with its last statement, or just past the opening
      // brace when it is empty.
      if (x->Rbrace != NoPos) return x->Rbrace + 1;
      return x->List.empty() ? x->Lbrace + 1 : endOf(x->List.back());
    }
    case NodeKind::IfStmt: {
      auto* x = as<IfStmt>();
      return x->Else ? x->Else->End() : endOf(x->Body);
    }
    case NodeKind::ForStmt: return endOf(as<ForStmt>()->Body);
    case NodeKind::RangeStmt: return endOf(as<RangeStmt>()->Body);
    case NodeKind::ExprStmt: return endOf(as<ExprStmt>()->X);
    case NodeKind::CaseClause: {
      auto* x = as<CaseClause>();
      return x->Body.empty() ? x->Colon + 1 : endOf(x->Body.back());
    }
    case NodeKind::SwitchStmt: return endOf(as<SwitchStmt>()->Body);
    // Both ++ and -- are two characters long.
    case NodeKind::IncDecStmt: return as<IncDecStmt>()->TokPos + 2;
    case NodeKind::BranchStmt: {
      auto* x = as<BranchStmt>();
      return x->Label ? x->Label->End() : x->TokPos + static_cast<Pos>(tokString(x->Tok).size());
    }
    case NodeKind::GoStmt: return endOf(as<GoStmt>()->Call);
    case NodeKind::DeferStmt: return endOf(as<DeferStmt>()->Call);
    case NodeKind::SendStmt: return endOf(as<SendStmt>()->Value);
    case NodeKind::ValueSpec: {
      auto* x = as<ValueSpec>();
      // The last part present decides: var a int = 1 ends after the value, var a int after the
      // type.
      if (!x->Values.empty()) return endOf(x->Values.back());
      if (x->Type) return x->Type->End();
      return x->Names.empty() ? NoPos : endOf(x->Names.back());
    }
    case NodeKind::TypeSpec: return endOf(as<TypeSpec>()->Type);
    case NodeKind::ImportSpec: {
      auto* x = as<ImportSpec>();
      // An explicitly set EndPos takes precedence over the end of the path.
      return x->EndPos != NoPos ? x->EndPos : endOf(x->Path);
    }
    case NodeKind::GenDecl: {
      auto* x = as<GenDecl>();
      if (x->Rparen != NoPos) return x->Rparen + 1;
      // Without a closing parenthesis the declaration is taken to hold one spec, so entries after
      // the first are not looked at.
      return x->Specs.empty() ? NoPos : endOf(x->Specs.front());
    }
    case NodeKind::FuncDecl: {
      auto* x = as<FuncDecl>();
      // A function declared without a body ends with its signature.
      return x->Body ? x->Body->End() : endOf(x->Type);
    }
    case NodeKind::File: {
      auto* x = as<File>();
      // With no declarations the file ends after the package name.
      return x->Decls.empty() ? endOf(x->Name) : endOf(x->Decls.back());
    }
  }
  // Every enumerator returns above, so this is reached only by a kind value outside the enum.
  return NoPos;
}

}  // namespace qk::gogen
