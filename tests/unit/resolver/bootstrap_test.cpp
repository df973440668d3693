/*
 * Exercises the core functions that read and evaluate program text at run time, together with the
 * runtime hooks that do the same work for native code. A test starts the front end, then either
 * calls a core var directly through callCore or runs text in a compiler context through eval. The
 * current namespace is shared state that outlives a call, so the tests watch which one is current
 * afterwards and set it back by hand.
 */
#include "boot/bootstrap.h"

#include <gtest/gtest.h>

#include "compiler/compiler.h"
#include "compiler/reader.h"
#include "support/frontend_env.h"
#include "qk/cli.h"
#include "rt/runtime_hooks.h"
#include "vm/engine/namespace.h"
#include "vm/engine/ns_registry.h"
#include "vm/data/string.h"
#include "vm/engine/var.h"

namespace {

using namespace qk;
using fetest::callCore;
using vm::Value;

TEST(Bootstrap, ReadString) {
  fetest::startFrontEnd();
  vm::Result r = callCore("read-string", {vm::NewString("(a b) c")});
  ASSERT_TRUE(r.ok());
  // Reading stops after the first complete form; the trailing c is neither read nor reported.
  EXPECT_EQ(r.val.String(), "(a b)");
  r = callCore("read-string", {vm::NewString("")});
  ASSERT_FALSE(r.ok());
  // Text with no form in it is an end-of-input error, which callers can tell apart from the nil
  // given for bad arguments.
  EXPECT_TRUE(compiler::isErrorEOF(r.err));
  // Not a string, or not one argument: nil without an error.
  for (auto args : {std::vector<Value>{vm::MakeInt(5)}, std::vector<Value>{}}) {
    r = callCore("read-string", args);
    EXPECT_TRUE(r.ok() && r.val.isNil());
  }
  r = rt::readEDN("{:a 1}");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.val.String(), "{:a 1}");
}

TEST(Bootstrap, EvalKeepsTheNamespaceAndLoadStringSwitchesToCore) {
  fetest::startFrontEnd();
  compiler::Context* ctx = cli::initCompiler(false);
  vm::Namespace* user = compiler::CurrentNS();
  EXPECT_EQ(fetest::eval(ctx, "(eval '(+ 1 2))"), "3");
  EXPECT_EQ(compiler::CurrentNS(), user);
  // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
  // message free.
  EXPECT_EQ(fetest::eval(ctx, "(eval 'no-such-name)").rfind("error: ", 0), 0u);
  EXPECT_EQ(fetest::eval(ctx, "(eval 1 2)"), "nil");

  EXPECT_EQ(fetest::eval(ctx, "(load-string \"(def bootstrap-z 5) bootstrap-z\")"), "5");
  EXPECT_EQ(compiler::CurrentNS(), vm::CoreNS);  // core stays current
  EXPECT_NE(vm::CoreNS->LookupLocal("bootstrap-z"), nullptr);
  EXPECT_EQ(user->LookupLocal("bootstrap-z"), nullptr);
  // The load above left core current, and the next text must start from user.
  compiler::SetCurrentNS(user);
  EXPECT_EQ(fetest::eval(ctx, "(load-string \"(+ 1\")").rfind("error: ", 0), 0u);
  compiler::SetCurrentNS(user);
  EXPECT_EQ(fetest::eval(ctx, "(load-string 7)"), "nil");
}

TEST(Bootstrap, EvalInNamespaceHook) {
  fetest::startFrontEnd();
  vm::Namespace* before = compiler::CurrentNS();
  vm::Namespace* ns = vm::LookupOrRegisterNSNoLoad("bootstrap-hook");
  vm::Result r = rt::evalInNS("(def q 41) (+ q 1)", ns);
  ASSERT_TRUE(r.ok());
  // Both forms run and the last value is returned: q is 41, so 42.
  EXPECT_EQ(r.val.String(), "42");
  EXPECT_EQ(compiler::CurrentNS(), ns);  // nothing restores the previous one
  EXPECT_NE(ns->LookupLocal("q"), nullptr);
  compiler::SetCurrentNS(before);
}

TEST(Bootstrap, SetReadClj) {
  fetest::startFrontEnd();
  struct Case {
    Value arg;
    // The flag follows truthiness, so the number 0 turns it on just as true does.
    bool on;
  } cases[] = {{vm::TRUE_VALUE, true}, {vm::FALSE_VALUE, false}, {vm::MakeInt(0), true}, {vm::NIL, false}};
  for (auto& c : cases) {
    vm::Result r = callCore("set-read-clj!", {c.arg, vm::MakeInt(9)});  // extra arguments are ignored
    ASSERT_TRUE(r.ok() && r.val.isNil());
    EXPECT_EQ(compiler::readClj(), c.on) << c.arg.String();
  }
  vm::Result r = callCore("set-read-clj!", {});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.err->Text().find("index out of range"), std::string::npos);
}

}  // namespace
