// The nREPL server: lets an editor evaluate code in the running system over
// the nREPL protocol (bencode dictionaries over TCP, answered on the same
// connection), on the loopback address only. Every evaluation runs on the
// command line's user context, so REPL and editor see the same namespaces.
//
// Threads: one accepts connections; each connection has one that evaluates
// its requests in order and one that reads them, answering "interrupt" at
// once (an evaluation under way must be stoppable from its own connection).
// They run until the process ends; nothing waits for them.
//
// Each evaluation compiles in a context of its own over a constant pool of
// its own (over the user context's) and under a source name of its own
// ("nREPL-17"), whose text stays registered while the code compiled from it
// lives: distinct code evaluated for days leaves nothing behind, and an
// error shows the line of the code that failed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "vm/data/value.h"
#include "vm/engine/interrupt.h"

namespace qk::compiler {
class Context;
}

namespace qk::nrepl {

// The lock of the user context's evaluations: every nREPL evaluation holds
// it, and so does the REPL for each line it evaluates and prints. One
// evaluation at a time keeps the standard-output capture of one from taking
// in the output of another.
std::mutex& EvalLock();

// A top-level context for one evaluation on the user context: its own
// constant pool over the user context's, so that the constants of code
// nothing uses any more go with it; the same namespaces and debug mode.
compiler::Context* EvalContext(compiler::Context* user);

// A request's field as text: absent as the empty text, a byte string as
// itself, an integer in decimal, anything else in its default text form.
std::string msgStr(vm::Value msg, std::string_view key);

class NreplServer {
 public:
  explicit NreplServer(compiler::Context* ctx) : ctx_(ctx) {}
  NreplServer(const NreplServer&) = delete;
  NreplServer& operator=(const NreplServer&) = delete;

  // Listens on 127.0.0.1 at the port (0: one the system picks), writes the
  // port to ".nrepl-port", prints the start line and starts accepting. A
  // listen failure is returned and nothing else happens.
  [[nodiscard]] Error* Start(int64_t port);
  // Stops accepting new connections (those open are served on).
  void Stop();
  // The listening port (the real one when 0 was asked for).
  int port() const { return port_; }

  // A new session under a random version-4 UUID ("fallback-session" when no
  // random bytes can be had); gives its id.
  std::string newSession();
  // An unknown id is no error.
  void closeSession(std::string_view id);
  std::vector<std::string> sessionIDs();

  // Handles one decoded request, handing each reply to respond in order.
  using Responder = std::function<void(vm::Value reply)>;
  void handleMessage(vm::Value msg, const Responder& respond);

  // Serves one connection until the peer closes it or sends something that
  // is not a bencode dictionary (or a message past 64 MiB); closes fd.
  void serve(int fd);

 private:
  void acceptLoop();
  void handleEval(vm::Value msg, std::string_view code, std::string_view source, const Responder& respond);
  void handleInterrupt(vm::Value msg, const Responder& respond);
  // Enters or leaves the calling thread as running an evaluation of the
  // session; leaving withdraws an interrupt it did not take.
  void startRunning(std::string_view session);
  void stopRunning(std::string_view session);
  void handleCompletions(vm::Value msg, const Responder& respond);
  void handleInfo(vm::Value msg, bool lookup, const Responder& respond);

  compiler::Context* ctx_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;  // guards sessions_
  std::set<std::string> sessions_;
  std::mutex runMu_;  // guards running_
  // The threads now running an evaluation (or waiting for the evaluation
  // lock to run one), by the session id of the request.
  std::multimap<std::string, vm::InterruptTarget*, std::less<>> running_;
  std::atomic<int64_t> evalCount_{0};
};

// A server over the context, kept where the collector sees it (it lives as
// long as the process).
NreplServer* NewNreplServer(compiler::Context* ctx);

// Encodes the reply and writes it to the connection; a reply that cannot be
// encoded is dropped, a failed write ignored.
void respond(int fd, vm::Value reply);

}  // namespace qk::nrepl
