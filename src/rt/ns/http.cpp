// The "http" namespace: "serve", which turns a language function into an
// HTTP server (each request an "http/Request" record, the map the function
// returns the reply), and the client builtins "get", "post" and "request",
// which answer with "http/Response" records. The wire layers are
// rt/http_server (ours) and rt/http_client (over libcurl).
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/gc.h"
#include "rt/builtin_util.h"
#include "rt/host_records.h"
#include "rt/http_client.h"
#include "rt/http_server.h"
#include "rt/streams.h"
#include "rt/stdout_sink.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/lang_errors.h"
#include "vm/engine/error_recovery.h"
#include "vm/engine/namespace.h"
#include "vm/engine/native_fn.h"
#include "vm/engine/ns_registry.h"
#include "vm/engine/record.h"
#include "vm/host/boxed.h"

namespace qk::rt {

namespace {

using vm::NIL;

std::string_view gcText(std::string_view s) { return s.empty() ? std::string_view("") : std::string_view(vm::gcStrdup(s), s.size()); }

bool lookupable(Value v) { return !v.isNil() && v.has(vm::CAP_LOOKUP); }

// The keys of replies and options, interned once: interning takes a
// process-wide lock, which every request would otherwise queue on.
struct Keys {
  vm::Keyword* headers = vm::InternKeyword("headers");
  vm::Keyword* status = vm::InternKeyword("status");
  vm::Keyword* body = vm::InternKeyword("body");
  vm::Keyword* raw = vm::InternKeyword("raw");
  vm::Keyword* as = vm::InternKeyword("as");
  vm::Keyword* method = vm::InternKeyword("method");
  vm::Keyword* url = vm::InternKeyword("url");
  vm::Keyword* contentType = vm::InternKeyword("content-type");
};
const Keys& keys() {
  static const Keys k;
  return k;
}

Value field(Value m, vm::Keyword* key) { return m.asObject()->ValueAtOr(key, NIL); }

bool sequable(Value v) { return !v.isNil() && (v.has(vm::CAP_SEQUABLE) || v.has(vm::CAP_SEQ)); }

// Header values joined per name with ",", the names in the order first
// seen. The few names of a usual head are found by a scan; an index takes
// over once there are many, so that a head of many names costs time linear
// in its size.
class HeaderJoin {
 public:
  void add(std::string_view name, std::string_view value) {
    if (size_t at = find(name); at != kNone) {
      entries_[at].second += ',';
      entries_[at].second += value;
      return;
    }
    if (!index_.empty()) index_.emplace(name, entries_.size());
    entries_.emplace_back(name, value);
  }
  bool empty() const { return entries_.empty(); }
  // A map from each name to its values (an empty map when there are none).
  Value toMap() const {
    vm::GcVector<Value> kvs;
    kvs.reserve(2 * entries_.size());
    for (const auto& [n, v] : entries_) {
      kvs.push_back(vm::NewString(n));
      kvs.push_back(vm::NewString(v));
    }
    return vm::NewPersistentMap(Args(kvs.data(), kvs.size()));
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  static constexpr size_t kScanned = 16;  // names found by a scan
  size_t find(std::string_view name) {
    if (entries_.size() < kScanned) {
      for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].first == name) return i;
      return kNone;
    }
    if (index_.empty())
      for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
    auto it = index_.find(std::string(name));
    return it == index_.end() ? kNone : it->second;
  }
  std::vector<std::pair<std::string, std::string>> entries_;
  std::unordered_map<std::string, size_t> index_;
};

}  // namespace

// A String's characters, a keyword's name without its colon, any other
// value's printed form.
std::string rawString(Value v) {
  if (isString(v)) return std::string(stringView(v));
  if (v.is<vm::Keyword>()) {
    std::string s = v.String();
    return s.empty() ? s : s.substr(1);
  }
  return v.String();
}

// The entries of a :headers value: each entry that is a sequence of at least
// a name and a value, as raw texts with the name in canonical form.
std::vector<std::pair<std::string, std::string>> headerEntries(Value headers) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!sequable(headers)) return out;
  for (vm::Object* s = headers.asObject()->Seq(); s && s != vm::EmptyList; s = s->Next()) {
    Value e = s->First();
    if (!sequable(e)) continue;
    vm::Object* es = e.asObject()->Seq();
    if (!es || es == vm::EmptyList) continue;
    Value name = es->First();
    vm::Object* rest = es->Next();
    if (!rest || rest == vm::EmptyList) continue;
    out.emplace_back(canonicalHeaderName(rawString(name)), rawString(rest->First()));
  }
  return out;
}

namespace {

// ---- the server ----

const char* const kMalformed = "handler returned malformed response";

// The request method as the record names it.
std::string_view methodName(std::string_view m) {
  if (m == "GET") return "get";
  if (m == "POST") return "post";
  if (m == "PUT") return "put";
  if (m == "DELETE") return "delete";
  if (m == "HEAD") return "head";
  if (m == "OPTIONS") return "options";
  return "";
}

Value requestRecord(HTTPServerRequest& req) {
  HTTPRequest r{};
  r.RequestMethod = methodName(req.method);
  r.Scheme = "http";
  std::string target = req.target, host, port;
  // An absolute target names its own host.
  if (size_t scheme = target.find("://"); scheme != std::string::npos && target[0] != '/') {
    size_t start = scheme + 3, slash = target.find('/', start);
    std::string authority = target.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    host = authority;
    if (size_t colon = authority.rfind(':'); colon != std::string::npos && authority.find(']', colon) == std::string::npos)
      port = authority.substr(colon + 1);
    target = slash == std::string::npos ? "/" : target.substr(slash);
  }
  size_t q = target.find('?');
  std::string rawPath = target.substr(0, q);
  if (rawPath.empty()) rawPath = "/";
  std::string query = q == std::string::npos ? "" : target.substr(q + 1);
  std::string uri = rawPath + (q == std::string::npos ? "" : "?" + query);
  std::string path;
  if (!percentDecode(rawPath, path)) path = rawPath;
  r.URI = gcText(uri);
  r.Path = gcText(path);
  r.QueryString = gcText(query);
  r.Body = req.body.view();  // copied into the record below
  r.RemoteAddr = gcText(req.remoteAddr);
  r.ServerPort = gcText(port);
  // Header values joined per lower-cased name, in received order.
  HeaderJoin joined;
  std::string contentType, hostHeader, name;
  bool sawType = false;
  for (const auto& [n, v] : req.headers) {
    name.clear();
    for (char c : n) name += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    if (name == "host") {
      hostHeader = v;
      continue;
    }
    if (name == "content-type" && !sawType) {
      contentType = v;
      sawType = true;
    }
    joined.add(name, v);
  }
  // An absolute target's host is the one asked for, whatever Host says.
  r.ServerAddr = gcText(host.empty() ? hostHeader : host);
  r.ContentType = gcText(contentType);
  r.Headers = joined.empty() ? NIL : joined.toMap();
  Value rec = recordOf(httpRequestMapping, r);
  // The record's structure (what it unboxes to) sees the body in the
  // record's own :body String, so that a body is held once in collector
  // memory; the server's bytes go at once, not after the reply.
  vm::HostValue origin = rec.asObject()->Unbox();
  static_cast<HTTPRequest*>(origin.ptr)->Body = stringView(field(rec, keys().body));
  req.body.clear();
  return rec;
}

const char* const kCoercingBody = "HTTP Error coercing body: ";

void logCoercionError(Error* e) { writeStdout(kCoercingBody + e->Text() + "\n"); }

// A reply body read from a stream, a read at a time; the stream's closer
// is closed at the end (errors ignored).
class ReaderBody final : public HTTPBodySource {
 public:
  explicit ReaderBody(QKReader* r) : r_(r) {}
  bool Next(std::string& out, Error*& err) override {
    size_t at = out.size();
    out.resize(at + kPiece);
    ssize_t n = r_->Read(out.data() + at, kPiece, err);
    out.resize(at + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n < 0 && !err) err = errors::New("read failed");
    if (err) logCoercionError(err);
    return n > 0;
  }
  void Close() override {
    if (r_) (void)r_->Close();
    r_ = nullptr;
  }

 private:
  static constexpr size_t kPiece = 32 << 10;
  QKReader* r_;
};

// A reply body made of a sequence's elements' texts, realised as they are
// sent, some kilobytes at a time.
class SeqBody final : public HTTPBodySource {
 public:
  explicit SeqBody(vm::Object* s) : s_(s) {}
  bool Next(std::string& out, Error*& err) override {
    size_t start = out.size();
    try {
      while (s_ && s_ != vm::EmptyList) {
        Value x = s_->First();
        if (isString(x)) out += stringView(x);
        else out += x.String();
        s_ = s_->Next();
        if (out.size() - start >= kPiece) return s_ && s_ != vm::EmptyList;
      }
    } catch (...) {
      err = vm::errorFromCurrentException();
      s_ = nullptr;
      logCoercionError(err);
    }
    return false;
  }
  void Close() override { s_ = nullptr; }

 private:
  static constexpr size_t kPiece = 16 << 10;
  vm::Object* s_;
};

// The reply body: bytes at once for nil, a String and a printed value; a
// source the server draws from for a stream or a sequence.
void replyBody(Value body, HTTPServerReply& reply) {
  reply.body.clear();
  if (body.isNil()) return;
  if (isString(body)) {
    reply.body = stringView(body);
    return;
  }
  if (body.is<vm::Boxed>()) {
    QKReader* r = nullptr;
    bool opened = false;
    if (coerceReaderBuiltin(body, r, &opened) == nullptr && r) {
      reply.stream = new ReaderBody(r);
      return;
    }
  }
  if (sequable(body)) {
    reply.stream = new SeqBody(body.asObject()->Seq());
    return;
  }
  reply.body = body.String();
}

void answerWith(Value fn, HTTPServerRequest& req, HTTPServerReply& reply) {
  Value arg = requestRecord(req);
  Result r = fn.asObject()->Invoke(Args(&arg, 1));
  if (r.err) {
    reply.status = 500;
    reply.body = r.err->Text();
    return;
  }
  Value m = r.val;
  if (!lookupable(m)) {
    reply.status = 500;
    reply.body = kMalformed;
    return;
  }
  reply.headers = headerEntries(field(m, keys().headers));
  Value status = field(m, keys().status);
  if (status.isNil()) {
    reply.status = 200;
  } else if (status.isInt()) {
    int64_t s = status.asInt();
    reply.status = s < 0 || s > 100000 ? -1 : static_cast<int>(s);
  } else {
    reply.status = 500;
    reply.body = kMalformed;
    return;
  }
  // A body that cannot be converted before anything was sent is a 500, not
  // the handler's status over an empty body (the server sees to a stream's
  // first stretch).
  replyBody(field(m, keys().body), reply);
}

void answer(Value fn, HTTPServerRequest& req, HTTPServerReply& reply) {
  try {
    answerWith(fn, req, reply);
  } catch (...) {
    reply.status = 500;
    reply.headers.clear();
    reply.stream = nullptr;
    reply.body = vm::errorFromCurrentException()->Text();
  }
}

Result serve(Args args) {
  if (args.size() != 2) return Result(vm::NewExecutionError("serve expects 2 args (handler, addr)"));
  if (!args[0].has(vm::CAP_FN)) return Result(vm::NewExecutionError("serve expected handler function as Fn"));
  if (!isString(args[1])) return Result(vm::NewExecutionError("serve expected listen address as String"));
  // The function stays reachable from collector-scanned memory for the
  // server's life (the handler itself lives in host memory).
  auto* root = static_cast<Value*>(vm::gcAllocRoot(sizeof(Value)));
  *root = args[0];
  Error* e = ServeHTTP(std::string(stringView(args[1])),
                       [root](HTTPServerRequest& req, HTTPServerReply& reply) { answer(*root, req, reply); });
  vm::gcFreeRoot(root);
  return Result(NIL, e);
}

// ---- the client ----

Error* extractURL(Value v, std::string& out) {
  if (isString(v)) {
    out = stringView(v);
    return nullptr;
  }
  if (v.is<vm::Record>()) {
    Value raw = field(v, keys().raw);
    if (!isString(raw)) return errors::New("URL record missing :raw field");
    out = stringView(raw);
    return nullptr;
  }
  return vm::Errorf("expected String or URL, got %s", typeName(v));
}

// Applies :headers (the last value of a name wins) to the request.
void applyHeaders(Value opts, HTTPClientRequest& req) {
  for (auto& [n, v] : headerEntries(field(opts, keys().headers))) {
    bool replaced = false;
    for (auto& [rn, rv] : req.headers)
      if (rn == n) {
        rv = v;
        replaced = true;
      }
    if (!replaced) req.headers.emplace_back(n, v);
  }
}

bool wantsStream(Value opts) {
  if (!lookupable(opts)) return false;
  Value as = field(opts, keys().as);
  return as.is<vm::Keyword>() && as.String() == ":stream";
}

Result respond(const HTTPClientRequest& req, bool stream) {
  HTTPClientResponse resp;
  ByteStream* body = nullptr;
  if (Error* e = stream ? StartHTTP(req, resp, body) : DoHTTP(req, resp)) return Result(e);
  HeaderJoin joined;
  for (const auto& [n, v] : resp.headers) joined.add(n, v);
  HTTPResponse r{};
  r.Status = resp.status;
  r.Headers = joined.toMap();
  if (stream) {
    r.Body = boxReader(vm::gcNew<QKReader>(body, body));
  } else {
    r.Body = vm::NewString(resp.body);
  }
  return recordOf(httpResponseMapping, r);
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

Result httpRequest(Args args) {
  if (args.size() != 1) return Result(errors::New("http/request expects 1 arg (options map)"));
  Value opts = args[0];
  if (!lookupable(opts)) return Result(errors::New("http/request expected a map"));
  HTTPClientRequest req;
  Value method = field(opts, keys().method);
  if (!method.isNil()) req.method = upper(rawString(method));
  Value url = field(opts, keys().url);
  if (url.isNil()) return Result(errors::New("http/request requires :url"));
  if (Error* e = extractURL(url, req.url)) return Result(e);
  Value body = field(opts, keys().body);
  if (!body.isNil()) {
    req.hasBody = true;
    req.body = isString(body) ? std::string(stringView(body)) : body.String();
  }
  applyHeaders(opts, req);
  return respond(req, wantsStream(opts));
}

Result httpGet(Args args) {
  if (args.empty() || args.size() > 2) return Result(errors::New("http/get expects 1-2 args"));
  HTTPClientRequest req;
  if (Error* e = extractURL(args[0], req.url)) return Result(e);
  bool stream = false;
  if (args.size() == 2 && lookupable(args[1])) {
    applyHeaders(args[1], req);
    stream = wantsStream(args[1]);
  }
  return respond(req, stream);
}

Result httpPost(Args args) {
  if (args.size() < 2 || args.size() > 3) return Result(errors::New("http/post expects 2-3 args"));
  HTTPClientRequest req;
  req.method = "POST";
  if (Error* e = extractURL(args[0], req.url)) return Result(e);
  req.hasBody = true;
  req.body = isString(args[1]) ? std::string(stringView(args[1])) : args[1].String();
  bool stream = false;
  if (args.size() == 3 && lookupable(args[2])) {
    Value ct = field(args[2], keys().contentType);
    if (!ct.isNil()) req.headers.emplace_back("Content-Type", rawString(ct));
    applyHeaders(args[2], req);
    stream = wantsStream(args[2]);
  }
  return respond(req, stream);
}

// io's URL reader: a GET whose body is read, as it arrives, through a reader.
Error* openURL(std::string_view url, QKReader*& out) {
  HTTPClientRequest req;
  req.url = url;
  HTTPClientResponse resp;
  ByteStream* body = nullptr;
  if (Error* e = StartHTTP(req, resp, body)) return e;
  out = vm::gcNew<QKReader>(body, body);
  return nullptr;
}

}  // namespace

void installHttpNS() {
  vm::Namespace* ns = vm::NewNamespace("http");
  ns->Exclude(vm::NewSymbol("get"));
  ns->Def("serve", vm::Wrap(serve));
  ns->Def("get", vm::Wrap(httpGet));
  ns->Def("post", vm::Wrap(httpPost));
  ns->Def("request", vm::Wrap(httpRequest));
  ns->Refer(vm::CoreNS, "", true);
  vm::RegisterNS(ns);
  setURLOpener(openURL);
}

}  // namespace qk::rt
