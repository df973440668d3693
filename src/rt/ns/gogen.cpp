// The "gogen" namespace: builders of Go syntax tree nodes from language
// values (names as strings, keywords or symbols, numbers, sequences of other
// nodes), each node wrapped as a GoAST value, and "render", which prints a
// node as formatted Go source. Chosen nodes get synthetic positions, lines
// of one large file, so that fields, constants and literal elements print
// one per line and comments land beside or above what they describe.
#include <atomic>
#include <cmath>

#include "base/float_format.h"
#include "base/utf8.h"
#include "rt/builtin_util.h"
#include "rt/gogen/ast.h"
#include "rt/gogen/parser.h"
#include "rt/gogen/printer.h"
#include "rt/ns/installers.h"
#include "rt/seq_walk.h"
#include "vm/data/host_type.h"
#include "vm/engine/namespace.h"
#include "vm/engine/native_fn.h"
#include "vm/engine/ns_registry.h"

namespace qk::rt {

using namespace gogen;

namespace {

// ---- The GoAST value and its type ----

vm::BuiltinType theGoASTType{"quenk.lang.GoAST"};

const vm::HostType* nodeHostType() {
  // Static storage keeps the address handed to hostPointerTo valid for the rest of the program,
  // and the initialisation runs once, on the first call.
  static const vm::HostType elem{.fullName = "ast.Node", .bareName = "Node", .kind = vm::HostKind::Struct,
                                 .size = sizeof(Node)};
  return vm::hostPointerTo(&elem);
}

// Holds a pointer to the node, not a copy of the tree. A node put under a parent is still the one
// this value shows, so a position or doc comment set later through either is seen through both.
class GoASTValue final : public vm::Object {
 public:
  static constexpr vm::Kind kKind = vm::Kind::GoAST;
  explicit GoASTValue(Node* n) : Object(vm::Kind::GoAST, 0), node(n) {}
  vm::ValueType* Type() override { return &theGoASTType; }
  void Print(std::string& out) override {
    out += "#<go-ast ";
    out += goNodeTypeName(node);
    out += ">";
  }
  vm::HostValue Unbox() override { return vm::HostValue::ofPtr(node, nodeHostType()); }
  Node* node;
};

// Installed as the type's box hook by installGogenNS. It refuses whatever it is given, so a host
// pointer can't become a GoAST value by way of that hook.
Result refuseBox(vm::ValueType*, const vm::HostValue&) {
  return vm::Errorf("gogen: GoAST values are constructed via gogen/* fns, not boxed");
}

Value box(Node* n) { return Value(new GoASTValue(n)); }

// ---- Synthetic positions ----

std::atomic<int64_t> goPosNext{1};

// n consecutive fresh positions; gives the first.
Pos allocPos(int64_t n = 1) { return goPosNext.fetch_add(n, std::memory_order_relaxed); }

// ---- Shared conversions ----

struct NodeResult {
  Node* node;
  Error* err;
};

// Nil is a success with a null node, which is how the builders let optional parts be left out,
// such as the init of an if or the type of a var. A caller that needs a node must test for null
// itself.
NodeResult unboxNode(Value v) {
  if (v.isNil()) return {nullptr, nullptr};
  if (v.is<GoASTValue>()) return {v.as<GoASTValue>()->node, nullptr};
  return {nullptr, vm::Errorf("gogen: expected go-ast value, got %s", typeName(v))};
}

NodeResult unboxExpr(Value v) {
  NodeResult r = unboxNode(v);
  // Errors and null nodes pass through untouched, so the kind test below runs on a real node and a
  // nil argument still means "absent".
  if (r.err || !r.node || r.node->isExpr()) return r;
  return {nullptr, vm::Errorf("gogen: expected go expression, got %s", std::string_view(goNodeTypeName(r.node)))};
}

NodeResult unboxStmt(Value v) {
  NodeResult r = unboxNode(v);
  // Same order as in unboxExpr: error, then null, then kind. A nil init or post statement
  // therefore reaches the builders as a null pointer.
  if (r.err || !r.node || r.node->isStmt()) return r;
  return {nullptr, vm::Errorf("gogen: expected go statement, got %s", std::string_view(goNodeTypeName(r.node)))};
}

NodeResult unboxDecl(Value v) {
  NodeResult r = unboxNode(v);
  // Used for the declarations of a file, where a DeclStmt from "var-decl" is a statement and
  // belongs in a body instead.
  if (r.err || !r.node || r.node->isDecl()) return r;
  return {nullptr, vm::Errorf("gogen: expected go decl, got %s", std::string_view(goNodeTypeName(r.node)))};
}

using Values = vm::GcVector<Value>;

Error* seqToValues(Value v, Values& out) {
  // Cleared before the checks, so a failing call leaves no values of an earlier one behind. Nil
  // counts as an empty sequence.
  out.clear();
  if (v.isNil()) return nullptr;
  if (!v.isObj() || !(v.has(vm::CAP_SEQ) || v.has(vm::CAP_SEQUABLE)))
    return vm::Errorf("gogen: expected seq, got %s", typeName(v));
  // A value that is a sequence already is walked as it stands; one that can merely produce a
  // sequence is asked for it first.
  vm::Object* s = v.has(vm::CAP_SEQ) ? v.asObject() : v->Seq();
  forEachInSeq(s, [&](Value e) {
    out.push_back(e);
    // Returning true asks the walk to go on, so the whole sequence is collected.
    return true;
  });
  return nullptr;
}

struct TextResult {
  std::string_view text;
  Error* err;
};

// The view points into the value's own text and is not a copy. It must not outlive the value,
// which is why text kept in a node goes through newIdent or gcStrdup.
TextResult asString(Value v) {
  if (v.is<vm::String>()) return {v.as<vm::String>()->view(), nullptr};
  if (v.is<vm::Keyword>()) return {v.as<vm::Keyword>()->view(), nullptr};
  if (v.is<vm::Symbol>()) return {v.as<vm::Symbol>()->view(), nullptr};
  return {{}, vm::Errorf("gogen: expected string-like, got %s", typeName(v))};
}

}  // namespace

// Accepts ASCII letters, digits and underscore, which is narrower than Go's own rule with its
// Unicode letters. "x1" and "_" pass; "1x", "a.b" and the empty string fail, so a qualified name
// has to be built with "field-sel" or parsed by "type".
bool validIdent(std::string_view s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    // A digit passes from the second character on, as i > 0 demands.
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

namespace {

// The 27 spellings the builders accept, each its own Go token.
constexpr std::pair<std::string_view, Tok> opTokens[] = {
    {"+", Tok::ADD},         {"-", Tok::SUB},         {"*", Tok::MUL},         {"/", Tok::QUO},
    {"%", Tok::REM},         {"<", Tok::LSS},         {"<=", Tok::LEQ},        {">", Tok::GTR},
    {">=", Tok::GEQ},        {"==", Tok::EQL},        {"!=", Tok::NEQ},        {"&&", Tok::LAND},
    {"||", Tok::LOR},        {"!", Tok::NOT},         {"&", Tok::AND},         {"|", Tok::OR},
    {"^", Tok::XOR},         {"<<", Tok::SHL},        {">>", Tok::SHR},        {"&^", Tok::AND_NOT},
    {"+=", Tok::ADD_ASSIGN}, {"-=", Tok::SUB_ASSIGN}, {"*=", Tok::MUL_ASSIGN}, {"/=", Tok::QUO_ASSIGN},
    {"%=", Tok::REM_ASSIGN}, {"=", Tok::ASSIGN},      {":=", Tok::DEFINE},
};
// Ties the table to its stated size: adding or dropping a spelling without changing this number
// stops the build.
static_assert(sizeof(opTokens) / sizeof(opTokens[0]) == 27);

struct TokResult {
  Tok tok;
  Error* err;
};

TokResult opTokenOrErr(std::string_view s) {
  // The whole text is compared, so "<" does not match the entry "<=" and the order of the table
  // has no effect on the result.
  for (const auto& [text, t] : opTokens)
    if (text == s) return {t, nullptr};
  // ILLEGAL merely fills the slot beside the error; callers look at err first.
  return {Tok::ILLEGAL, vm::Errorf("gogen: unknown operator %q", s)};
}

// The operator argument: asString, then the table (errors unchanged).
TokResult opArg(Value v) {
  TextResult t = asString(v);
  if (t.err) return {Tok::ILLEGAL, t.err};
  return opTokenOrErr(t.text);
}

// A name checked by validIdent; `msg` is the builder's "%q is not a valid
// identifier" form.
struct NameResult {
  Ident* id;
  Error* err;
};
// msg must hold exactly one %q, as the rejected text is the sole argument passed with it. A value
// that is no string, keyword or symbol fails earlier, with asString's own error.
NameResult nameArg(Value v, const char* msg) {
  TextResult t = asString(v);
  if (t.err) return {nullptr, t.err};
  if (!validIdent(t.text)) return {nullptr, vm::Errorf(msg, t.text)};
  return {newIdent(t.text), nullptr};
}

Error* stmtSlice(Value v, NodeList& out) {
  out.clear();
  if (v.isNil()) return nullptr;
  // A lone statement node is taken as a list of one, so a body can be given without wrapping it in
  // a sequence. The test comes before seqToValues, which reports values that are not sequences as
  // errors.
  if (v.is<GoASTValue>()) {
    NodeResult r = unboxStmt(v);
    if (r.err) return r.err;
    out.push_back(r.node);
    return nullptr;
  }
  Values vals;
  if (Error* e = seqToValues(v, vals)) return e;
  for (size_t i = 0; i < vals.size(); i++) {
    NodeResult r = unboxStmt(vals[i]);
    // The index counts from 0 and goes in front of the inner error, so a bad third statement reads
    // "stmt 2: gogen: expected go statement, ...".
    if (r.err) return vm::Errorf("stmt %d: %w", i, r.err);
    out.push_back(r.node);
  }
  return nullptr;
}

// Unlike stmtSlice this takes no bare node: one parameter still has to come inside a sequence. Nil
// stands for an empty list.
Error* fieldSlice(Value v, NodeList& out) {
  out.clear();
  if (v.isNil()) return nullptr;
  Values vals;
  if (Error* e = seqToValues(v, vals)) return e;
  for (size_t i = 0; i < vals.size(); i++) {
    NodeResult r = unboxNode(vals[i]);
    if (r.err) return vm::Errorf("field %d: %w", i, r.err);
    // A nil element arrives here as a null node and is refused, so the lists handed on hold real
    // Field nodes. cStructType relies on that when it calls as<Field>() without a check.
    if (!r.node || r.node->kind != NodeKind::Field)
      return vm::Errorf("field %d: expected *ast.Field, got %s", i, std::string_view(goNodeTypeName(r.node)));
    out.push_back(r.node);
  }
  return nullptr;
}

// Each element of a sequence through a conversion, the first failure
// wrapped with `msg` (a "%d: %w" form).
template <class Conv>
Error* convertEach(const Values& vals, Conv conv, const char* msg, NodeList& out) {
  out.clear();
  for (size_t i = 0; i < vals.size(); i++) {
    NodeResult r = conv(vals[i]);
    // The elements converted so far stay in out. That does no harm, because the callers return the
    // error and drop the node they were filling.
    if (r.err) return vm::Errorf(msg, i, r.err);
    out.push_back(r.node);
  }
  return nullptr;
}

// Declares var in the caller's scope and returns from the enclosing function on failure. The inner
// braces keep r_ local, so several uses can follow one another. It expands to more than one
// statement and so can't be the unbraced body of an if.
#define QK_TRY_NODE(var, expr)   \
  Node* var;                     \
  {                              \
    NodeResult r_ = (expr);      \
    if (r_.err) return r_.err;   \
    var = r_.node;               \
  }
// As QK_TRY_NODE, but the error is put inside msg, which must hold one %w. Builders with several
// operands use it to say which of them failed.
#define QK_TRY_NODE_WRAP(var, expr, msg)            \
  Node* var;                                        \
  {                                                 \
    NodeResult r_ = (expr);                         \
    if (r_.err) return vm::Errorf(msg, r_.err);     \
    var = r_.node;                                  \
  }
// msg goes to nameArg and needs one %q for the rejected name.
#define QK_TRY_NAME(var, v, msg)         \
  Ident* var;                            \
  {                                      \
    NameResult r_ = nameArg((v), (msg)); \
    if (r_.err) return r_.err;           \
    var = r_.id;                         \
  }
// Yields the token, with the error from asString or from the table passed on unchanged.
#define QK_TRY_OP(var, v)            \
  Tok var;                           \
  {                                  \
    TokResult r_ = opArg(v);         \
    if (r_.err) return r_.err;       \
    var = r_.tok;                    \
  }

// Takes the list over by move, so the caller's list must not be read afterwards. Positions derived
// from the fields have to be computed before this call, as cStructType does.
FieldList* fieldListOf(NodeList&& list) {
  auto* fl = new FieldList();
  fl->List = std::move(list);
  return fl;
}

BlockStmt* blockOf(NodeList&& list) {
  auto* b = new BlockStmt();
  b->List = std::move(list);
  return b;
}

// Params is set even when empty, since a Go function type always has its parentheses. Results
// stays null when there are none, so "no results" and an empty list are the same to callers.
FuncType* funcTypeOf(NodeList&& params, NodeList&& results) {
  auto* t = new FuncType();
  t->Params = fieldListOf(std::move(params));
  if (!results.empty()) t->Results = fieldListOf(std::move(results));
  return t;
}

Comment* newComment(std::string_view text, Pos slash) {
  auto* c = new Comment();
  std::string t = "// ";
  t += text;
  // t is a local string, so the text is copied into storage that lives on with the node. The "// "
  // prefix is added here, and callers pass the bare words.
  c->Text = vm::gcStrdup(t);
  c->Slash = slash;
  return c;
}

CommentGroup* lineCommentAt(std::string_view text, Pos p) {
  // Empty text gives no group at all, so "" is the way to ask for a field or constant without a
  // comment.
  if (text.empty()) return nullptr;
  auto* g = new CommentGroup();
  g->List.push_back(newComment(text, p));
  return g;
}

// The text is copied, which lets callers pass a temporary such as the result of std::to_string.
BasicLit* newLit(Tok kind, std::string_view text) {
  auto* l = new BasicLit();
  l->LitKind = kind;
  l->Value = vm::gcStrdup(text);
  return l;
}

}  // namespace

// Go's 'g' format with the shortest digits; for an integer's value, ".0"
// when the text has no exponent.
std::string goFloatText(double d, bool fromInt) {
  std::string s = vm::goFormatFloat(d, 'g', -1);
  // 3 formats as "3" and becomes "3.0", so that the literal reads as a float in Go. Text such as
  // "1e+06" is a float already and stays as it is. The isfinite test keeps the suffix off
  // infinities and NaN.
  if (fromInt && s.find_first_of("e.") == std::string::npos && std::isfinite(d)) s += ".0";
  return s;
}

namespace {

// ---- Expression builders ----

Result cIdent(Value name) {
  TextResult t = asString(name);
  if (t.err) return t.err;
  if (!validIdent(t.text)) return vm::Errorf("gogen: %q is not a valid Go identifier", t.text);
  return box(newIdent(t.text));
}

// Clears the positions that parsed text carries, which would otherwise be
// read as lines of the synthetic file.
void stripPositions(Node* n);
// Walks the elements through stripPositions, which accepts null entries.
void stripList(NodeList& l) {
  for (Node* n : l) stripPositions(n);
}
void stripFieldList(FieldList* f) {
  // Absent lists, such as the type parameters or results of a plain function type, come in as
  // null.
  if (!f) return;
  f->Opening = f->Closing = NoPos;
  stripList(f->List);
}
void stripPositions(Node* n) {
  if (!n) return;
  switch (n->kind) {
    // A cleared name also counts as unplaced for compositeLit, which gives a position to names
    // that still have NoPos.
    case NodeKind::Ident: n->as<Ident>()->NamePos = NoPos; break;
    case NodeKind::BasicLit: n->as<BasicLit>()->ValuePos = NoPos; break;
    case NodeKind::StarExpr:
      n->as<StarExpr>()->Star = NoPos;
      stripPositions(n->as<StarExpr>()->X);
      break;
    case NodeKind::ArrayType:
      n->as<ArrayType>()->Lbrack = NoPos;
      stripPositions(n->as<ArrayType>()->Len);
      stripPositions(n->as<ArrayType>()->Elt);
      break;
    case NodeKind::MapType:
      n->as<MapType>()->Map = NoPos;
      stripPositions(n->as<MapType>()->Key);
      stripPositions(n->as<MapType>()->Value);
      break;
    case NodeKind::ChanType:
      n->as<ChanType>()->Begin = n->as<ChanType>()->Arrow = NoPos;
      stripPositions(n->as<ChanType>()->Value);
      break;
    case NodeKind::Ellipsis:
      n->as<Ellipsis>()->EllipsisPos = NoPos;
      stripPositions(n->as<Ellipsis>()->Elt);
      break;
    case NodeKind::ParenExpr:
      n->as<ParenExpr>()->Lparen = n->as<ParenExpr>()->Rparen = NoPos;
      stripPositions(n->as<ParenExpr>()->X);
      break;
    case NodeKind::FuncType: {
      // A function type carries up to three field lists, each with delimiters of its own, so they
      // go through stripFieldList instead of the plain list walk.
      auto* t = n->as<FuncType>();
      t->Func = NoPos;
      stripFieldList(t->TypeParams);
      stripFieldList(t->Params);
      stripFieldList(t->Results);
      break;
    }
    case NodeKind::StructType:
      n->as<StructType>()->Struct = NoPos;
      stripFieldList(n->as<StructType>()->Fields);
      break;
    case NodeKind::InterfaceType:
      n->as<InterfaceType>()->Interface = NoPos;
      stripFieldList(n->as<InterfaceType>()->Methods);
      break;
    case NodeKind::CompositeLit:
      n->as<CompositeLit>()->Lbrace = n->as<CompositeLit>()->Rbrace = NoPos;
      stripPositions(n->as<CompositeLit>()->Type);
      stripList(n->as<CompositeLit>()->Elts);
      break;
    case NodeKind::Field:
      // A field's names, type and tag are separate nodes with their own positions; leaving one of
      // them set would be enough to tie the field to a line.
      stripList(n->as<Field>()->Names);
      stripPositions(n->as<Field>()->Type);
      stripPositions(n->as<Field>()->Tag);
      break;
    case NodeKind::FieldList: stripList(n->as<FieldList>()->List); break;
    case NodeKind::FuncLit:
      stripPositions(n->as<FuncLit>()->Type);
      stripPositions(n->as<FuncLit>()->Body);
      break;
    case NodeKind::SelectorExpr:
      stripPositions(n->as<SelectorExpr>()->X);
      stripPositions(n->as<SelectorExpr>()->Sel);
      break;
    case NodeKind::IndexExpr:
      stripPositions(n->as<IndexExpr>()->X);
      stripPositions(n->as<IndexExpr>()->Index);
      break;
    case NodeKind::IndexListExpr:
      stripPositions(n->as<IndexListExpr>()->X);
      stripList(n->as<IndexListExpr>()->Indices);
      break;
    case NodeKind::SliceExpr:
      stripPositions(n->as<SliceExpr>()->X);
      stripPositions(n->as<SliceExpr>()->Low);
      stripPositions(n->as<SliceExpr>()->High);
      stripPositions(n->as<SliceExpr>()->Max);
      break;
    case NodeKind::TypeAssertExpr:
      stripPositions(n->as<TypeAssertExpr>()->X);
      stripPositions(n->as<TypeAssertExpr>()->Type);
      break;
    case NodeKind::CallExpr:
      stripPositions(n->as<CallExpr>()->Fun);
      stripList(n->as<CallExpr>()->Args);
      break;
    case NodeKind::UnaryExpr: stripPositions(n->as<UnaryExpr>()->X); break;
    case NodeKind::BinaryExpr:
      stripPositions(n->as<BinaryExpr>()->X);
      stripPositions(n->as<BinaryExpr>()->Y);
      break;
    case NodeKind::KeyValueExpr:
      stripPositions(n->as<KeyValueExpr>()->Key);
      stripPositions(n->as<KeyValueExpr>()->Value);
      break;
    case NodeKind::AssignStmt:
      stripList(n->as<AssignStmt>()->Lhs);
      stripList(n->as<AssignStmt>()->Rhs);
      break;
    case NodeKind::DeclStmt: stripPositions(n->as<DeclStmt>()->Decl); break;
    case NodeKind::ReturnStmt: stripList(n->as<ReturnStmt>()->Results); break;
    case NodeKind::BlockStmt: stripList(n->as<BlockStmt>()->List); break;
    case NodeKind::IfStmt: {
      auto* s = n->as<IfStmt>();
      stripPositions(s->Init);
      stripPositions(s->Cond);
      stripPositions(s->Body);
      stripPositions(s->Else);
      break;
    }
    case NodeKind::ForStmt: {
      auto* s = n->as<ForStmt>();
      stripPositions(s->Init);
      stripPositions(s->Cond);
      stripPositions(s->Post);
      stripPositions(s->Body);
      break;
    }
    case NodeKind::RangeStmt: {
      auto* s = n->as<RangeStmt>();
      stripPositions(s->Key);
      stripPositions(s->Value);
      stripPositions(s->X);
      stripPositions(s->Body);
      break;
    }
    case NodeKind::ExprStmt: stripPositions(n->as<ExprStmt>()->X); break;
    case NodeKind::CaseClause:
      stripList(n->as<CaseClause>()->List);
      stripList(n->as<CaseClause>()->Body);
      break;
    case NodeKind::SwitchStmt: {
      auto* s = n->as<SwitchStmt>();
      stripPositions(s->Init);
      stripPositions(s->Tag);
      stripPositions(s->Body);
      break;
    }
    case NodeKind::IncDecStmt: stripPositions(n->as<IncDecStmt>()->X); break;
    case NodeKind::BranchStmt: stripPositions(n->as<BranchStmt>()->Label); break;
    case NodeKind::GoStmt: stripPositions(n->as<GoStmt>()->Call); break;
    case NodeKind::DeferStmt: stripPositions(n->as<DeferStmt>()->Call); break;
    case NodeKind::SendStmt:
      stripPositions(n->as<SendStmt>()->Chan);
      stripPositions(n->as<SendStmt>()->Value);
      break;
    case NodeKind::GenDecl: stripList(n->as<GenDecl>()->Specs); break;
    case NodeKind::ValueSpec:
      stripList(n->as<ValueSpec>()->Names);
      stripPositions(n->as<ValueSpec>()->Type);
      stripList(n->as<ValueSpec>()->Values);
      break;
    case NodeKind::TypeSpec:
      stripPositions(n->as<TypeSpec>()->Name);
      stripPositions(n->as<TypeSpec>()->Type);
      break;
    // Kinds not listed are left as they are, children included. A new kind that parsed text can
    // contain needs its own case.
    default: break;
  }
}

// The text goes through the expression parser, since Go's types are expressions in its syntax
// tree. That lets forms such as "map[string]*T" be written in one piece, where "ident" would
// refuse them.
Result cType(Value text) {
  TextResult t = asString(text);
  if (t.err) return t.err;
  ParseResult p = parseExpr(t.text);
  if (!p.ok()) return vm::Errorf("gogen: parsing type %q: %w", t.text, errors::New(p.error));
  // Has to happen before boxing, because from then on the node can be put under a parent whose
  // positions are synthetic lines.
  stripPositions(p.node);
  return box(p.node);
}

Result cIntLit(Value v) {
  if (!v.isInt()) return vm::Errorf("gogen/int-lit: expected Int, got %s", typeName(v));
  // The sign stays in the text, so -5 becomes a single literal "-5" and not a unary node around
  // "5".
  return box(newLit(Tok::INT, std::to_string(v.asInt())));
}

Result cFloatLit(Value v) {
  if (v.kind() == vm::Kind::Float || v.kind() == vm::Kind::Float32)
    return box(newLit(Tok::FLOAT, goFloatText(v.asFloat(), false)));
  // An Int takes the path that may add ".0", so 2 gives "2.0". The conversion to double rounds
  // integers beyond 2^53 that it can't represent exactly.
  if (v.isInt()) return box(newLit(Tok::FLOAT, goFloatText(static_cast<double>(v.asInt()), true)));
  return vm::Errorf("gogen/float-lit: expected number, got %s", typeName(v));
}

Result cStringLit(Value v) {
  TextResult t = asString(v);
  if (t.err) return t.err;
  // Quoting is done here, so callers pass the raw characters and not a Go literal.
  return box(newLit(Tok::STRING, vm::quoted(t.text)));
}

// Arguments are checked in the order operator, left, right, and the first failure is the one
// reported. The node is allocated after that, so a failed call leaves nothing half built.
Result cBinary(Value op, Value left, Value right) {
  QK_TRY_OP(tok, op);
  QK_TRY_NODE_WRAP(x, unboxExpr(left), "gogen/binary: left: %w");
  QK_TRY_NODE_WRAP(y, unboxExpr(right), "gogen/binary: right: %w");
  auto* b = new BinaryExpr();
  b->X = x;
  b->Op = tok;
  b->Y = y;
  return box(b);
}

Result cUnary(Value op, Value operand) {
  QK_TRY_OP(tok, op);
  QK_TRY_NODE(x, unboxExpr(operand));
  auto* u = new UnaryExpr();
  u->Op = tok;
  u->X = x;
  return box(u);
}

Result cIndex(Value e, Value i) {
  QK_TRY_NODE(x, unboxExpr(e));
  QK_TRY_NODE(ix, unboxExpr(i));
  auto* n = new IndexExpr();
  n->X = x;
  n->Index = ix;
  return box(n);
}

Result cFieldSel(Value e, Value name) {
  QK_TRY_NODE(x, unboxExpr(e));
  // The selector is a plain name and not a node; an ident built earlier is no string-like value
  // and would be refused here.
  QK_TRY_NAME(sel, name, "gogen/field-sel: %q is not a valid identifier");
  auto* n = new SelectorExpr();
  n->X = x;
  n->Sel = sel;
  return box(n);
}

Result cCall(Value fn, Value args) {
  QK_TRY_NODE(f, unboxExpr(fn));
  Values vals;
  if (Error* e = seqToValues(args, vals)) return e;
  auto* c = new CallExpr();
  c->Fun = f;
  // Converts straight into the new call's argument list. Nil or an empty sequence of arguments
  // gives a call with empty parentheses.
  if (Error* e = convertEach(vals, unboxExpr, "gogen/call: arg %d: %w", c->Args)) return e;
  return box(c);
}

Result cCast(Value type, Value e) {
  QK_TRY_NODE(t, unboxExpr(type));
  QK_TRY_NODE(x, unboxExpr(e));
  // Go's syntax tree has no node for conversions: T(x) is a call whose function is the type and
  // whose single argument is the value.
  auto* c = new CallExpr();
  c->Fun = t;
  c->Args.push_back(x);
  return box(c);
}

Result cTypeAssert(Value e, Value type) {
  QK_TRY_NODE(x, unboxExpr(e));
  QK_TRY_NODE(t, unboxExpr(type));
  auto* n = new TypeAssertExpr();
  n->X = x;
  n->Type = t;
  return box(n);
}

Result cKVExpr(Value key, Value value) {
  QK_TRY_NODE_WRAP(k, unboxExpr(key), "gogen/kv-expr: key: %w");
  QK_TRY_NODE_WRAP(v, unboxExpr(value), "gogen/kv-expr: value: %w");
  // The key is an ordinary expression. When it is an identifier, compositeLit may later place it
  // on a line, and that places the whole pair.
  auto* n = new KeyValueExpr();
  n->Key = k;
  n->Value = v;
  return box(n);
}

// Error formats that differ between the two builders. type and elements take one %w; element takes
// the index as %d and then the error as %w.
struct LitMessages {
  const char* type;
  const char* elements;
  const char* element;
};

// The common part of both composite-literal builders; `positioned` gives
// each element a fresh position as soon as it is converted.
Result compositeLit(Value type, Value elems, const LitMessages& msg, bool positioned) {
  QK_TRY_NODE_WRAP(t, unboxExpr(type), msg.type);
  Values vals;
  if (Error* e = seqToValues(elems, vals)) return vm::Errorf(msg.elements, e);
  auto* c = new CompositeLit();
  c->Type = t;
  // The brace takes a position of its own before the elements', so that it
  // lies on the line before the first element even in a fresh process.
  Pos lbrace = positioned && !vals.empty() ? allocPos() : NoPos;
  Pos last = NoPos;
  for (size_t i = 0; i < vals.size(); i++) {
    NodeResult r = unboxExpr(vals[i]);
    // A failure here has already used up the brace's position and those of earlier elements. The
    // gap is harmless, since the order of positions matters and not their being consecutive.
    if (r.err) return vm::Errorf(msg.element, i, r.err);
    c->Elts.push_back(r.node);
    if (!positioned) continue;
    // In a fresh process three elements give the brace 1, the elements 2, 3 and 4, and the closing
    // brace 5, so each element gets a line of its own.
    Pos p = allocPos();
    last = p;
    Ident* target = nodeAs<Ident>(r.node);
    // For a pair the key decides the line, being what is printed first. An element that is neither
    // an identifier nor a pair with an identifier as key uses up its position without storing it.
    if (auto* kv = nodeAs<KeyValueExpr>(r.node)) target = nodeAs<Ident>(kv->Key);
    // A name placed earlier keeps its position, for example when the same ident value is used in a
    // second literal.
    if (target && target->NamePos == NoPos) target->NamePos = p;
  }
  if (positioned) {
    if (vals.empty()) {
      // Both braces on the same line keep an empty literal together as T{}.
      c->Lbrace = c->Rbrace = 1;
    } else {
      c->Lbrace = lbrace;
      // One past the last element puts the closing brace on the next line. This number is not
      // taken from the counter, so a later node may get it too.
      c->Rbrace = last + 1;
    }
  }
  return box(c);
}

Result cCompositeLit(Value type, Value elems) {
  static constexpr LitMessages m{"gogen/composite-lit: type: %w", "gogen/composite-lit: elements: %w",
                                 "gogen/composite-lit: element %d: %w"};
  return compositeLit(type, elems, m, false);
}

Result cCompositeLitMulti(Value type, Value elems) {
  static constexpr LitMessages m{"gogen/composite-lit-multi: type: %w", "gogen/composite-lit-multi: elements: %w",
                                 "gogen/composite-lit-multi: element %d: %w"};
  return compositeLit(type, elems, m, true);
}

// Parameters and results are sequences of fields from "param" and "result", while the body may
// also be one bare statement, as stmtSlice allows.
Result cFuncLit(Value params, Value results, Value body) {
  NodeList ps, rs, stmts;
  if (Error* e = fieldSlice(params, ps)) return vm::Errorf("gogen/func-lit: params: %w", e);
  if (Error* e = fieldSlice(results, rs)) return vm::Errorf("gogen/func-lit: results: %w", e);
  if (Error* e = stmtSlice(body, stmts)) return vm::Errorf("gogen/func-lit: body: %w", e);
  auto* f = new FuncLit();
  f->Type = funcTypeOf(std::move(ps), std::move(rs));
  f->Body = blockOf(std::move(stmts));
  return box(f);
}

// ---- Statements ----

Result cExprStmt(Value e) {
  QK_TRY_NODE(x, unboxExpr(e));
  auto* s = new ExprStmt();
  s->X = x;
  return box(s);
}

Result cReturn(Value values) {
  Values vals;
  if (Error* e = seqToValues(values, vals)) return e;
  auto* r = new ReturnStmt();
  // Nil or an empty sequence leaves Results empty, which is a bare return.
  if (Error* e = convertEach(vals, unboxExpr, "gogen/return-stmt: value %d: %w", r->Results)) return e;
  return box(r);
}

Result cAssign(Value op, Value target, Value value) {
  QK_TRY_OP(tok, op);
  QK_TRY_NODE(l, unboxExpr(target));
  QK_TRY_NODE(r, unboxExpr(value));
  auto* a = new AssignStmt();
  // One target and one value make lists of length one, the same shape that cMultiAssign builds for
  // longer ones.
  a->Lhs.push_back(l);
  a->Tok = tok;
  a->Rhs.push_back(r);
  return box(a);
}

Result cMultiAssign(Value op, Value targets, Value values) {
  QK_TRY_OP(tok, op);
  Values lhs, rhs;
  if (Error* e = seqToValues(targets, lhs)) return vm::Errorf("gogen/multi-assign: lhs: %w", e);
  if (Error* e = seqToValues(values, rhs)) return vm::Errorf("gogen/multi-assign: rhs: %w", e);
  auto* a = new AssignStmt();
  a->Tok = tok;
  // The two sides are converted separately and their lengths are not compared, because Go allows
  // them to differ: "a, err := f()" has two targets and one value.
  if (Error* e = convertEach(lhs, unboxExpr, "gogen/multi-assign: lhs[%d]: %w", a->Lhs)) return e;
  if (Error* e = convertEach(rhs, unboxExpr, "gogen/multi-assign: rhs[%d]: %w", a->Rhs)) return e;
  return box(a);
}

ValueSpec* valueSpecOf(Ident* name, Node* type, Node* value) {
  auto* s = new ValueSpec();
  s->Names.push_back(name);
  s->Type = type;
  // A missing value leaves Values empty instead of holding a null entry, giving "var x int". A
  // null type is stored as null, giving "var x = 1".
  if (value) s->Values.push_back(value);
  return s;
}

GenDecl* genDeclOf(Tok tok, Node* spec) {
  auto* d = new GenDecl();
  d->Tok = tok;
  if (spec) d->Specs.push_back(spec);
  return d;
}

Result cVarDecl(Value name, Value type, Value init) {
  QK_TRY_NAME(id, name, "gogen/var-decl: %q is not a valid identifier");
  QK_TRY_NODE(t, unboxExpr(type));
  QK_TRY_NODE(v, unboxExpr(init));
  // The declaration is wrapped in a statement so that it can stand in a function body. cTopVarDecl
  // returns the same GenDecl without the wrapper, for use in a file.
  auto* s = new DeclStmt();
  s->Decl = genDeclOf(Tok::VAR, valueSpecOf(id, t, v));
  return box(s);
}

Result cIfStmt(Value init, Value cond, Value then, Value els) {
  QK_TRY_NODE_WRAP(i, unboxStmt(init), "gogen/if-stmt: init: %w");
  QK_TRY_NODE_WRAP(c, unboxExpr(cond), "gogen/if-stmt: cond: %w");
  NodeList body, elseBody;
  if (Error* e = stmtSlice(then, body)) return e;
  // Nil and an empty sequence differ here: nil means no else at all, while an empty sequence gives
  // an else with an empty block.
  if (!els.isNil())
    if (Error* e = stmtSlice(els, elseBody)) return e;
  auto* s = new IfStmt();
  s->Init = i;
  s->Cond = c;
  s->Body = blockOf(std::move(body));
  // The else part is always put in a block, so an if statement passed as els prints inside braces
  // and not as "else if".
  if (!els.isNil()) s->Else = blockOf(std::move(elseBody));
  return box(s);
}

// The three header parts may each be nil. With all of them nil the node is Go's endless "for { }".
Result cForStmt(Value init, Value cond, Value post, Value body) {
  QK_TRY_NODE(i, unboxStmt(init));
  QK_TRY_NODE(c, unboxExpr(cond));
  QK_TRY_NODE(p, unboxStmt(post));
  NodeList stmts;
  if (Error* e = stmtSlice(body, stmts)) return e;
  auto* f = new ForStmt();
  f->Init = i;
  f->Cond = c;
  f->Post = p;
  f->Body = blockOf(std::move(stmts));
  return box(f);
}

Result cCaseClause(Value values, Value body) {
  Values vals;
  if (Error* e = seqToValues(values, vals)) return vm::Errorf("gogen/case-clause: values: %w", e);
  auto* c = new CaseClause();
  // With nil or no values List stays empty, which in Go's syntax tree marks the default clause.
  if (Error* e = convertEach(vals, unboxExpr, "gogen/case-clause: value %d: %w", c->List)) return e;
  if (Error* e = stmtSlice(body, c->Body)) return vm::Errorf("gogen/case-clause: body: %w", e);
  return box(c);
}

Result cSwitchStmt(Value init, Value tag, Value clauses) {
  QK_TRY_NODE_WRAP(i, unboxStmt(init), "gogen/switch-stmt: init: %w");
  QK_TRY_NODE_WRAP(t, unboxExpr(tag), "gogen/switch-stmt: tag: %w");
  Values vals;
  if (Error* e = seqToValues(clauses, vals)) return vm::Errorf("gogen/switch-stmt: clauses: %w", e);
  NodeList list;
  for (size_t k = 0; k < vals.size(); k++) {
    NodeResult r = unboxNode(vals[k]);
    if (r.err) return vm::Errorf("gogen/switch-stmt: clause %d: %w", k, r.err);
    // A switch body is a plain block whose entries must be case clauses. They are checked one by
    // one here, because unboxNode lets other kinds and nil through.
    if (!r.node || r.node->kind != NodeKind::CaseClause)
      return vm::Errorf("gogen/switch-stmt: clause %d: expected *ast.CaseClause, got %s", k,
                        std::string_view(goNodeTypeName(r.node)));
    list.push_back(r.node);
  }
  auto* s = new SwitchStmt();
  s->Init = i;
  s->Tag = t;
  s->Body = blockOf(std::move(list));
  return box(s);
}

// ---- Parameters and fields ----

Result cParam(Value name, Value type) {
  QK_TRY_NAME(id, name, "gogen/param: %q is not a valid identifier");
  QK_TRY_NODE(t, unboxExpr(type));
  // No position is set, unlike in cFieldDecl, so parameters can stay together on the line of the
  // signature.
  auto* f = new Field();
  f->Names.push_back(id);
  f->Type = t;
  return box(f);
}

Result cResult(Value type) {
  QK_TRY_NODE(t, unboxExpr(type));
  // Without a name the field is just its type, as in an unnamed result. A named result is made
  // with "param" instead.
  auto* f = new Field();
  f->Type = t;
  return box(f);
}

Result cFieldDecl(Value name, Value type, Value comment) {
  QK_TRY_NAME(id, name, "gogen/field-decl: %q is not a valid identifier");
  QK_TRY_NODE_WRAP(t, unboxExpr(type), "gogen/field-decl: type: %w");
  // The comment must be string-like: an empty string leaves it out, whereas nil is an error.
  TextResult c = asString(comment);
  if (c.err) return vm::Errorf("gogen/field-decl: comment: %w", c.err);
  // Taken after the checks, so a refused call uses up no position. Name and comment share it,
  // which puts the comment beside the field on the same line; the next field gets a later position
  // and so another line.
  Pos p = allocPos();
  id->NamePos = p;
  auto* f = new Field();
  f->Names.push_back(id);
  f->Type = t;
  f->Comment = lineCommentAt(c.text, p);
  return box(f);
}

// The smallest and largest position among names; 0 and 0 when none has one.
template <class Names>
void nameSpan(Names&& eachNames, Pos& lo, Pos& hi) {
  // eachNames is handed a callback and calls it once for each list of names, so struct fields and
  // constant specs can share this code. Names at 7, none and 5 give lo 5 and hi 7.
  lo = hi = NoPos;
  eachNames([&](const NodeList& names) {
    for (Node* n : names) {
      Pos p = n ? n->as<Ident>()->NamePos : NoPos;
      // Unplaced names are skipped; counted in, their 0 would become the minimum and pull the
      // opening delimiter to the top.
      if (p == NoPos) continue;
      if (lo == NoPos || p < lo) lo = p;
      if (p > hi) hi = p;
    }
  });
}

Result cStructType(Value fields) {
  NodeList list;
  if (Error* e = fieldSlice(fields, list)) return vm::Errorf("gogen/struct-type: fields: %w", e);
  Pos lo, hi;
  // Reads the names while list still owns the fields; the move into fieldListOf below empties it.
  nameSpan([&](auto&& f) {
    for (Node* fld : list) f(fld->as<Field>()->Names);
  }, lo, hi);
  auto* s = new StructType();
  s->Fields = fieldListOf(std::move(list));
  s->Struct = s->Fields->Opening = lo == NoPos ? 1 : std::max<Pos>(lo - 1, 1);
  // One past the last field, 7 in that example, so the closing brace gets a line of its own.
  s->Fields->Closing = hi == NoPos ? 1 : hi + 1;
  return box(s);
}

// ---- Declarations ----

Result funcDecl(const char* prefix, FieldList* recv, Value name, Value params, Value results, Value body) {
  // Kept in a named string because nameArg receives a bare pointer into it.
  std::string msg = std::string(prefix) + ": %q is not a valid identifier";
  QK_TRY_NAME(id, name, msg.c_str());
  NodeList ps, rs, stmts;
  if (Error* e = fieldSlice(params, ps)) return vm::Errorf("%s: params: %w", std::string_view(prefix), e);
  if (Error* e = fieldSlice(results, rs)) return vm::Errorf("%s: results: %w", std::string_view(prefix), e);
  if (Error* e = stmtSlice(body, stmts)) return vm::Errorf("%s: body: %w", std::string_view(prefix), e);
  auto* d = new FuncDecl();
  // Null for a plain function; cMethodDecl passes a list that it has already found to be
  // non-empty.
  d->Recv = recv;
  d->Name = id;
  d->Type = funcTypeOf(std::move(ps), std::move(rs));
  // The block is created even for a nil body, so such a function prints with empty braces and not
  // as a declaration without a body.
  d->Body = blockOf(std::move(stmts));
  return box(d);
}

Result cFuncDecl(Value name, Value params, Value results, Value body) {
  return funcDecl("gogen/func-decl", nullptr, name, params, results, body);
}

Result cMethodDecl(Value recv, Value name, Value params, Value results, Value body) {
  NodeList rl;
  if (Error* e = fieldSlice(recv, rl)) return vm::Errorf("gogen/method-decl: recv: %w", e);
  // fieldSlice accepts nil and empty lists, so the check for a receiver has to be made here,
  // before funcDecl takes the list over.
  if (rl.empty()) return vm::Errorf("gogen/method-decl: receiver list must contain at least one field");
  return funcDecl("gogen/method-decl", fieldListOf(std::move(rl)), name, params, results, body);
}

Result cTypeDecl(Value name, Value type) {
  QK_TRY_NAME(id, name, "gogen/type-decl: %q is not a valid identifier");
  QK_TRY_NODE_WRAP(t, unboxExpr(type), "gogen/type-decl: type: %w");
  auto* s = new TypeSpec();
  s->Name = id;
  s->Type = t;
  // The spec is wrapped in a GenDecl at once, which makes the result a declaration that "file"
  // accepts directly.
  return box(genDeclOf(Tok::TYPE, s));
}

Result cConstSpec(Value name, Value type, Value value, Value comment) {
  QK_TRY_NAME(id, name, "gogen/const-spec: %q is not a valid identifier");
  QK_TRY_NODE_WRAP(t, unboxExpr(type), "gogen/const-spec: type: %w");
  QK_TRY_NODE_WRAP(v, unboxExpr(value), "gogen/const-spec: value: %w");
  TextResult c = asString(comment);
  if (c.err) return vm::Errorf("gogen/const-spec: comment: %w", c.err);
  Pos p = allocPos();
  // Constant and comment share one position and so one line, as in cFieldDecl. cConstBlock later
  // reads these positions to place its parentheses.
  id->NamePos = p;
  ValueSpec* s = valueSpecOf(id, t, v);
  s->Comment = lineCommentAt(c.text, p);
  return box(s);
}

Result cConstBlock(Value specs) {
  Values vals;
  if (Error* e = seqToValues(specs, vals)) return vm::Errorf("gogen/const-block: specs: %w", e);
  auto* d = new GenDecl();
  d->Tok = Tok::CONST;
  for (size_t i = 0; i < vals.size(); i++) {
    NodeResult r = unboxNode(vals[i]);
    if (r.err) return vm::Errorf("gogen/const-block: spec %d: %w", i, r.err);
    // cConstSpec is the builder that returns a bare ValueSpec. The check also turns away nil, so
    // the as<ValueSpec>() below can rely on the kind.
    if (!r.node || r.node->kind != NodeKind::ValueSpec)
      return vm::Errorf("gogen/const-block: spec %d: expected *ast.ValueSpec, got %s", i,
                        std::string_view(goNodeTypeName(r.node)));
    d->Specs.push_back(r.node);
  }
  Pos lo, hi;
  nameSpan([&](auto&& f) {
    for (Node* s : d->Specs) f(s->as<ValueSpec>()->Names);
  }, lo, hi);
  // Specs at 10 and 11 put "const (" on 9 and the closing parenthesis on 12. A set Lparen is also
  // what marks the declaration as parenthesised in Go's tree, so an empty block still gets a
  // position, 1.
  d->TokPos = d->Lparen = lo == NoPos ? 1 : std::max<Pos>(lo - 1, 1);
  d->Rparen = hi == NoPos ? 1 : hi + 1;
  return box(d);
}

Result cTopVarDecl(Value name, Value type, Value init) {
  QK_TRY_NAME(id, name, "gogen/top-var-decl: %q is not a valid identifier");
  QK_TRY_NODE_WRAP(t, unboxExpr(type), "gogen/top-var-decl: type: %w");
  QK_TRY_NODE_WRAP(v, unboxExpr(init), "gogen/top-var-decl: init: %w");
  // Type and init may be nil, as in cVarDecl, but the result is a declaration and not a statement.
  return box(genDeclOf(Tok::VAR, valueSpecOf(id, t, v)));
}

Result cImportSpec(Args args) {
  // Checked here because the builder has two valid counts, which the fixed-count wrapper of the
  // table can't express.
  if (args.size() != 1 && args.size() != 2)
    return vm::Errorf("gogen/import-spec: expected 1 or 2 args, got %d", args.size());
  TextResult path = asString(args[0]);
  if (path.err) return path.err;
  auto* s = new ImportSpec();
  // The path is quoted here, so callers give it without quotes.
  s->Path = newLit(Tok::STRING, vm::quoted(path.text));
  if (args.size() == 2) {
    // The alias has to be an identifier: "_" passes, while the dot of a dot import is refused.
    QK_TRY_NAME(alias, args[1], "gogen/import-spec: %q is not a valid identifier");
    s->Name = alias;
  }
  return box(s);
}

void raiseTo(Ident* id, Pos d) {
  // Moves a name later but not earlier, so one that already lies past the comment keeps its line.
  // An unplaced name has 0 and is moved to d.
  if (id && id->NamePos < d) id->NamePos = d;
}
void raiseNames(NodeList& names, Pos d) {
  // nodeAs gives null for an entry that is no identifier, and raiseTo skips it.
  for (Node* n : names) raiseTo(nodeAs<Ident>(n), d);
}

Result cWithDoc(Value declV, Value comment) {
  // Nil passes through, so a caller can document an optional declaration without testing it first.
  if (declV.isNil()) return vm::NIL;
  TextResult c = asString(comment);
  if (c.err) return vm::Errorf("gogen/with-doc: comment: %w", c.err);
  // With no text the node is left alone and keeps its positions and any doc comment it had.
  if (c.text.empty()) return declV;
  QK_TRY_NODE(n, unboxNode(declV));
  vm::GcVector<std::string_view> lines;
  // Splits at line feeds, as a "//" comment can hold just one line. "a\nb" gives two lines, and
  // "a\n" gives "a" and an empty one.
  for (size_t start = 0;;) {
    size_t nl = c.text.find('\n', start);
    lines.push_back(c.text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  // Reserves a line for each comment line and one more for the declaration. With two lines and S =
  // 20 the comments take 20 and 21 and D is 22, right below them.
  Pos S = allocPos(static_cast<int64_t>(lines.size()) + 1);
  Pos D = S + static_cast<Pos>(lines.size());
  auto* g = new CommentGroup();
  for (size_t i = 0; i < lines.size(); i++) g->List.push_back(newComment(lines[i], S + static_cast<Pos>(i)));
  // A null node borrows the kind Comment, which has no case here, and so reaches the default error
  // without being dereferenced.
  switch (n ? n->kind : NodeKind::Comment) {
    case NodeKind::FuncDecl: {
      auto* f = n->as<FuncDecl>();
      f->Doc = g;
      // Keyword, receiver and name all move to D. One of them left at an earlier position would
      // lie before the comment that is meant to stand above it.
      if (f->Type) f->Type->Func = D;
      if (f->Recv) {
        f->Recv->Opening = D;
        for (Node* r : f->Recv->List)
          if (r) raiseNames(r->as<Field>()->Names, D);
      }
      raiseTo(f->Name, D);
      break;
    }
    case NodeKind::GenDecl: {
      auto* d = n->as<GenDecl>();
      d->Doc = g;
      d->TokPos = D;
      // A declaration without parentheses has no Lparen, and setting one would turn a single spec
      // into a parenthesised group.
      if (d->Lparen != NoPos) d->Lparen = D;
      break;
    }
    case NodeKind::ValueSpec:
      n->as<ValueSpec>()->Doc = g;
      // The names move along with the comment. A block built afterwards from this spec takes its
      // span from the new positions.
      raiseNames(n->as<ValueSpec>()->Names, D);
      break;
    case NodeKind::Field:
      n->as<Field>()->Doc = g;
      // A struct type built after this call sees the raised names, so documenting a field has to
      // come before building the struct around it.
      raiseNames(n->as<Field>()->Names, D);
      break;
    default:
      return vm::Errorf("gogen/with-doc: don't know how to attach doc to %s", std::string_view(goNodeTypeName(n)));
  }
  // Returns the very value it was given, since the node was changed in place. A second call
  // replaces the doc comment and moves the declaration further down.
  return declV;
}

Result cFile(Value pkg, Value imports, Value decls) {
  TextResult name = asString(pkg);
  if (name.err) return name.err;
  if (!validIdent(name.text)) return vm::Errorf("gogen/file: %q is not a valid package name", name.text);
  Values ivals, dvals;
  if (Error* e = seqToValues(imports, ivals)) return vm::Errorf("gogen/file: imports: %w", e);
  NodeList specs;
  for (size_t i = 0; i < ivals.size(); i++) {
    NodeResult r = unboxNode(ivals[i]);
    if (r.err) return vm::Errorf("gogen/file: import %d: %w", i, r.err);
    if (!r.node || r.node->kind != NodeKind::ImportSpec)
      return vm::Errorf("gogen/file: import %d: expected *ast.ImportSpec, got %s", i,
                        std::string_view(goNodeTypeName(r.node)));
    specs.push_back(r.node);
  }
  if (Error* e = seqToValues(decls, dvals)) return vm::Errorf("gogen/file: decls: %w", e);
  auto* f = new File();
  f->Name = newIdent(name.text);
  // All imports go into one declaration ahead of the others, as Go requires imports to come first.
  // Without any, no empty import declaration is added.
  if (!specs.empty()) {
    auto* g = new GenDecl();
    g->Tok = Tok::IMPORT;
    g->Specs = std::move(specs);
    f->Decls.push_back(g);
  }
  for (size_t i = 0; i < dvals.size(); i++) {
    NodeResult r = unboxDecl(dvals[i]);
    if (r.err) return vm::Errorf("gogen/file: decl %d: %w", i, r.err);
    // The given order is kept.
    f->Decls.push_back(r.node);
  }
  return box(f);
}

// ---- Rendering ----

Result cRender(Value v) {
  QK_TRY_NODE(n, unboxNode(v));
  // Nil renders as an empty string and never reaches the printer.
  if (!n) return Value(vm::NewString(""));
  PrintResult p = printNode(n);
  if (!p.ok()) {
    // The printer reports two kinds of failure: refused input gives a wrapped error, other
    // failures are worded as a panic. Both come back as error results to the caller.
    if (p.refused) return vm::Errorf("gogen/render: format: %w", errors::New(p.error));
    return vm::Errorf("gogen/render: panic during format: %s", std::string_view(p.error));
  }
  return Value(vm::NewString(p.text));
}

// ---- Argument-count checkers ----


template <size_t N>
Error* countError(std::string_view name, size_t got) {
  // One argument needs the singular form of the message. The name comes without its prefix, which
  // the format adds.
  if constexpr (N == 1) return vm::Errorf("gogen/%s: expected 1 arg, got %d", name, got);
  else return vm::Errorf("gogen/%s: expected %d args, got %d", name, N, got);
}

template <size_t N, class F, size_t... I>
Result callWith(F f, Args args, std::index_sequence<I...>) {
  // Expands to f(args[0], ..., args[N-1]) without a bounds check, so the count must have been
  // tested before, as QK_WRAP does.
  return f(args[I]...);
}

// One row of the table below: the name without the "gogen/" prefix and the function that receives
// the raw arguments.
struct Builtin {
  const char* name;
  size_t count;  // 0: the builder checks the count itself
  vm::BuiltinFn fn;
};

// The checker for N arguments around a builder of N values.
#define QK_WRAP(N, NAME, F)                                                                 \
  Builtin {                                                                                 \
    NAME, N, [](Args args) -> Result {                                                      \
      if (args.size() != N) return countError<N>(NAME, args.size());                        \
      return callWith<N>(F, args, std::make_index_sequence<N>());                           \
    }                                                                                       \
  }

// The number in a row must match the builder's parameter count, or the expansion in callWith does
// not compile. A builder with a variable count goes in as a plain Builtin and tests args.size()
// itself.
const Builtin kBuiltins[] = {
    QK_WRAP(1, "render", cRender),
    QK_WRAP(1, "ident", cIdent),
    QK_WRAP(1, "type", cType),
    QK_WRAP(1, "int-lit", cIntLit),
    QK_WRAP(1, "float-lit", cFloatLit),
    QK_WRAP(1, "string-lit", cStringLit),
    QK_WRAP(1, "expr-stmt", cExprStmt),
    QK_WRAP(1, "return-stmt", cReturn),
    QK_WRAP(2, "unary", cUnary),
    QK_WRAP(2, "index", cIndex),
    QK_WRAP(2, "field-sel", cFieldSel),
    QK_WRAP(2, "call", cCall),
    QK_WRAP(2, "cast", cCast),
    QK_WRAP(2, "param", cParam),
    QK_WRAP(1, "result", cResult),
    QK_WRAP(2, "type-assert", cTypeAssert),
    QK_WRAP(2, "kv-expr", cKVExpr),
    QK_WRAP(2, "composite-lit", cCompositeLit),
    QK_WRAP(2, "composite-lit-multi", cCompositeLitMulti),
    QK_WRAP(2, "case-clause", cCaseClause),
    QK_WRAP(2, "type-decl", cTypeDecl),
    QK_WRAP(1, "struct-type", cStructType),
    QK_WRAP(1, "const-block", cConstBlock),
    QK_WRAP(2, "with-doc", cWithDoc),
    QK_WRAP(3, "binary", cBinary),
    QK_WRAP(3, "assign", cAssign),
    QK_WRAP(3, "multi-assign", cMultiAssign),
    QK_WRAP(3, "var-decl", cVarDecl),
    QK_WRAP(3, "file", cFile),
    QK_WRAP(3, "func-lit", cFuncLit),
    QK_WRAP(3, "switch-stmt", cSwitchStmt),
    QK_WRAP(3, "field-decl", cFieldDecl),
    QK_WRAP(3, "top-var-decl", cTopVarDecl),
    QK_WRAP(4, "if-stmt", cIfStmt),
    QK_WRAP(4, "for-stmt", cForStmt),
    QK_WRAP(4, "func-decl", cFuncDecl),
    QK_WRAP(4, "const-spec", cConstSpec),
    QK_WRAP(5, "method-decl", cMethodDecl),
    Builtin{"import-spec", 0, cImportSpec},
};
// Guards against rows added or lost by accident; change the number together with the table.
static_assert(sizeof(kBuiltins) / sizeof(kBuiltins[0]) == 39);

#undef QK_WRAP

}  // namespace

// The type object itself is local to this file, and other code reaches it through this pointer.
vm::ValueType* GoASTType = &theGoASTType;

void installGogenNS() {
  // Set before the builders are defined, so the hook is in place by the time they can be called.
  theGoASTType.box = refuseBox;
  vm::Namespace* ns = vm::DefNSBare("gogen");
  // One builder is called "type", and the symbol is excluded from the namespace before the loop
  // defines it.
  ns->Exclude(vm::NewSymbol("type"));
  for (const Builtin& b : kBuiltins) ns->Def(b.name, vm::Wrap(b.fn));
  vm::MarkNSNeedsLoad("gogen");
}

}  // namespace qk::rt
