/*
 * Starts the runtime once for the whole process and checks what that leaves behind: the registered
 * namespaces, the vars of core, the host type aliases, the lookup of qualified symbols and the
 * record mappings. Start-up hangs on a function-local static that core() goes through, so the
 * first test to run triggers it. A name is looked up to a var, the var is dereferenced, and
 * builtins are invoked through that value. The tests share this global state and change it:
 * namespaces they create stay registered, so the exact registry listing has to run before them,
 * while the current namespace and core's = are put back.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <limits>

#include "rt/host_records.h"
#include "rt/runtime.h"
#include "support/rt_test_util.h"
#include "vm/engine/namespace.h"
#include "vm/engine/native_fn.h"
#include "vm/engine/ns_registry.h"
#include "vm/data/types.h"
#include "vm/engine/var.h"

using namespace qk::rt::testing;
using qk::vm::Args;
using qk::vm::Namespace;
using qk::vm::NewSymbol;
using qk::vm::Result;

namespace {

// Start-up once for the whole test program, with what it writes to
// standard error kept aside.
std::string startupStderr() {
  // The static's initialiser runs on the first call only; later calls return the stored text and
  // start nothing.
  static std::string text = [] {
    // Text already waiting in the stdio buffer must go to the real standard error now, or it would
    // be counted as start-up output.
    std::fflush(stderr);
    FILE* tmp = std::tmpfile();
    // Duplicating descriptor 2 keeps the real standard error reachable while 2 points at the
    // temporary file. Redirecting the descriptor rather than the FILE also catches direct writes
    // to it.
    int saved = dup(2);
    dup2(fileno(tmp), 2);
    qk::rt::initRuntime();
    // Flush again before the descriptor is restored; text still buffered at that point would reach
    // the terminal and be missing from the capture.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string out;
    // The duplicated descriptor shares its file offset with tmp, so after start-up the position is
    // at the end of the captured text and reading has to begin with a rewind.
    std::rewind(tmp);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
    std::fclose(tmp);
    return out;
  }();
  return text;
}

// The captured text is dropped here; the call matters because CoreNS may be read only once
// start-up has run.
Namespace* core() {
  startupStderr();
  return qk::vm::CoreNS;
}

// Gives the var itself, or nil when the name does not resolve, so comparing two results compares
// vars and not their values.
Value lookup(Namespace* ns, const char* sym) { return ns->Lookup(NewSymbol(sym)); }
// An unresolved name gives an absent Value rather than nil, which lets shownValue tell "no such
// var" from a var that holds nil.
Value valueOf(Namespace* ns, const char* sym) {
  Value v = lookup(ns, sym);
  return v.is<qk::vm::Var>() ? v->Deref() : Value();
}
std::string shownValue(Namespace* ns, const char* sym) {
  Value v = valueOf(ns, sym);
  return v.isAbsent() ? "<unresolved>" : v.String();
}

// There is no check that sym resolves, so use it only with names that hold something invokable.
// The Args built here refers to the storage of args, which lives until the call returns.
Result call(Namespace* ns, const char* sym, Values args) {
  return valueOf(ns, sym)->Invoke(Args(args.data(), args.size()));
}

}  // namespace

TEST(Runtime, RegistryAfterStartup) {
  EXPECT_EQ(startupStderr(), "") << "no definition warns about shadowing";
  std::string names;
  for (Namespace* ns : qk::vm::AllNS()) names += std::string(ns->Name()) + " ";
  // The comparison covers the order as well as the names, and each name is followed by a space,
  // including the last. A namespace registered by an earlier test would make it fail.
  EXPECT_EQ(names,
            "ir core Long Double Integer Boolean clojure.lang.MapEntry http os json io async transit pods "
            "babashka.pods math term syscall unix System gogen disasm profile ");
  // gogen is in the list above and still needs loading, so being registered and being loaded are
  // separate states.
  EXPECT_TRUE(qk::vm::NSNeedsLoad("gogen"));
  EXPECT_FALSE(qk::vm::NSNeedsLoad("io"));
  Namespace* ir = qk::vm::FindNS("ir");
  ASSERT_NE(ir, nullptr);
  EXPECT_TRUE(lookup(ir, "+").isNil()) << "ir refers nothing";
  EXPECT_FALSE(lookup(qk::vm::FindNS("os"), "+").isNil()) << "later namespaces refer core";
}

TEST(Runtime, CoreVarsAndNames) {
  Namespace* c = core();
  // Compared by identity: the current namespace is core itself. NamespaceForms switches it and
  // therefore has to switch back at its end.
  EXPECT_EQ(valueOf(c, "*ns*").asObject(), c);
  EXPECT_EQ(shownValue(c, "*compiling-aot*"), "false");
  EXPECT_EQ(shownValue(c, "*in-wasm*"), "false");
  EXPECT_EQ(shownValue(c, "*ansi?*"), "true");
  EXPECT_EQ(shownValue(c, "Object"), "java.lang.Object");
  EXPECT_TRUE(lookup(c, "ns").as<qk::vm::Var>()->IsMacro());
  EXPECT_FALSE(lookup(c, "+").as<qk::vm::Var>()->IsMacro());
  // All five names hold one function object, which prints under the single name ->Integer
  // whichever name it was reached by. Only the prefix is compared because an address follows it.
  for (const char* name : {"int", "byte", "short", "Integer.", "->Integer"}) {
    EXPECT_TRUE(shownValue(c, name).starts_with("<native-fn ->Integer 0x")) << name;
    EXPECT_EQ(valueOf(c, name).asObject(), valueOf(c, "int").asObject()) << name;
  }
  EXPECT_TRUE(shownValue(c, "parse-int").starts_with("<native-fn parse-long ")) << shownValue(c, "parse-int");
  EXPECT_TRUE(shownValue(c, "bigint?").starts_with("<native-fn big-int? "));
  // Twenty characters are "<native-fn " (11), "compare" (7), a space and the first digit of the
  // address, so the part that varies between runs is cut off.
  EXPECT_EQ(shownValue(c, "compare").substr(0, 20), "<native-fn compare 0");
  // The ns bootstrap macro.
  EXPECT_EQ(shown(call(c, "ns", {NewSymbol("user"), lit(":x")})), "(in-ns (quote user))");
  // A first argument that is not a symbol makes the macro expand to nil instead of failing.
  EXPECT_EQ(shown(call(c, "ns", {lit("1")})), "nil");
  // The three constructors.
  EXPECT_EQ(shown(call(c, "vector", {})), "[]");
  EXPECT_EQ(shown(call(c, "list", {})), "()");
  // 1 and 1N count as the same element, so the set collapses them to one.
  EXPECT_EQ(shown(call(c, "hash-set", {lit("1"), lit("1N")})), "#{1}");
  EXPECT_EQ(shown(call(c, "list", {lit("1"), lit("2")})), "(1 2)");
}

// not= holds on to the function that = had at start-up and does not look the var up at each call.
// With no argument or one it answers false.
TEST(Runtime, NotEqualsKeepsTheEqualsItWasMadeWith) {
  Namespace* c = core();
  EXPECT_EQ(shown(call(c, "not=", {})), "false");
  EXPECT_EQ(shown(call(c, "not=", {lit("1")})), "false");
  // NaN shows that the argument count matters: two of them count as equal, three do not.
  EXPECT_EQ(shown(call(c, "not=", {lit("NaN"), lit("NaN")})), "false");
  EXPECT_EQ(shown(call(c, "not=", {lit("NaN"), lit("NaN"), lit("NaN")})), "true");
  EXPECT_EQ(shown(call(c, "not=", {lit("1"), lit("2")})), "true");
  // Kept so that the real function can be put back; the var is shared with all later tests.
  Value eq = valueOf(c, "=");
  c->Def("=", qk::vm::Wrap([](Args) -> Result { return qk::vm::TRUE_VALUE; }));
  EXPECT_EQ(shown(call(c, "not=", {lit("1"), lit("2")})), "true");
  // The check above is an EXPECT, not an ASSERT, so this restore is reached even when it fails.
  c->Def("=", eq);
}

TEST(Runtime, HostTypeAliases) {
  Namespace* c = core();
  // The alias holds the type object itself, not a symbol or a name, hence the comparison by
  // identity.
  EXPECT_EQ(valueOf(c, "java.lang.Long").asObject(), static_cast<qk::vm::Object*>(qk::vm::IntType));
  EXPECT_EQ(valueOf(c, "Long/TYPE").asObject(), valueOf(c, "Integer/TYPE").asObject());
  EXPECT_EQ(valueOf(c, "java.lang.Object").asObject(), valueOf(c, "Object").asObject());
  EXPECT_EQ(shownValue(c, "Long/MAX_VALUE"), "9223372036854775807");
  EXPECT_EQ(shownValue(c, "Long/MIN_VALUE"), "-9223372036854775808");
  // The printed digits alone would not show the kind of number, so this pins that the lowest
  // 64-bit value is an Int.
  EXPECT_TRUE(valueOf(c, "Long/MIN_VALUE").isInt());
  // Halving the smallest positive subnormal double rounds to zero. The smallest normal double,
  // which std::numeric_limits<double>::min() gives, would still be above zero after halving and
  // fail here.
  Value tiny = valueOf(c, "Double/MIN_VALUE");
  EXPECT_GT(tiny.asFloat(), 0.0);
  EXPECT_EQ(tiny.asFloat() / 2, 0.0);
  EXPECT_EQ(valueOf(c, "Double/MAX_VALUE").asFloat(), std::numeric_limits<double>::max());
  EXPECT_EQ(shownValue(c, "clojure.lang.Counted"), "clojure.lang.Counted");
  // IReduce stands for no type object: its var holds a plain symbol that prints as the qualified
  // name.
  EXPECT_TRUE(valueOf(c, "IReduce").is<qk::vm::Symbol>());
  EXPECT_EQ(shownValue(c, "IReduce"), shownValue(c, "clojure.lang.IReduce"));
  EXPECT_EQ(shownValue(c, "Boolean"), "quenk.lang.Boolean");
  EXPECT_EQ(shownValue(c, "Boolean/TYPE"), "quenk.lang.Boolean");
  EXPECT_EQ(shownValue(c, "String"), "quenk.lang.String");
  EXPECT_EQ(shown(call(c, "->Integer", {lit("42")})), "42");
  EXPECT_EQ(shown(call(c, "clojure.lang.MapEntry/create", {lit(":a"), lit("1")})), "[:a 1]");
  EXPECT_EQ(shown(call(c, "clojure.lang.MapEntry/create", {lit(":a")})), "error: MapEntry/create expects 2 args");
}

TEST(Runtime, QualifiedSymbolsThroughTheLookupHook) {
  Namespace* c = core();
  // Both lookups give the same var, so clojure.core works as another name for core.
  EXPECT_EQ(lookup(c, "clojure.core/+").asObject(), lookup(c, "+").asObject());
  // FindNS only looks and does not register, so this has to come before the lookup in the next
  // line, which creates the namespace even though x is not found in it.
  EXPECT_EQ(qk::vm::FindNS("no.such.place"), nullptr);
  EXPECT_TRUE(lookup(c, "no.such.place/x").isNil());
  Namespace* made = qk::vm::FindNS("no.such.place");
  ASSERT_NE(made, nullptr) << "the hook registered the namespace";
  EXPECT_FALSE(lookup(made, "+").isNil()) << "and it refers all of core";
  Namespace* math = qk::vm::FindNS("math");
  EXPECT_EQ(shown(call(math, "abs", {lit("-5")})), "5");
  EXPECT_EQ(shownValue(math, "PI"), "3.141592653589793");
  EXPECT_EQ(shownValue(math, "E"), "2.718281828459045");
  EXPECT_EQ(shown(call(c, "math/sqrt", {lit("4")})), "2.0");
}

TEST(Runtime, NamespaceForms) {
  Namespace* c = core();
  // The two declarators are evaluated from left to right, so b gets the later number. With nothing
  // else drawing from the counter in between, it is exactly one more than a's.
  Value a = call(c, "gensym", {}).val, b = call(c, "gensym", {}).val;
  std::string as = a.String(), bs = b.String();
  ASSERT_TRUE(as.starts_with("G__") && bs.starts_with("G__"));
  EXPECT_EQ(std::stoll(bs.substr(3)), std::stoll(as.substr(3)) + 1);
  Value p = call(c, "gensym", {qk::vm::NewString("x_")}).val;
  // A prefix changes only the text in front; the number comes from the same counter, so it follows
  // b's.
  EXPECT_EQ(p.String(), "x_" + std::to_string(std::stoll(bs.substr(3)) + 1));
  EXPECT_EQ(shown(call(c, "gensym", {lit("1")})), "error: gensym expected String");
  // Two arguments are no error: the call falls back to the default G__ prefix.
  EXPECT_TRUE(call(c, "gensym", {lit("1"), lit("2")}).val.String().starts_with("G__"));

  // in-ns creates the namespace on first use and makes it current; asking again finds the same
  // object. From here to the closing in-ns, the builtins that act on the current namespace work on
  // fresh.ns.
  Value fresh = call(c, "in-ns", {NewSymbol("fresh.ns")}).val;
  ASSERT_TRUE(fresh.is<Namespace>());
  Namespace* f = fresh.as<Namespace>();
  EXPECT_EQ(valueOf(c, "*ns*").asObject(), f);
  EXPECT_EQ(call(c, "in-ns", {NewSymbol("fresh.ns")}).val.asObject(), f);
  EXPECT_FALSE(lookup(f, "+").isNil());
  EXPECT_EQ(shown(call(c, "in-ns", {lit("1")})), "error: in-ns expected Symbol");
  EXPECT_EQ(shown(call(c, "in-ns", {})), "error: wrong number of arguments 0");

  // Refers and aliases go into the current namespace (fresh.ns).
  Namespace* lib = qk::vm::LookupOrRegisterNSNoLoad("lib.one");
  lib->Def("join", lit("1"));
  lib->Def("other", lit("2"));
  EXPECT_EQ(shown(call(c, "alias", {NewSymbol("l"), NewSymbol("lib.one")})), "nil");
  EXPECT_EQ(shownValue(f, "l/join"), "1");
  // The 7 in the vector is not a symbol and is passed over without an error, while join is still
  // referred.
  EXPECT_EQ(shown(call(c, "refer-list", {NewSymbol("lib.one"), vec({NewSymbol("join"), lit("7")})})), "nil");
  EXPECT_EQ(shownValue(f, "join"), "1");
  EXPECT_EQ(shownValue(f, "other"), "<unresolved>");
  // With 1 as second argument the call brings in other, which refer-list had left out.
  EXPECT_EQ(shown(call(c, "refer", {NewSymbol("lib.one"), lit("1")})), "nil");
  EXPECT_EQ(shownValue(f, "other"), "2");
  // Arguments are handled one after the other, so the failure on 5 does not undo what lib.two
  // already caused.
  EXPECT_EQ(shown(call(c, "use", {NewSymbol("lib.two"), lit("5")})), "error: use expected Symbol");
  EXPECT_NE(qk::vm::FindNS("lib.two"), nullptr) << "the first argument took effect";
  check({
      {QK_B(referList), {"'lib.one", "'join"}, "error: refer-list expected vector of Symbols"},
      {QK_B(referList), {"1", "'join"}, "error: refer-list expected ns Symbol"},
      {QK_B(refer), {"'lib.one"}, "error: wrong number of arguments 1"},
      {QK_B(refer), {"1", "\"\""}, "error: refer expected Symbol"},
      {QK_B(aliasf), {"'a", "1"}, "error: alias expected Symbol"},
      {QK_B(use), {}, "error: wrong number of arguments 0"},
      {QK_B(excludeInCurrentNs), {"'map", "1"}, "error: exclude-in-current-ns expected Symbol, got quenk.lang.Int"},
      {QK_B(excludeInCurrentNs), {}, "nil"},
      {QK_B(setMacro), {"1"}, "error: set-macro! expected Var"},
      {QK_B(setMacro), {}, "error: wrong number of arguments 0"},
  });
  // The 'map row of the table ends in an error about its second argument, yet map is excluded: the
  // arguments before the bad one keep their effect.
  EXPECT_TRUE(f->IsExcluded(NewSymbol("map")));
  qk::vm::Var* v = f->Def("m", lit("1"));
  // The argument is the var itself, not a symbol naming it, and the same var is marked in place.
  EXPECT_EQ(shown(call(c, "set-macro!", {v})), "#'fresh.ns/m");
  EXPECT_TRUE(v->IsMacro());
  (void)call(c, "in-ns", {NewSymbol("core")});
}

TEST(Runtime, HostRecords) {
  core();
  // The fields string lists the keywords in declaration order, each followed by a space, so
  // reordering the fields of a record type fails the test.
  struct Want {
    qk::vm::StructMapping* m;
    const char* name;
    const char* fields;
  } wants[] = {
      {qk::rt::fileStatMapping, "os/FileStat", ":name :size :dir? :mod-time "},
      {qk::rt::shellResultMapping, "os/ShellResult", ":exit :out :err "},
      {qk::rt::httpRequestMapping, "http/Request",
       ":request-method :scheme :uri :path :query-string :body :remote-addr :server-addr :server-port "
       ":content-type :headers "},
      {qk::rt::httpResponseMapping, "http/Response", ":status :body :headers "},
      {qk::rt::urlMapping, "io/URL", ":scheme :host :port :path :query :fragment :user-info :raw "},
      {qk::rt::waitResultMapping, "syscall/WaitResult", ":pid :status :signal "},
      {qk::rt::unameResultMapping, "syscall/UnameResult", ":sysname :machine :release :nodename "},
      {qk::rt::spawnResultMapping, "syscall/SpawnResult", ":pid :exit :out :err "},
  };
  for (const auto& w : wants) {
    ASSERT_NE(w.m, nullptr) << w.name;
    EXPECT_EQ(w.m->RecType->Name(), w.name);
    std::string fields;
    for (Value f : w.m->RecType->Fields()) fields += f.String() + " ";
    EXPECT_EQ(fields, w.fields) << w.name;
  }
  qk::rt::FileStat st{"a.txt", 12, false, "2024-01-02T03:04:05Z"};
  // The record is built by reading st through a pointer tagged with its host type, so the pointer
  // and the type must belong together.
  qk::vm::Record* r = qk::rt::fileStatMapping->StructToRecord(qk::vm::HostValue::ofPtr(&st, qk::rt::FileStat::hostType()));
  EXPECT_EQ(r->ValueAt(qk::vm::InternKeyword("size")).String(), "12");
  // String() gives the readable form, so a string value comes back with its quotes.
  EXPECT_EQ(r->ValueAt(qk::vm::InternKeyword("name")).String(), "\"a.txt\"");
  EXPECT_EQ(r->ValueAt(qk::vm::InternKeyword("dir?")).String(), "false");

  // What a builtin answers unboxes to a copy of its structure, not to the
  // builtin's own (gone with its stack once it returns).
  qk::rt::ShellResult sr{3, "out", "err"};
  Value rec = qk::rt::recordOf(qk::rt::shellResultMapping, sr);
  // Overwritten once the record exists: a record that only pointed at sr would now answer 99 and
  // "clobbered" instead of 3 and "out".
  sr = {99, "clobbered", "clobbered"};
  qk::vm::HostValue origin = rec.asObject()->Unbox();
  // ptr is read and cast to ShellResult below, which has meaning only when the host value is of
  // the pointer kind.
  ASSERT_EQ(origin.k, qk::vm::HostValue::K::Ptr);
  EXPECT_NE(origin.ptr, static_cast<void*>(&sr));
  const auto* kept = static_cast<const qk::rt::ShellResult*>(origin.ptr);
  EXPECT_EQ(kept->Exit, 3);
  EXPECT_EQ(kept->Out, "out");
}
