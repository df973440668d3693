// The pod protocol's client side: one Pod per helper process, speaking
// bencode dictionaries over the child's standard input and output. The
// describe handshake tells the pod's payload format (EDN, JSON or Transit
// JSON), its ops and its namespaces; after it, one router thread reads every
// reply and hands it, by its "id", to the queue of the invocation waiting for
// it, copying "out" and "err" text to the process's own streams on the way.
//
// Invocation ids are "qk-1", "qk-2", ... per pod. A synchronous invocation
// ends with the reply whose status says done; an asynchronous one delivers
// each value on a value queue, which closes after its done status or its
// exception. When the pod's output ends first (the pod died), every open
// invocation fails with "pod %s exited" instead of reporting a result it
// never got, and so does any later one; when it cannot be read on (a reply
// past the size limit, bytes that are not bencode), they fail with what it
// was.
//
// A Pod lives in collector memory (its queues and messages are values) and
// is reachable from the pod client's list of started pods until the process
// ends.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include "base/gc.h"
#include "rt/bencode.h"
#include "vm/data/value.h"

namespace qk::vm {
class Chan;
}

namespace qk::rt {

class ReplyQueue;

struct PodVar {
  std::string_view name, code, meta;  // collector text
  bool argMeta = false;
};

struct PodNamespace {
  std::string_view name;
  vm::GcVector<PodVar> vars;
  bool defer_ = false;
};

class Pod : public vm::GcObject {
 public:
  // Takes over the parent's ends of the child's standard input and output.
  Pod(std::string_view name, pid_t pid, int stdinFd, int stdoutFd);

  std::string_view id;    // the first described namespace's name; empty before describe
  std::string_view name;  // the executable's path, for messages
  std::string_view format = "json";
  vm::GcVector<PodNamespace> namespaces;
  vm::Value ops;  // the describe reply's "ops" dictionary, or absent

  pid_t pid() const { return pid_; }

  // The handshake: asks the pod to describe itself and records the reply.
  // A namespace or var whose name is not a text, or a var whose code is
  // present but not a text, is passed over. Runs once, before the router.
  [[nodiscard]] Error* describe();
  // Starts the reply router; an error when no thread can be made.
  [[nodiscard]] Error* startRouter();

  // Calls the qualified var with the arguments and waits for its result.
  [[nodiscard]] vm::Result Invoke(std::string_view var, vm::Args args);
  // Calls it without waiting: the value queue (a Chan of 32) that receives
  // each decoded value, or a map {:error message :data data} for a failure,
  // and closes when the invocation ends.
  [[nodiscard]] vm::Result InvokeAsync(std::string_view var, vm::Args args);

  // Asks the pod to end: a shutdown message when it offers the op, else a
  // kill; its standard input is closed either way. Only the first call acts.
  void RequestShutdown();
  // Waits for the child to end until the deadline: true once it has been
  // reaped (here or before).
  bool WaitExit(std::chrono::steady_clock::time_point deadline);
  // Kills and reaps the child unless it has been reaped already.
  void Kill();
  // A start-up that failed, before the router runs: the child is killed
  // and reaped and both pipes are closed.
  void Abort();

  // The payload codecs of the pod's format.
  [[nodiscard]] vm::Result encodeArgs(vm::Args args);
  [[nodiscard]] vm::Result decodePayload(std::string_view text);

 private:
  [[nodiscard]] Error* send(vm::Value msg);
  void closeStdin();
  void route();
  // The reply queue of a new invocation, or null once the router has ended
  // (the pod is gone).
  ReplyQueue* registerPending(int64_t id);
  // Starts an invocation: encodes the arguments, takes the next id and a
  // reply queue, and sends the message; the error when any step fails (the
  // queue then dropped).
  Error* startCall(std::string_view var, vm::Args args, int64_t& n, ReplyQueue*& q);
  // Drops an invocation whose caller reads no further: later replies for it
  // are discarded, and a router waiting to deliver one is released.
  void abandon(int64_t id, ReplyQueue* q);
  // Why the pod answers no more: "pod %s exited", or the failure that
  // ended its router.
  Error* gone();
  // The failure an exception reply reports: {key message :data data}, the
  // data when "ex-data" decodes (and, unless nilData, is not nil).
  vm::Value failureMap(vm::Value msg, std::string_view key, vm::Value message, bool nilData);
  void forward(int64_t id, ReplyQueue* q, vm::Chan* values);

  pid_t pid_;
  bool reaped_ = false;
  int stdinFd_, stdoutFd_;
  BencodeDecoder* decoder_;
  std::mutex writeMu_;    // whole outgoing messages; guards stdinFd_
  std::mutex pendingMu_;  // pending_, routerEnded_, routerFailure_
  std::mutex childMu_;    // reaped_
  std::atomic<int64_t> idCounter_{0};
  std::atomic<bool> shutdown_{false};
  vm::GcUnorderedMap<int64_t, ReplyQueue*> pending_;
  bool routerEnded_ = false;
  Error* routerFailure_ = nullptr;
};

// Whether a reply's status says the invocation is done: a list holding the
// text "done", or the text done, or the text ["done"].
bool isDone(vm::Value status);

// The argument payloads of the three formats, and the two decoders that do
// not need the EDN hook.
std::string EDNEncodeArgs(vm::Args values);
std::string prStr(vm::Value v);
[[nodiscard]] Error* JSONEncodeArgs(vm::Args values, std::string& out);
[[nodiscard]] vm::Result JSONDecodeValue(std::string_view text);
[[nodiscard]] Error* TransitEncodeArgs(vm::Args values, std::string& out);
[[nodiscard]] vm::Result TransitDecodeValue(std::string_view text);

// Writes text to the process's standard error as it is.
void podStderr(std::string_view text);

// Ends every pod the program started: each is asked to shut down, then all
// are given a short time together to exit, and whatever is left is killed.
// The command line calls it once when a run ends.
void ShutdownAllPods();

}  // namespace qk::rt
