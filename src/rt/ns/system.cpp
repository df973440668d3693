// The "System" namespace: the system properties (a map built anew on every
// call, so that changes of the environment or the working directory show at
// once), environment lookup, process exit, the line separator and the wall
// clock, under the camel-case names code written for other hosts calls.
#include <time.h>

#include "rt/builtin_util.h"
#include "rt/host_env.h"
#include "rt/runtime_hooks.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/engine/namespace.h"
#include "vm/engine/native_fn.h"
#include "vm/engine/ns_registry.h"

namespace qk::rt {

namespace {

using vm::NIL;

// Builds the map from two arrays matched by position: index 5, for example, pairs "os.arch" with
// kHostArch. Both hold 13 entries and the loop counts by keys, so a property added to one array
// needs its value at the same index of the other.
Value systemProperties() {
  std::string_view keys[] = {"user.home",      "user.name",     "user.dir",       "java.io.tmpdir", "os.name",
                             "os.arch",        "os.version",    "file.separator", "path.separator", "line.separator",
                             "file.encoding",  "quenk.version", "quenk.commit"};
  // A working directory that cannot be had becomes an empty string, so "user.dir" keeps its key.
  std::string vals[] = {homeDir(), loginName(), workingDir().value_or(""), tempDir(), std::string(kHostOS),
                        std::string(kHostArch), "", "/", ":", "\n", "UTF-8", Version, Commit};
  // Holds key, value, key, value in turn, 26 items for 13 properties, the flat form the map
  // constructor is given.
  vm::GcVector<Value> kvs;
  for (size_t i = 0; i < std::size(keys); ++i) {
    kvs.push_back(vm::NewString(keys[i]));
    kvs.push_back(vm::NewString(vals[i]));
  }
  return Value(vm::NewPersistentMap(Args(kvs.data(), kvs.size())));
}

Result getProperty(Args args) {
  if (args.empty() || args.size() > 2) return Result(errors::New("System/getProperty expects 1 or 2 args"));
  if (!isString(args[0])) return Result(errors::New("System/getProperty expected String key"));
  // No property has a nil value, so nil here means that the key is absent.
  Value v = systemProperties().asObject()->ValueAtOr(args[0], NIL);
  // The default is handed back as it came, of whatever type; with one argument an unknown key
  // gives nil.
  if (v.isNil() && args.size() == 2) return args[1];
  return v;
}

Result getProperties(Args) { return systemProperties(); }

Result getenv(Args args) {
  if (args.size() != 1) return Result(errors::New("System/getenv expects 1 arg"));
  if (!isString(args[0])) return Result(errors::New("System/getenv expected String name"));
  std::optional<std::string> v = lookupEnv(stringView(args[0]));
  // An unset variable gives nil, while one set to nothing gives an empty string.
  return v ? Value(vm::NewString(*v)) : NIL;
}

Result exit(Args args) {
  if (args.size() != 1) return Result(errors::New("System/exit expects 1 arg"));
  if (!args[0].isInt()) return Result(errors::New("System/exit expected Int"));
  // Nothing is returned after this call, so exitProcessNow must never come back.
  exitProcessNow(static_cast<int>(args[0].asInt()));
}

Result lineSeparator(Args) { return Value(vm::NewString("\n")); }

// Nanoseconds since the Unix epoch; 2 s and 5 ns give 2000000005. The seconds are widened before
// the multiplication so that it is done in 64 bits.
int64_t wallNanos() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The division drops the remainder: 1999999 ns is 1 ms.
Result currentTimeMillis(Args) { return vm::MakeInt(wallNanos() / 1000000); }
Result nanoTime(Args) { return vm::MakeInt(wallNanos()); }

}  // namespace

void installSystemNS() {
  vm::Namespace* ns = vm::NewNamespace("System");
  ns->Refer(vm::CoreNS, "", true);
  ns->Def("getProperty", vm::Wrap(getProperty));
  ns->Def("getProperties", vm::Wrap(getProperties));
  ns->Def("getenv", vm::Wrap(getenv));
  ns->Def("exit", vm::Wrap(exit));
  ns->Def("lineSeparator", vm::Wrap(lineSeparator));
  ns->Def("currentTimeMillis", vm::Wrap(currentTimeMillis));
  ns->Def("nanoTime", vm::Wrap(nanoTime));
  vm::RegisterNS(ns);
}

}  // namespace qk::rt
