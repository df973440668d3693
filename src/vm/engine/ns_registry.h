// The namespace registry: the process-wide table of namespaces by name. It
// finds a namespace, asks the installed loader for one that is missing or
// still marked as needing a load, creates an empty namespace referring all of
// core when nothing provides it, maps the names of another Lisp's libraries
// to the system's own, and completes namespaced symbols.
//
// Threads: every table is guarded by one lock, never held while the loader
// runs. Loads run one thread at a time under a second, recursive lock, held
// from the start of a thread's outermost load to its end: another thread
// asking for a namespace that is missing, marked or being loaded waits for
// it, so it never sees a namespace half-filled, and threads whose loads need
// each other load one after the other, the same way every time. Only the
// loading thread itself (code of the namespace requiring it again, or a cycle
// of requires) gets the entry made so far, as a load in progress.
#pragma once

#include <string_view>

#include "vm/engine/namespace.h"
#include "vm/data/value.h"

namespace qk::vm {

class Var;

// What the command line installs to find namespaces that are not registered:
// the namespace, or null when it cannot be provided now (not found, failed,
// or already being loaded further up the same chain).
class NSLoader {
 public:
  virtual Namespace* Load(std::string_view name) = 0;

 protected:
  ~NSLoader() = default;
};

// The core namespace and the var *ns* whose root is the current namespace;
// set once by the core installer, before any other thread exists.
extern Namespace* CoreNS;
extern Var* CurrentNS;

// The internal name of an external one ("clojure.string" -> "string").
std::string_view resolveNSAlias(std::string_view name);
// The external name of an internal one ("core" -> "clojure.core").
std::string_view externalNSName(std::string_view name);

// LookupOrRegisterNS of the alias-mapped name; never null. The engine's
// namespace lookup hook.
Namespace* NS(std::string_view name);
// Finds, loads or creates the namespace of exactly this name; never null.
Namespace* LookupOrRegisterNS(std::string_view name);
// The namespace, loaded when needed; "unable to load namespace %s" when a
// loader is installed and did not provide it.
Result RequireNS(std::string_view name);
// The registered namespace of the alias-mapped name, or a new one; never
// loads.
Namespace* DefNSBare(std::string_view name);
// The registered namespace of exactly this name, or a new one referring all
// of core; never loads.
Namespace* LookupOrRegisterNSNoLoad(std::string_view name);
// Stores the namespace under its alias-mapped name (with a refer of all of
// core once core exists, except for core itself).
void RegisterNS(Namespace* ns);
void MarkNSNeedsLoad(std::string_view name);
bool NSNeedsLoad(std::string_view name);
void SetNSLoader(NSLoader* loader);
// The registered namespace of exactly this name, or null; never loads or
// creates.
Namespace* FindNS(std::string_view name);
// Every registered namespace, in the order of registration.
GcVector<Namespace*> AllNS();
// Completion: "string/jo" completes in the namespace registered as "string",
// "ma" in the current one; bare names, private ones included.
GcVector<Symbol*> FuzzyNamespacedSymbolLookup(Namespace* current, Symbol* sym);

// Holds the registry's load lock while it lives (recursively: a thread that
// is loading, or holds one already, goes on). No other thread runs a load
// meanwhile, so the process-wide current namespace, which a load switches
// while it runs, is not switched under the holder. The compiler holds one
// while it reads and compiles a top-level form (not while it runs it).
class NSLoadExclusion {
 public:
  NSLoadExclusion();
  ~NSLoadExclusion();
  NSLoadExclusion(const NSLoadExclusion&) = delete;
  NSLoadExclusion& operator=(const NSLoadExclusion&) = delete;
};

// Makes the registry empty (the runtime start-up, before installing the
// native namespaces). The loader stays as it was.
void ResetNSRegistry();

}  // namespace qk::vm
