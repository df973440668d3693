#include "nrepl/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "base/syserror.h"
#include "base/fmt.h"
#include "base/gc.h"
#include "base/thread.h"
#include "compiler/compiler.h"
#include "rt/bencode.h"
#include "rt/random.h"
#include "rt/stdout_sink.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/coll/persistent_vector.h"
#include "vm/data/string.h"
#include "vm/engine/error_recovery.h"
#include "vm/engine/error_report.h"
#include "vm/engine/interrupt.h"
#include "vm/engine/namespace.h"
#include "vm/engine/ns_registry.h"
#include "vm/engine/source_registry.h"
#include "vm/ref/chan.h"

namespace qk::nrepl {

using vm::Value;

std::mutex& EvalLock() {
  static std::mutex mu;
  return mu;
}

compiler::Context* EvalContext(compiler::Context* user) {
  return new compiler::Context(vm::NewChildConsts(user->Consts()), user->debug);
}

std::string msgStr(Value msg, std::string_view key) {
  return rt::BencodeText(msg.asObject()->ValueAtOr(vm::NewString(key), Value()));
}

namespace {

Value text(std::string_view s) { return vm::NewString(s); }

// A list of texts.
Value texts(std::initializer_list<std::string_view> items) {
  vm::GcVector<Value> vs;
  for (std::string_view s : items) vs.push_back(text(s));
  return vm::NewPersistentVector(vm::Args(vs.data(), vs.size()));
}

// A reply under construction: key and value, key and value...
class Reply {
 public:
  Reply& set(std::string_view key, Value v) {
    kvs_.push_back(text(key));
    kvs_.push_back(v);
    return *this;
  }
  Reply& set(std::string_view key, std::string_view v) { return set(key, text(v)); }
  // "id" and "session" copied from the request.
  static Reply to(Value msg) {
    Reply r;
    r.set("id", msgStr(msg, "id")).set("session", msgStr(msg, "session"));
    return r;
  }
  Value value() const { return vm::NewArrayMap(vm::Args(kvs_.data(), kvs_.size())); }

 private:
  vm::GcVector<Value> kvs_;
};

Value emptyDict() { return vm::NewArrayMap(vm::Args()); }

// The ops "describe" advertises ("interrupt" is answered, not advertised).
constexpr std::string_view kAdvertisedOps[] = {"clone",       "close",  "eval", "load-file", "describe",
                                               "completions", "lookup", "info", "complete",  "ls-sessions"};

Value describeReply(Value msg) {
  Reply ops;
  for (std::string_view op : kAdvertisedOps) ops.set(op, emptyDict());
  Value version = Reply().set("major", "1").set("minor", "0").value();
  Value versions = Reply().set("quenk", version).set("nrepl", version).value();
  return Reply::to(msg)
      .set("ops", ops.value())
      .set("versions", versions)
      .set("aux", emptyDict())
      .set("status", texts({"done"}))
      .value();
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void respond(int fd, Value reply) {
  std::string bytes;
  if (rt::EncodeBencode(reply, bytes)) return;
  writeAll(fd, bytes);
}

// ---- Sessions ----

std::string NreplServer::newSession() {
  std::string why;
  std::string id = rt::randomUUIDText(why);
  if (id.empty()) id = "fallback-session";
  std::lock_guard<std::mutex> lock(mu_);
  sessions_.insert(id);
  return id;
}

void NreplServer::closeSession(std::string_view id) {
  std::lock_guard<std::mutex> lock(mu_);
  sessions_.erase(std::string(id));
}

std::vector<std::string> NreplServer::sessionIDs() {
  std::lock_guard<std::mutex> lock(mu_);
  return {sessions_.begin(), sessions_.end()};
}

// ---- Listening and connections ----

Error* NreplServer::Start(int64_t port) {
  std::string addr = "127.0.0.1:" + std::to_string(port);
  if (port < 0 || port > 65535) return vm::Errorf("listen tcp: address %s: invalid port", std::string_view(addr));
  auto fail = [&](const char* step, int e) {
    return vm::Errorf("listen tcp %s: %s: %s", std::string_view(addr), std::string_view(step),
                      std::string_view(errors::SysErrorText(e)));
  };
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket", errno);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  const char* step = nullptr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) step = "bind";
  else if (::listen(fd, SOMAXCONN) < 0) step = "listen";
  else if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) < 0) step = "getsockname";
  if (step) {
    int e = errno;
    ::close(fd);
    return fail(step, e);
  }
  listener_ = fd;
  port_ = ntohs(sa.sin_port);

  // Editors find the server through this file; failing to write it is no
  // reason not to serve. It is written beside and renamed into place, so
  // that a link planted under its name is replaced, never written through.
  std::string portText = std::to_string(port_);
  std::string temp = ".nrepl-port." + std::to_string(::getpid()) + ".tmp";
  int pf = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (pf >= 0) {
    bool written = ::write(pf, portText.data(), portText.size()) == static_cast<ssize_t>(portText.size());
    ::close(pf);
    if (!written || ::rename(temp.c_str(), ".nrepl-port") != 0) ::unlink(temp.c_str());
  }
  rt::writeStdout("nREPL server started on port " + portText + " on host 127.0.0.1 - nrepl://127.0.0.1:" + portText +
                  "\n");
  try {
    vm::spawnThread([this] { acceptLoop(); });
  } catch (const vm::thrownPanic& p) {
    ::close(listener_);
    return p.err;
  }
  return nullptr;
}

void NreplServer::Stop() {
  if (stop_.exchange(true)) return;
  // Wakes the accept loop, which then closes the listener.
  ::shutdown(listener_, SHUT_RDWR);
}

void NreplServer::acceptLoop() {
  while (!stop_.load()) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      // Replies go out as they are made, a few small ones per request:
      // without this each would wait for the peer's delayed acknowledgement
      // of the one before.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // Evaluations run on the connection's thread: give it the evaluator's
      // stack, so that deep recursion fails there as it does at the REPL.
      try {
        vm::spawnThread([this, fd] { serve(fd); }, vm::kEvaluatorStack);
        continue;
      } catch (const vm::thrownPanic&) {
        // No thread to be had: this connection is refused, later ones may
        // find one.
        ::close(fd);
        errno = EAGAIN;
      }
    }
    if (stop_.load()) break;
    // Out of descriptors or memory: wait a little for some to come free
    // rather than spinning on the failure.
    if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::close(listener_);
}

namespace {

// One connection: its socket, a lock that keeps each reply one piece (the
// reader answers interrupts while the evaluator answers the rest), and the
// requests read and not yet handled.
struct connection : vm::GcObject {
  int fd;
  std::mutex writeMu;
  vm::Chan* requests;
};

// Requests read ahead of the one being handled. Past this the reader waits,
// so a peer that pipelines without end holds only this many.
constexpr int64_t kReadAhead = 1024;

}  // namespace

void NreplServer::serve(int fd) {
  auto* conn = new connection();
  conn->fd = fd;
  conn->requests = vm::NewChan(kReadAhead);
  Responder reply = [conn](Value r) {
    std::lock_guard<std::mutex> lock(conn->writeMu);
    respond(conn->fd, r);
  };
  // The reader ends at the first message that does not decode, and closes
  // the queue; what it queued before is still handled, in order.
  try {
    vm::spawnThread([this, conn, reply] {
      rt::BencodeDecoder dec(conn->fd);
      for (;;) {
        vm::Result msg = dec.Decode();
        if (msg.err || !msg.val.isObj() || !vm::isMapKind(msg.val.kind())) break;
        if (msgStr(msg.val, "op") == "interrupt") {
          handleInterrupt(msg.val, reply);
          continue;
        }
        if (conn->requests->Send(msg.val) != vm::ChanStatus::Ok) break;
      }
      conn->requests->TryClose();
    });
  } catch (const vm::thrownPanic&) {
    ::close(fd);
    return;
  }
  Value msg;
  while (conn->requests->Receive(msg) == vm::ChanStatus::Ok) handleMessage(msg, reply);
  // The reader has stopped reading: the socket is no one's now.
  ::close(fd);
}

// ---- Requests ----

void NreplServer::handleMessage(Value msg, const Responder& respond) {
  std::string op = msgStr(msg, "op");
  if (op == "eval") {
    handleEval(msg, msgStr(msg, "code"), "", respond);
  } else if (op == "load-file") {
    // "file" holds the file's contents; the name, when the client sends one,
    // is what error reports and positions of the code name.
    std::string name = msgStr(msg, "file-path");
    if (name.empty()) name = msgStr(msg, "file-name");
    handleEval(msg, msgStr(msg, "file"), name, respond);
  } else if (op == "clone") {
    respond(Reply()
                .set("id", msgStr(msg, "id"))
                .set("new-session", newSession())
                .set("status", texts({"done"}))
                .value());
  } else if (op == "close") {
    closeSession(msgStr(msg, "session"));
    respond(Reply::to(msg).set("status", texts({"done", "session-closed"})).value());
  } else if (op == "describe") {
    respond(describeReply(msg));
  } else if (op == "completions" || op == "complete") {
    handleCompletions(msg, respond);
  } else if (op == "info" || op == "lookup") {
    handleInfo(msg, op == "lookup", respond);
  } else if (op == "ls-sessions") {
    vm::GcVector<Value> ids;
    for (const std::string& id : sessionIDs()) ids.push_back(text(id));
    respond(Reply::to(msg)
                .set("sessions", vm::NewPersistentVector(vm::Args(ids.data(), ids.size())))
                .set("status", texts({"done"}))
                .value());
  } else if (op == "interrupt") {
    handleInterrupt(msg, respond);
  } else {
    respond(Reply::to(msg).set("status", texts({"done", "error", "unknown-op"})).value());
  }
}

// ---- Evaluation ----

void NreplServer::startRunning(std::string_view session) {
  vm::InterruptTarget* me = vm::CurrentInterruptTarget();
  std::lock_guard<std::mutex> lock(runMu_);
  vm::WithdrawInterrupt(me);
  running_.emplace(std::string(session), me);
}

void NreplServer::stopRunning(std::string_view session) {
  vm::InterruptTarget* me = vm::CurrentInterruptTarget();
  std::lock_guard<std::mutex> lock(runMu_);
  auto [from, to] = running_.equal_range(session);
  for (auto it = from; it != to; ++it) {
    if (it->second == me) {
      running_.erase(it);
      break;
    }
  }
  vm::WithdrawInterrupt(me);
}

void NreplServer::handleInterrupt(Value msg, const Responder& respond) {
  bool any = false;
  {
    std::lock_guard<std::mutex> lock(runMu_);
    auto [from, to] = running_.equal_range(msgStr(msg, "session"));
    for (auto it = from; it != to; ++it) {
      vm::RequestInterrupt(it->second);
      any = true;
    }
  }
  if (any) respond(Reply::to(msg).set("status", texts({"done"})).value());
  else respond(Reply::to(msg).set("status", texts({"done", "session-idle"})).value());
}

void NreplServer::handleEval(Value msg, std::string_view code, std::string_view source, const Responder& respond) {
  std::string out, printed, report, nsName;
  bool failed = false, interrupted = false;
  std::string session = msgStr(msg, "session");
  startRunning(session);
  {
    std::lock_guard<std::mutex> lock(EvalLock());
    // An interrupt that came while this waited for its turn: nothing runs.
    interrupted = vm::InterruptRequested(vm::CurrentInterruptTarget());
    // A name of its own for each text, so that a report shows the line of
    // the code that failed, however many texts came after it.
    std::string name = !source.empty() ? std::string(source) : "nREPL-" + std::to_string(++evalCount_);
    compiler::Context* c = EvalContext(ctx_);
    c->SetSource(name);
    // What the printing builtins and *out* write meanwhile, from any thread,
    // is the evaluation's output; printing the value may write too (a lazy
    // sequence that prints as it is realised).
    rt::StdoutCapture capture(true);
    Error* err = nullptr;
    if (!interrupted) {
      compiler::CompileResult r = c->CompileMultiple(code);
      err = r.err;
      if (!err) {
        Value v = r.value.isAbsent() ? vm::NIL : r.value;
        err = vm::guardHostFaults([&]() -> vm::Result {
                printed = v.String();
                return vm::NIL;
              }).err;
      }
      // The text is kept while the code compiled from it lives (that code
      // keeps its pool); a file's name is reused by its next load.
      if (source.empty()) vm::SourceRegistry().TieTo(name, c->Consts());
    }
    out = capture.finish();
    if (err && vm::CausedByInterrupt(err)) interrupted = true;
    else if (err) {
      failed = true;
      report = vm::FormatError(err) + "\n";
    }
    nsName = std::string(compiler::CurrentNS()->Name());
  }
  stopRunning(session);
  if (!out.empty()) respond(Reply::to(msg).set("out", out).value());
  if (interrupted) {
    respond(Reply::to(msg).set("status", texts({"done", "interrupted"})).value());
    return;
  }
  if (failed) {
    respond(Reply::to(msg)
                .set("err", report)
                .set("ex", "quenk.lang.Error")
                .set("root-ex", "quenk.lang.Error")
                .value());
  } else {
    respond(Reply::to(msg).set("value", printed).set("ns", nsName).value());
  }
  respond(Reply::to(msg).set("status", texts({"done"})).value());
}

void NreplServer::handleCompletions(Value msg, const Responder& respond) {
  std::string prefix = msgStr(msg, "prefix");
  if (prefix.empty()) prefix = msgStr(msg, "symbol");
  vm::GcVector<Value> items;
  if (!prefix.empty()) {
    // The lookup gives bare names; a qualified prefix keeps its qualifier,
    // so that a candidate replaces the whole prefix.
    vm::NameParts parts = vm::splitSymbolText(prefix);
    std::string_view qualifier =
        parts.hasNs ? std::string_view(prefix).substr(0, prefix.size() - parts.name.size()) : std::string_view();
    for (vm::Symbol* s : vm::FuzzyNamespacedSymbolLookup(compiler::CurrentNS(), vm::NewSymbol(prefix)))
      items.push_back(Reply()
                          .set("candidate", std::string(qualifier) + std::string(s->view()))
                          .set("type", "function")
                          .value());
  }
  respond(Reply::to(msg)
              .set("completions", vm::NewPersistentVector(vm::Args(items.data(), items.size())))
              .set("status", texts({"done"}))
              .value());
}

void NreplServer::handleInfo(Value msg, bool lookup, const Responder& respond) {
  std::string sym = msgStr(msg, "sym");
  if (sym.empty()) sym = msgStr(msg, "symbol");
  std::string nsName = msgStr(msg, "ns");
  bool found = false;
  if (!sym.empty()) {
    // Taking a namespace from the registry may load it, which runs code:
    // that is an evaluation like any other.
    std::lock_guard<std::mutex> lock(EvalLock());
    vm::Result r = vm::guardHostFaults([&]() -> vm::Result {
      vm::Namespace* ns = compiler::CurrentNS();
      if (nsName.empty()) nsName = std::string(ns->Name());
      if (nsName != ns->Name()) ns = vm::LookupOrRegisterNS(vm::resolveNSAlias(nsName));
      return ns->Lookup(vm::NewSymbol(sym));
    });
    found = !r.err && r.val.isPresent() && !r.val.isNil();
  }
  Reply r = Reply::to(msg);
  if (sym.empty()) {
    r.set("status", texts({"done"}));
  } else if (!found) {
    r.set("status", texts({"done", "no-info"}));
  } else if (lookup) {
    r.set("status", texts({"done"})).set("info", Reply().set("name", sym).set("ns", nsName).value());
  } else {
    r.set("status", texts({"done"})).set("name", sym).set("ns", nsName);
  }
  respond(r.value());
}

NreplServer* NewNreplServer(compiler::Context* ctx) {
  // Kept where the collector sees it: the server holds the context.
  return new (vm::gcAllocRoot(sizeof(NreplServer))) NreplServer(ctx);
}

}  // namespace qk::nrepl
