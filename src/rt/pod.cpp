/*
 * Talks to a child process that reads bencode messages on its stdin and answers on its stdout.
 * describe makes one plain request and records what the pod offers; startRouter then hands the
 * output to a task that is its only reader. startCall gives an invocation a number and a
 * ReplyQueue, the router delivers replies by that number, and Invoke or forward drains the queue
 * and decodes the payloads. writeMu_ guards the input end, pendingMu_ the queue table and the
 * router's end state, childMu_ the process and whether it was reaped.
 */
#include "rt/pod.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <ctime>

#include "base/fmt.h"
#include "base/syserror.h"
#include "base/thread.h"
#include "rt/child_process.h"
#include "rt/json_codec.h"
#include "rt/runtime_hooks.h"
#include "rt/stdout_sink.h"
#include "rt/task.h"
#include "rt/transit_codec.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/lang_errors.h"
#include "vm/data/string.h"
#include "vm/engine/error_recovery.h"
#include "vm/ref/chan.h"

namespace qk::rt {

using vm::Args;
using vm::Chan;
using vm::NIL;
using vm::Result;
using vm::Value;

namespace {

constexpr int64_t kValueQueue = 32;
// The most bytes of one reply. A pod is a trusted child and may answer with
// a whole file, so the bound only stops a runaway.
constexpr int64_t kReplyLimit = int64_t{1} << 30;

// The message keys, made once (static storage is scanned by the collector).
struct Keys {
  Value id, value, status, out, err, exMessage, exData, format, ops, namespaces, name, vars, code, meta, defer,
      argMeta, shutdown;
};

const Keys& keys() {
  static const Keys k = [] {
    auto s = [](std::string_view t) { return Value(vm::NewString(t)); };
    // The initializer is positional: these texts must stay in the order in which Keys declares its
    // fields.
    return Keys{s("id"),         s("value"), s("status"), s("out"),    s("err"),   s("ex-message"),
                s("ex-data"),    s("format"), s("ops"),   s("namespaces"), s("name"), s("vars"),
                s("code"),       s("meta"),  s("defer"),  s("arg-meta"), s("shutdown")};
  }();
  return k;
}

bool isMap(Value v) { return v.is<vm::PersistentMap>(); }
bool isText(Value v) { return v.is<vm::String>(); }
std::string_view textView(Value v) { return v.as<vm::String>()->view(); }

// An entry of a decoded message; absent when missing.
Value field(Value msg, Value key) { return msg.asObject()->ValueAtOr(key, Value()); }

// Collector text of a message entry read as text (absent: empty).
std::string_view keptText(Value v) {
  if (!v.asObject()) return {};
  return errors::keepText(BencodeText(v));
}

// A name or a piece of code is taken only from a text (an absent code is
// none): false for anything else, which no text form would name truly.
bool textEntry(Value msg, Value key, bool optional, std::string_view& out) {
  Value v = field(msg, key);
  if (v.isAbsent()) {
    out = {};
    return optional;
  }
  if (!isText(v)) return false;
  out = errors::keepText(textView(v));
  return true;
}

// The texts alternate key and value, so their number must be even.
Value stringMap(std::initializer_list<std::string_view> kvs) {
  vm::GcVector<Value> items;
  for (std::string_view s : kvs) items.push_back(vm::NewString(s));
  return vm::NewArrayMap(Args(items.data(), items.size()));
}

// The number n of an invocation id "qk-n" we gave out; false for any other
// text (no invocation of ours waits for it).
bool parseInvocationId(std::string_view id, int64_t& n) {
  // At most 18 digits are allowed, so n stays below 10^18 and cannot overflow. A leading zero is
  // refused, so a number has just one accepted spelling: "qk-42" gives 42, "qk-042" and "qk-0"
  // fail.
  if (id.size() < 4 || id.substr(0, 3) != "qk-" || id[3] < '1' || id[3] > '9' || id.size() > 3 + 18) return false;
  n = 0;
  for (char c : id.substr(3)) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return true;
}

}  // namespace

// write may take only part of the text, so the loop goes on with the rest. An interrupted write is
// repeated; after any other error the remaining text is dropped.
void podStderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(2, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// The status may be a list holding "done" among other entries, the plain text done, or the text of
// a one-element list. An absent status is not done.
bool isDone(Value status) {
  if (!status.asObject()) return false;
  if (isText(status)) return textView(status) == "done" || textView(status) == "[\"done\"]";
  // A map is refused although it can be walked, since its elements are entries and not status
  // words.
  if (!status.has(vm::CAP_SEQUABLE) || status.is<vm::PersistentMap>()) return false;
  for (vm::Object* s = status->Seq(); s && !vm::SeqIsEmpty(s); s = s->Next()) {
    Value e = s->First();
    if (isText(e) && textView(e) == "done") return true;
  }
  return false;
}

// ---- Payloads ----

std::string prStr(Value v) {
  if (isText(v)) {
    JSONWriter w;
    w.string(textView(v));
    return std::move(w.out);
  }
  if (v.isNil()) return "nil";
  return v.String();
}

std::string EDNEncodeArgs(Args values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); i++) {
    if (i) out += ' ';
    out += prStr(values[i]);
  }
  out += ']';
  return out;
}

Error* JSONEncodeArgs(Args values, std::string& out) { return encodeJSONArray(values, out); }
Result JSONDecodeValue(std::string_view text) { return toValue(true, text); }

Error* TransitEncodeArgs(Args values, std::string& out) {
  return faultsAsErrors([&] { return NewTransitEncoder().EncodeList(values, out); });
}
Result TransitDecodeValue(std::string_view text) { return NewTransitDecoder().Decode(text); }

// Uses the format that describe stored, the same one decodePayload reads replies with. The encoded
// arguments become a single text, which travels as one string inside the bencode message.
Result Pod::encodeArgs(Args args) {
  std::string out;
  Error* err = nullptr;
  if (format == "edn") {
    err = faultsAsErrors([&]() -> Error* {
      out = EDNEncodeArgs(args);
      return nullptr;
    });
  } else if (format == "json") {
    err = JSONEncodeArgs(args, out);
  } else if (format == "transit+json") {
    err = TransitEncodeArgs(args, out);
  } else {
    err = vm::Errorf("unsupported pod format: %s", format);
  }
  if (err) return vm::Errorf("pod %s: encode args: %w", name, err);
  return Value(vm::NewString(out));
}

Result Pod::decodePayload(std::string_view text) {
  if (format == "edn") {
    if (!readEDN) return vm::Errorf("EDN reader not initialized");
    return readEDN(text);
  }
  if (format == "json") return JSONDecodeValue(text);
  if (format == "transit+json") return TransitDecodeValue(text);
  return vm::Errorf("unsupported pod format: %s", format);
}

// ---- The connection ----

// The queue of replies between the router and one invocation. It grows as
// needed, so the router never waits for an invocation's reader: that reader
// may be a handler that is itself waiting for a reply of the same pod (an
// asynchronous invocation's handler calling the pod). Its reader waits for a
// pod process, far longer than a spin would pay for, so it sleeps on a
// condition at once.
class ReplyQueue : public vm::GcObject {
 public:
  ReplyQueue() { ring_ = static_cast<Value*>(vm::gcAlloc(cap_ * sizeof(Value))); }

  // False when the queue is closed (the message is dropped).
  bool Send(Value v) {
    std::lock_guard<std::mutex> lock(mu_);
    // Once the reader has given up, or the router has ended the call, nothing more is stored.
    if (closed_) return false;
    if (count_ == cap_) grow();
    // The ring wraps: with head_ 14, count_ 3 and cap_ 16 the new message goes to slot 1. count_
    // must be below cap_ here, which grow has just ensured.
    ring_[(head_ + count_++) % cap_] = v;
    notEmpty_.notify_one();
    return true;
  }
  // The next message; false once the queue is closed and drained.
  bool Receive(Value& out) {
    std::unique_lock<std::mutex> lock(mu_);
    notEmpty_.wait(lock, [&] { return closed_ || count_ > 0; });
    // Waking with nothing stored can only mean closed. Messages queued before the close are still
    // handed out first, so a final reply is not lost.
    if (count_ == 0) return false;
    out = ring_[head_];
    // Clearing the slot keeps the ring from holding on to a message that has been read.
    ring_[head_] = Value();
    head_ = (head_ + 1) % cap_;
    count_--;
    return true;
  }
  // Closing twice does no harm, which matters because the router and abandon may both close the
  // same queue.
  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    notEmpty_.notify_all();
  }

 private:
  // Called with mu_ held. The messages are copied oldest first to the start of the new ring: with
  // head_ 5 and 16 slots, 5 to 15 move to 0 to 10 and 0 to 4 move to 11 to 15. The old ring is
  // left to the collector.
  void grow() {
    auto* bigger = static_cast<Value*>(vm::gcAlloc(2 * cap_ * sizeof(Value)));
    for (size_t i = 0; i < count_; i++) bigger[i] = ring_[(head_ + i) % cap_];
    ring_ = bigger;
    head_ = 0;
    cap_ *= 2;
  }

  std::mutex mu_;
  std::condition_variable notEmpty_;
  Value* ring_;
  size_t cap_ = 16, head_ = 0, count_ = 0;
  bool closed_ = false;
};

Pod::Pod(std::string_view name, pid_t pid, int stdinFd, int stdoutFd)
    : name(errors::keepText(name)), pid_(pid), stdinFd_(stdinFd), stdoutFd_(stdoutFd) {
  decoder_ = new (vm::gcAllocAtomic(sizeof(BencodeDecoder))) BencodeDecoder(stdoutFd, kReplyLimit);
}

// The message is encoded before the lock is taken, so one that cannot be encoded writes nothing.
// The lock is then held until the last byte is out; otherwise the bytes of two concurrent calls
// could mix and the pod could not read either.
Error* Pod::send(Value msg) {
  std::string bytes;
  if (Error* e = EncodeBencode(msg, bytes)) return vm::Errorf("pod %s: bencode encode: %w", name, e);
  std::lock_guard<std::mutex> lock(writeMu_);
  if (stdinFd_ < 0) return errors::New("write |1: file already closed");
  std::string_view rest = bytes;
  while (!rest.empty()) {
    ssize_t n = ::write(stdinFd_, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errors::PathError("write", "|1", errno);
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  return nullptr;
}

// Taking writeMu_ waits for a send in progress, so the descriptor is not closed, and its number
// perhaps reused, under a running write. The -1 makes later sends fail and a second close do
// nothing.
void Pod::closeStdin() {
  std::lock_guard<std::mutex> lock(writeMu_);
  if (stdinFd_ >= 0) ::close(stdinFd_);
  stdinFd_ = -1;
}

// Reads the reply directly from the decoder, so it must finish before startRouter. A reply that is
// not a map is no error: the pod then keeps its default format and has no namespaces.
Error* Pod::describe() {
  if (Error* e = send(stringMap({"op", "describe"}))) return e;
  Result r = decoder_->Decode();
  if (r.err) return vm::Errorf("pod %s: bencode decode: %w", name, r.err);
  if (!isMap(r.val)) return nullptr;
  const Keys& k = keys();
  Value fmt = field(r.val, k.format);
  if (isText(fmt)) format = errors::keepText(textView(fmt));
  Value o = field(r.val, k.ops);
  if (o.asObject() && isMap(o)) ops = o;
  Value nss = field(r.val, k.namespaces);
  // Maps are excluded because walking one yields its entries, not namespace descriptions.
  if (nss.asObject() && nss.has(vm::CAP_SEQUABLE) && !isMap(nss)) {
    for (vm::Object* s = nss->Seq(); s && !vm::SeqIsEmpty(s); s = s->Next()) {
      Value n = s->First();
      PodNamespace ns;
      // A namespace without a text name is skipped and the others are kept.
      if (!isMap(n) || !textEntry(n, k.name, false, ns.name)) continue;
      Value d = field(n, k.defer);
      ns.defer_ = isText(d) && textView(d) == "true";
      Value vars = field(n, k.vars);
      if (vars.asObject() && vars.has(vm::CAP_SEQUABLE) && !isMap(vars)) {
        for (vm::Object* vs = vars->Seq(); vs && !vm::SeqIsEmpty(vs); vs = vs->Next()) {
          Value v = vs->First();
          PodVar pv;
          // A var needs a text name. Its code may be missing, which leaves pv.code empty, but code
          // of another kind drops the var.
          if (!isMap(v) || !textEntry(v, k.name, false, pv.name) || !textEntry(v, k.code, true, pv.code)) continue;
          pv.meta = keptText(field(v, k.meta));
          Value am = field(v, k.argMeta);
          pv.argMeta = isText(am) && textView(am) == "true";
          ns.vars.push_back(pv);
        }
      }
      namespaces.push_back(std::move(ns));
    }
  }
  // The first namespace that was kept gives the pod its id; without namespaces id stays unchanged.
  if (!namespaces.empty()) id = namespaces.front().name;
  return nullptr;
}

// Until this task runs nothing fills the reply queues, so a call made earlier would wait in
// Receive.
Error* Pod::startRouter() {
  Pod* self = this;
  return startTask([self] { self->route(); });
}

void Pod::route() {
  const Keys& k = keys();
  // Stays null when the output simply ended, and gone then reports that the pod exited.
  Error* failure = nullptr;
  for (;;) {
    Result r = decoder_->Decode();
    if (r.err) {
      // The pod's output ended (it exited), or what it wrote cannot be
      // read on: later calls say which.
      if (decoder_->LimitPassed())
        failure = vm::Errorf("pod %s: reply larger than %d bytes", name, decoder_->Limit());
      else if (!decoder_->Ended())
        failure = vm::Errorf("pod %s: bencode decode: %w", name, r.err);
      break;
    }
    Value m = r.val;
    if (!isMap(m)) continue;
    // Output texts are passed on before the id is looked at, so a message that belongs to no
    // invocation can still print.
    if (Value out = field(m, k.out); out.asObject() && isText(out)) writeStdout(textView(out));
    if (Value err = field(m, k.err); err.asObject() && isText(err)) podStderr(textView(err));
    int64_t n;
    if (!parseInvocationId(BencodeText(field(m, k.id)), n)) continue;
    ReplyQueue* q = nullptr;
    {
      // The lock covers only the lookup; the queue has its own lock, and Send runs after this one
      // is released.
      std::lock_guard<std::mutex> lock(pendingMu_);
      auto it = pending_.find(n);
      if (it != pending_.end()) q = it->second;
    }
    // A queue closed meanwhile belongs to an invocation that stopped reading.
    if (!q || !q->Send(m)) continue;
    // The done message is already in the queue, so its reader gets it before Receive returns
    // false. Removing the entry first means that later messages with this id find no queue.
    if (isDone(field(m, k.status))) {
      {
        std::lock_guard<std::mutex> lock(pendingMu_);
        auto it = pending_.find(n);
        if (it != pending_.end() && it->second == q) pending_.erase(it);
      }
      q->Close();
    }
  }
  ::close(stdoutFd_);
  vm::GcVector<ReplyQueue*> open;
  {
    std::lock_guard<std::mutex> lock(pendingMu_);
    // Setting routerEnded_ and emptying the table under one lock leaves no gap: a call registers
    // before this and has its queue closed below, or after it and gets null. Without that a late
    // call could wait forever.
    routerEnded_ = true;
    routerFailure_ = failure;
    for (auto& [id, q] : pending_) open.push_back(q);
    pending_.clear();
  }
  for (ReplyQueue* q : open) q->Close();
}

// Must come before the request is sent, since the reply may arrive before send returns. Null means
// that the router has ended and no reply can come.
ReplyQueue* Pod::registerPending(int64_t id) {
  std::lock_guard<std::mutex> lock(pendingMu_);
  if (routerEnded_) return nullptr;
  auto* q = new ReplyQueue();
  pending_[id] = q;
  return q;
}

// Ends an invocation from the reader's side. Messages still on their way are dropped, because the
// router finds no entry or a closed queue. The entry may already be gone if the router saw done
// first.
void Pod::abandon(int64_t id, ReplyQueue* q) {
  {
    std::lock_guard<std::mutex> lock(pendingMu_);
    auto it = pending_.find(id);
    if (it != pending_.end() && it->second == q) pending_.erase(it);
  }
  q->Close();
}

// Gives the reason for a call cut short: the router's stored failure if there is one, otherwise a
// plain exit.
Error* Pod::gone() {
  {
    std::lock_guard<std::mutex> lock(pendingMu_);
    if (routerFailure_) return routerFailure_;
  }
  return vm::Errorf("pod %s exited", name);
}

// Builds {key message}, with a data entry when the ex-data text decodes. Data that cannot be
// decoded is left out, so the pod's own message still gets through. nilData tells whether a
// decoded nil is kept: Invoke drops it, forward keeps it.
Value Pod::failureMap(Value msg, std::string_view key, Value message, bool nilData) {
  Value kv[4] = {vm::InternKeyword(key), message};
  size_t count = 2;
  if (std::string data = BencodeText(field(msg, keys().exData)); !data.empty()) {
    Result d = decodePayload(data);
    if (!d.err && (nilData || !d.val.isNil())) {
      kv[2] = vm::InternKeyword("data");
      kv[3] = d.val;
      count = 4;
    }
  }
  return vm::NewArrayMap(Args(kv, count));
}

namespace {

// The id has the form that parseInvocationId reads back: call 7 is sent as "qk-7".
Value invokeMessage(int64_t n, std::string_view var, Value payload) {
  std::string id = "qk-" + std::to_string(n);
  return stringMap({"op", "invoke", "id", id, "var", var, "args", payload.as<vm::String>()->view()});
}

}  // namespace

// Arguments are encoded first, so a failure there leaves nothing registered. If the send fails,
// the queue is abandoned again; on success the caller owns the duty to drain or abandon it.
Error* Pod::startCall(std::string_view var, Args args, int64_t& n, ReplyQueue*& q) {
  QK_TRY(payload, encodeArgs(args));
  // fetch_add returns the old count, so concurrent calls get different numbers.
  n = idCounter_.fetch_add(1) + 1;
  q = registerPending(n);
  if (!q) return gone();
  if (Error* e = send(invokeMessage(n, var, payload))) {
    abandon(n, q);
    return e;
  }
  return nullptr;
}

// Waits until the queue is closed and returns the last value received, or nil if the pod finished
// without sending one. An exception message ends the call at once as a thrown error.
Result Pod::Invoke(std::string_view var, Args args) {
  int64_t n;
  ReplyQueue* q;
  if (Error* e = startCall(var, args, n, q)) return e;
  const Keys& k = keys();
  Value result = NIL;
  bool done = false;
  Value m;
  while (q->Receive(m)) {
    // The loop does not stop here, because the message that says done may also carry the value or
    // the exception.
    if (isDone(field(m, k.status))) done = true;
    if (Value exm = field(m, k.exMessage); exm.asObject() && isText(exm)) {
      abandon(n, q);
      return vm::NewThrownError(failureMap(m, "message", exm, false));
    }
    if (Value v = field(m, k.value); v.asObject() && isText(v)) {
      Result d = decodePayload(textView(v));
      if (d.err) {
        abandon(n, q);
        return vm::Errorf("pod %s: decode value: %w", name, d.err);
      }
      result = d.val;
    }
  }
  // Closed without a done reply: the pod's output ended under us.
  if (!done) return gone();
  return result;
}

// Returns the channel without waiting for a reply; a task runs forward to fill it. If the task
// cannot start, nobody would read the queue, so it is abandoned.
Result Pod::InvokeAsync(std::string_view var, Args args) {
  int64_t n;
  ReplyQueue* q;
  if (Error* e = startCall(var, args, n, q)) return e;
  Chan* values = vm::NewChan(kValueQueue);
  Pod* self = this;
  if (Error* e = startTask([self, n, q, values] { self->forward(n, q, values); })) {
    abandon(n, q);
    return e;
  }
  return Value(values);
}

// Follows the same loop as Invoke, but puts each decoded value on the channel as it comes. An
// exception becomes a map under "error" on the channel, since the caller has already returned.
// Each way out closes the channel, so its reader sees the end.
void Pod::forward(int64_t n, ReplyQueue* q, Chan* values) {
  const Keys& k = keys();
  bool done = false;
  Value m;
  while (q->Receive(m)) {
    if (isDone(field(m, k.status))) done = true;
    if (Value exm = field(m, k.exMessage); exm.asObject() && isText(exm)) {
      abandon(n, q);
      values->Send(failureMap(m, "error", exm, true));
      values->TryClose();
      return;
    }
    if (Value v = field(m, k.value); v.asObject() && isText(v)) {
      Result d = decodePayload(textView(v));
      if (!d.err) values->Send(d.val);
    }
  }
  // The pod died before it finished this call (unless we ended it).
  if (!done && !shutdown_.load()) {
    Value kv[2] = {vm::InternKeyword("error"), vm::NewString(gone()->Text())};
    values->Send(vm::NewArrayMap(Args(kv, 2)));
  }
  values->TryClose();
}

// ---- Ending ----

void Pod::RequestShutdown() {
  // Only the first request acts, and none does after Kill, which sets the same flag.
  if (shutdown_.exchange(true)) return;
  // A pod that listed a shutdown op is asked to end by itself; any other is killed.
  if (ops.asObject() && ops->ValueAtOr(keys().shutdown, Value()).asObject()) {
    (void)send(stringMap({"op", "shutdown"}));
  } else {
    std::lock_guard<std::mutex> lock(childMu_);
    // Once a child has been reaped the system may give its pid to another process, so no signal
    // may be sent after that.
    if (!reaped_ && pid_ > 0) ::kill(pid_, SIGKILL);
  }
  closeStdin();
}

// Returns true once the child has ended, false at the deadline. childMu_ is held throughout, so a
// Kill from another thread waits until this returns.
bool Pod::WaitExit(std::chrono::steady_clock::time_point deadline) {
  std::lock_guard<std::mutex> lock(childMu_);
  if (reaped_ || pid_ <= 0) return true;
  // A pidfd becomes readable when the child ends, so the wait sleeps in
  // poll; kernels without it are polled with short sleeps.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  bool ended = false;
  for (;;) {
    int status;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    // ECHILD means that there is no such child left to wait for, for instance because it was
    // reaped elsewhere, so it counts as ended.
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
      ended = true;
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The deadline is tested after waitpid, so even a deadline already past gets one check of the
    // child.
    if (left.count() <= 0) break;
    if (pidfd >= 0) {
      // Whether poll saw the child end or ran out of time, the loop returns to waitpid, which
      // alone decides and reaps.
      struct pollfd p = {pidfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    } else {
      struct timespec ts = {0, 10 * 1000 * 1000};
      ::nanosleep(&ts, nullptr);
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  if (ended) reaped_ = true;
  return ended;
}

void Pod::Kill() {
  // Set before the kill, so that forward sees a pod ended on purpose and puts no error on its
  // channel.
  shutdown_.store(true);
  {
    std::lock_guard<std::mutex> lock(childMu_);
    if (!reaped_ && pid_ > 0) {
      ::kill(pid_, SIGKILL);
      // Reaping under childMu_ together with reaped_ keeps WaitExit and RequestShutdown from using
      // the pid afterwards.
      waitChild(pid_);
      reaped_ = true;
    }
  }
  // Comes after the kill because a send blocked on a full pipe holds writeMu_, and the pod's death
  // can let that write return.
  closeStdin();
}

// For a pod whose router was not started: route closes stdoutFd_ itself when it ends, and a second
// close could hit a descriptor reused by then.
void Pod::Abort() {
  Kill();
  ::close(stdoutFd_);
}

}  // namespace qk::rt
