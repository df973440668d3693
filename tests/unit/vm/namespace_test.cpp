/*
 * Exercises a namespace's definitions, refers, aliases, imports and completion against a small
 * registry kept here. The fixture installs its own lookup hook and core namespace before each test
 * and resets both afterwards, since they are set through free functions and not held by the
 * fixture. The tests build namespaces through that registry and check what symbols resolve to, as
 * printed var names or, where the identity of the var matters, by pointer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/chunk_asm.h"
#include "base/fmt.h"
#include "vm/engine/namespace.h"
#include "vm/engine/native_fn.h"
#include "vm/data/string.h"
#include "vm/engine/var.h"

using namespace qk;
using namespace qk::vm;

namespace {

// A tiny registry behind the lookup hook, and a core namespace, for the
// duration of one test.
GcVector<Namespace*> registry;

Namespace* findNS(std::string_view name) {
  for (Namespace* n : registry)
    if (n->Name() == name) return n;
  return nullptr;
}

// Serves both as the hook and as the tests' own constructor, so a namespace a test makes is the
// very object the hook later returns for that name.
Namespace* lookupOrCreate(std::string_view name) {
  if (Namespace* n = findNS(name)) return n;
  Namespace* n = NewNamespace(name);
  registry.push_back(n);
  return n;
}

class Namespaces : public ::testing::Test {
 protected:
  void SetUp() override {
    registry.clear();
    core = lookupOrCreate("core");
    core->Def("map", NIL);
    core->Def("inc", NIL);
    core->Def("secret", NIL)->SetPrivate();
    SetNSLookup(lookupOrCreate);
    SetCoreNamespace(core);
  }
  void TearDown() override {
    SetNSLookup(nullptr);
    SetCoreNamespace(nullptr);
    registry.clear();
  }
  Namespace* withCore(std::string_view name) {
    Namespace* n = lookupOrCreate(name);
    // A namespace from lookupOrCreate alone sees no core names; this refer brings in all the
    // public ones.
    n->Refer(core, "", true);
    return n;
  }
  Namespace* core = nullptr;
};

Symbol* S(std::string_view s) { return NewSymbol(s); }

// A miss prints as "nil", so hits and misses can both be compared as text.
std::string resolved(Namespace* ns, std::string_view sym) { return ns->Lookup(S(sym)).String(); }

std::vector<std::string> names(const GcVector<Symbol*>& syms) {
  std::vector<std::string> out;
  for (Symbol* s : syms) out.emplace_back(s->view());
  // Sorting keeps the expectations independent of the order in which the lookup finds names.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST_F(Namespaces, ShadowingWarning) {
  Namespace* user = withCore("user");
  ::testing::internal::CaptureStderr();
  user->Def("map", NIL);
  // The second definition replaces user's own var, not core's, so the exact comparison below
  // expects one warning for the two calls.
  user->Def("map", NIL);
  std::string once = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(once,
            "WARNING: map already refers to: #'clojure.core/map in namespace: user, being replaced by: "
            "#'user/map\n");
  Namespace* quiet = withCore("quiet");
  // Excluding the name first declares the shadowing deliberate, and the definition below then
  // stays silent.
  quiet->Exclude(S("map"));
  ::testing::internal::CaptureStderr();
  quiet->Def("map", NIL);
  core->Def("map", NIL);
  user->Def("secret", NIL);  // a private core var is not shadowed
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(quiet->IsExcluded(S("map")));

  Namespace* only = lookupOrCreate("only");
  Value inc[] = {S("inc")};
  // Referring only inc leaves core's map out of view, so defining map shadows nothing here while
  // defining inc still warns.
  only->ReferList(core, inc);
  ::testing::internal::CaptureStderr();
  only->Def("map", NIL);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ::testing::internal::CaptureStderr();
  only->Def("inc", NIL);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("WARNING: inc already refers to"), std::string::npos);
}

TEST_F(Namespaces, DefinitionsAndIdentity) {
  Namespace* user = withCore("user");
  Var* a = user->Def("x", MakeInt(1));
  Var* b = user->Def("x", MakeInt(2));
  // Redefining a name makes a new Var and replaces the entry, so whoever kept a still holds the
  // earlier var.
  EXPECT_NE(a, b);
  EXPECT_EQ(user->LookupLocal(S("x")), b);
  Value c = user->LookupOrAdd(S("y"));
  EXPECT_EQ(user->LookupOrAdd(S("y")).asObject(), c.asObject());
  // Two definitions of x and two requests for y leave two entries.
  EXPECT_EQ(user->RegistrySize(), 2);
  Var* stub = user->DefStub(S("x"));
  EXPECT_NE(stub, b);
  EXPECT_TRUE(stub->Root().isNil());

  qk::vm::testing::Asm m;
  m.op(OP_LOAD_CONST, {m.k(NIL)});
  m.op(OP_RETURN);
  Func* f = MakeFunc(0, false, m.chunk(4));
  // An unnamed function takes the name of the var it is first defined under.
  user->Def("named", f);
  EXPECT_EQ(f->FuncName(), "named");
  Value clo = f->MakeClosure();
  user->Def("other", clo);
  EXPECT_EQ(f->FuncName(), "named");  // a closure's function keeps its name
  NativeFn* n = Wrap([](Args) -> Result { return NIL; });
  user->Def("nat", n);
  EXPECT_EQ(n->Name(), "nat");
  EXPECT_EQ(Value(user).String(), "<ns user>");
}

TEST_F(Namespaces, Lookup) {
  Namespace* lib = lookupOrCreate("lib");
  Var* la = lib->Def("a", MakeInt(1));
  Var* lb = lib->Def("b", MakeInt(2));
  lib->Def("hidden", NIL)->SetPrivate();
  Namespace* user = withCore("user");
  Var* mine = user->Def("mine", NIL);
  mine->SetPrivate();
  user->Refer(lib, "", true);
  EXPECT_EQ(resolved(user, "b"), "#'lib/b");
  EXPECT_EQ(resolved(user, "map"), "#'core/map");
  // A refer of everything still leaves out private vars, here and for core's secret.
  EXPECT_EQ(resolved(user, "hidden"), "nil");
  EXPECT_EQ(resolved(user, "secret"), "nil");
  // Own private vars resolve unqualified, never qualified.
  EXPECT_EQ(resolved(user, "mine"), "#'user/mine");
  EXPECT_EQ(resolved(user, "user/mine"), "nil");
  // A narrower refer replaces the refer-all; qualified names still resolve.
  Value onlyA[] = {S("a")};
  user->ReferList(lib, onlyA);
  EXPECT_EQ(resolved(user, "a"), "#'lib/a");
  EXPECT_EQ(resolved(user, "b"), "nil");
  EXPECT_EQ(user->Lookup(S("lib/b")).asObject(), lb);
  EXPECT_EQ(resolved(user, "lib/hidden"), "nil");
  EXPECT_EQ(user->Lookup(S("lib/a")).asObject(), la);

  // An alias whose namespace lacks the name is re-pointed to what the hook
  // returns for that namespace's name.
  Namespace* stale = NewNamespace("lib");  // not the registered one
  // The alias leads to an empty namespace that shares lib's name, so the lookup of l/a misses
  // there and has to go through the hook.
  user->Alias(S("l"), stale);
  EXPECT_EQ(user->ResolveAlias(S("l")), stale);
  EXPECT_EQ(user->Lookup(S("l/a")).asObject(), la);
  EXPECT_EQ(user->ResolveAlias(S("l")), lib);
  EXPECT_EQ(resolved(user, "l/nothing"), "nil");
  // The "/" symbol alone has no qualifier.
  EXPECT_EQ(resolved(user, "/"), "nil");
}

TEST_F(Namespaces, ImportVarSharesTheVar) {
  Namespace* lib = lookupOrCreate("lib");
  Var* a = lib->Def("a", MakeInt(1));
  lib->Def("p", NIL)->SetPrivate();
  Namespace* user = lookupOrCreate("user");
  EXPECT_TRUE(user->ImportVar(lib, S("a"), S("alias-a")));
  // A private var and a missing one are refused alike, by a false result and not an error.
  EXPECT_FALSE(user->ImportVar(lib, S("p"), S("pp")));
  EXPECT_FALSE(user->ImportVar(lib, S("none"), S("nn")));
  EXPECT_EQ(user->LookupLocal(S("alias-a")), a);
  // Both names lead to one Var, so a new root set through lib is seen through the alias.
  a->SetRoot(MakeInt(5));
  EXPECT_EQ(user->LookupLocal(S("alias-a"))->Deref().asInt(), 5);
  user->Def("alias-a", NIL);
  EXPECT_EQ(lib->LookupLocal(S("a")), a);  // only this namespace's entry changed
}

TEST_F(Namespaces, FuzzySymbolLookup) {
  Namespace* user = withCore("user");
  user->Def("mapper", NIL);
  user->Def("private-thing", NIL)->SetPrivate();
  using V = std::vector<std::string>;
  EXPECT_EQ(names(FuzzySymbolLookup(user, "ma", false)), (V{"map", "mapper"}));
  EXPECT_EQ(names(FuzzySymbolLookup(user, "", false)), (V{"inc", "map", "mapper"}));
  // The flag adds the private vars of the namespace itself: private-thing appears, but core's
  // secret stays out.
  EXPECT_EQ(names(FuzzySymbolLookup(user, "", true)), (V{"inc", "map", "mapper", "private-thing"}));
  // Namespaces that refer each other: each is visited once.
  Namespace* a = lookupOrCreate("a");
  Namespace* b = lookupOrCreate("b");
  a->Def("from-a", NIL);
  b->Def("from-b", NIL);
  a->Refer(b, "", true);
  b->Refer(a, "", true);
  // If the cycle led back to a namespace already visited, its names would appear twice in this
  // list.
  EXPECT_EQ(names(FuzzySymbolLookup(a, "from", false)), (V{"from-a", "from-b"}));
}
