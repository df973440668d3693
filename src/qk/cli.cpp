#include "qk/cli.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "compiler/compiler.h"
#include "nrepl/server.h"
#include "qk/aot.h"
#include "qk/options.h"
#include "qk/repl.h"
#include "qk/webapp.h"
#include "base/file_text.h"
#include "base/gc.h"
#include "base/syserror.h"
#include "resolver/resolver.h"
#include "resolver/search_path.h"
#include "rt/runtime_hooks.h"
#include "rt/stdout_sink.h"
#include "vm/engine/consts.h"
#include "vm/engine/error_recovery.h"
#include "vm/engine/error_report.h"
#include "vm/data/ex_info.h"
#include "vm/engine/ns_registry.h"
#include "vm/engine/var.h"

namespace qk::cli {

void out(std::string_view text) { rt::writeStdout(text); }

void err(std::string_view text) {
  std::fflush(stdout);
  while (!text.empty()) {
    ssize_t n = ::write(2, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

bool outcomeText(vm::Result r, bool exMessage, std::string& text) {
  if (!r.err) {
    r = vm::guardHostFaults([&]() -> vm::Result {
      text = exMessage && r.val.is<vm::ExInfo>() ? r.val.as<vm::ExInfo>()->Text() : r.val.String();
      text += "\n";
      return vm::NIL;
    });
    if (!r.err) return false;
  }
  text = vm::FormatError(r.err);
  return true;
}

std::string versionText(std::string_view version, std::string_view commit) {
  if (commit == "none" || commit.size() < 8) return std::string(version);
  return std::string(version) + " (" + std::string(commit.substr(0, 7)) + ")";
}

compiler::Context* initCompiler(bool debug) {
  vm::Namespace* user = vm::LookupOrRegisterNS(vm::resolveNSAlias("user"));
  vm::Consts* pool = vm::NewConsts();
  return debug ? compiler::NewDebugCompiler(pool, user) : compiler::NewCompiler(pool, user);
}

std::vector<std::string> buildSearchPaths(bool optionGiven, std::string_view option) {
  std::vector<std::string> path{"."};
  const char* env = std::getenv("QK_SOURCE_PATHS");
  std::vector<std::string> extra;
  if (optionGiven) extra = resolver::ParseSearchPaths(option);
  else if (env && *env) extra = resolver::ParseSearchPaths(env);
  else extra = resolver::PathsFromDepsEdn(".");
  path.insert(path.end(), extra.begin(), extra.end());
  return path;
}

vm::Result runForm(compiler::Context* ctx, std::string_view text) {
  // What ran since start-up (finding the search paths, reading the file)
  // left words on the stack naming objects since freed. The compiler's
  // frames, laid over them and live while the program runs, would keep such
  // a word unwritten, and a block handed out again to a lazy sequence's cell
  // would keep that cell, and every cell realised after it, alive.
  vm::clearDeadStackDeep();
  compiler::CompileResult r = ctx->CompileMultiple(text);
  if (r.err) return vm::Result(vm::NIL, r.err);
  return r.value.isAbsent() ? vm::NIL : r.value;
}

vm::Result runFile(compiler::Context* ctx, const std::string& file) {
  ctx->SetSource(file);
  std::string text;
  int e = 0;
  switch (resolver::readFileText(file, text, e)) {
    case resolver::FileStep::Open: return errors::PathError("open", file, e);
    case resolver::FileStep::Read: return errors::PathError("read", file, e);
    case resolver::FileStep::None: break;
  }
  return runForm(ctx, text);
}

void motd() {
  std::string v = versionText(rt::Version, rt::Commit);
  out(" \x1b[1m \xce\xbb\x1b[0m   \x1b[1mquenk\x1b[0m " + v + "\n");
  out(" \x1b[1;36mqk\x1b[0m   \x1b[90mCtrl-C to quit\x1b[0m\n");
}

nrepl::NreplServer* nreplServer = nullptr;

Error* nreplServe(compiler::Context* ctx, int64_t port) {
  nreplServer = nrepl::NewNreplServer(ctx);
  return nreplServer->Start(port);
}

namespace {

// Whether the file is run as a module: its extension (from the last "."
// after the last "/") is exactly ".qkb".
bool isModuleFile(const std::string& file) {
  size_t dot = file.rfind('.');
  size_t slash = file.rfind('/');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash) && file.substr(dot) == ".qkb";
}

// -c, -b or -w (the first given): compiles the single input file with
// *compiling-aot* true and writes the module, the standalone executable or
// the web app.
int buildMode(compiler::Context* ctx, resolver::NSResolver* r, const Options& opts,
              const std::vector<std::string>& files) {
  const char* flag = !opts.compileOutput.empty() ? "-c" : !opts.bundleOutput.empty() ? "-b" : "-w";
  if (files.size() != 1) {
    err(std::string("error: ") + flag + " requires exactly one input file\n");
    return 1;
  }
  if (vm::Var* aot = vm::CoreNS ? vm::CoreNS->LookupLocal("*compiling-aot*") : nullptr) aot->SetRoot(vm::TRUE_VALUE);
  if (flag[1] == 'w') {
    if (Error* e = buildWasm(ctx, r, files[0], opts.wasmOutput)) {
      err("error: " + e->Text() + "\n");
      return 1;
    }
    return 0;
  }
  Error* e = !opts.compileOutput.empty() ? compileQK(ctx, r, files[0], opts.compileOutput)
                                         : bundleBinary(ctx, r, files[0], opts.bundleOutput, opts.bundleBase);
  if (e) {
    err(vm::FormatError(e));
    return 1;
  }
  return 0;
}

}  // namespace

int qkMain(const std::vector<std::string>& args, const std::string& program) {
  // An executable that carries a program runs it, whatever the arguments.
  if (std::optional<std::string> module = checkBundledQKB(program)) return runStandalone(*module);
  Options opts;
  FlagSet flags(program);
  defineOptions(flags, opts);
  switch (flags.Parse(args)) {
    case FlagSet::Outcome::Help:
      err(flags.Usage());
      return 0;
    case FlagSet::Outcome::Error:
      err(flags.message() + "\n" + flags.Usage());
      return 2;
    case FlagSet::Outcome::Ok: break;
  }
  if (opts.showVersion) {
    out("qk " + versionText(rt::Version, rt::Commit) + "\n");
    return 0;
  }
  compiler::Context* ctx = initCompiler(opts.debug);
  auto* resolver =
      resolver::NewNSResolver(ctx, buildSearchPaths(flags.wasSet("source-paths"), opts.sourcePaths));
  vm::SetNSLoader(resolver);
  if (!opts.compileOutput.empty() || !opts.bundleOutput.empty() || !opts.wasmOutput.empty())
    return buildMode(ctx, resolver, opts, flags.positional());

  // Errors of the program are reported on standard output, and the run goes
  // on; a failure still makes the exit status 1, so that scripts see it.
  bool failed = false;
  const std::vector<std::string>& files = flags.positional();
  if (!files.empty()) {
    vm::Result r = isModuleFile(files[0]) ? vm::Result(vm::NIL, runQKB(files[0])) : runFile(ctx, files[0]);
    if (r.err) {
      out(vm::FormatError(r.err));
      failed = true;
    }
  }
  if (!opts.expr.empty()) {
    ctx->SetSource("EXPR");
    std::string text;
    if (outcomeText(runForm(ctx, opts.expr), true, text)) failed = true;
    out(text);
  }
  if ((files.empty() && opts.expr.empty()) || opts.runREPL) {
    motd();
    if (opts.runNREPL) {
      if (Error* e = nreplServe(ctx, opts.nreplPort))
        out("failed to run nREPL server on port " + std::to_string(opts.nreplPort) + " " + e->Text() + "\n");
      else
        out("nREPL server running at tcp://127.0.0.1:" + std::to_string(nreplServer->port()) + "\n");
    }
    repl(ctx);
  }
  return failed ? 1 : 0;
}

}  // namespace qk::cli
