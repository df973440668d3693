#include "rt/http_client.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>

#include "base/fmt.h"
#include "base/syserror.h"
#include "base/thread.h"
#include "rt/byte_stream.h"
#include "rt/host_env.h"
#include "rt/http_server.h"
#include "vm/engine/error_recovery.h"

namespace qk::rt {

namespace {

// libcurl is loaded on the first request, so that programs that never use
// the client do not pay for loading it (and the TLS libraries) at start-up.
struct CurlAPI {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  void (*easy_reset)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLU* (*url)();
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int);
  void (*url_cleanup)(CURLU*);
  void (*free)(void*);
};

CurlAPI curlApi;
bool curlLoaded = false;

Error* initCurl() {
  static std::once_flag once;
  std::call_once(once, [] {
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) lib = dlopen("libcurl.so", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    auto sym = [&](auto& f, const char* name) {
      f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(dlsym(lib, name));
      return f != nullptr;
    };
    CurlAPI& a = curlApi;
    bool ok = sym(a.global_init, "curl_global_init") && sym(a.easy_init, "curl_easy_init") &&
              sym(a.easy_setopt, "curl_easy_setopt") && sym(a.easy_perform, "curl_easy_perform") &&
              sym(a.easy_getinfo, "curl_easy_getinfo") && sym(a.easy_cleanup, "curl_easy_cleanup") &&
              sym(a.easy_reset, "curl_easy_reset") &&
              sym(a.easy_strerror, "curl_easy_strerror") && sym(a.slist_append, "curl_slist_append") &&
              sym(a.slist_free_all, "curl_slist_free_all") && sym(a.url, "curl_url") && sym(a.url_set, "curl_url_set") &&
              sym(a.url_get, "curl_url_get") && sym(a.url_cleanup, "curl_url_cleanup") && sym(a.free, "curl_free");
    if (ok && a.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) curlLoaded = true;
  });
  return curlLoaded ? nullptr : errors::New("the HTTP client needs libcurl (libcurl.so.4), which cannot be loaded");
}

std::string lowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string envEither(const char* upper, const char* lowerName) {
  if (auto v = lookupEnv(upper); v && !v->empty()) return *v;
  return lookupEnv(lowerName).value_or("");
}

bool isLoopback(const std::string& host) {
  return host == "localhost" || host.rfind("127.", 0) == 0 || host == "::1" || host == "[::1]" ||
         (host.size() > 10 && host.substr(host.size() - 10) == ".localhost");
}

// The proxy for a URL's scheme and host, or "" for none.
std::string proxyFor(const std::string& scheme, const std::string& host) {
  if (isLoopback(host)) return "";
  std::string proxy = scheme == "https" ? envEither("HTTPS_PROXY", "https_proxy") : envEither("HTTP_PROXY", "http_proxy");
  if (proxy.empty()) return "";
  std::string noProxy = envEither("NO_PROXY", "no_proxy");
  size_t start = 0;
  while (start <= noProxy.size()) {
    size_t end = noProxy.find(',', start);
    std::string entry = noProxy.substr(start, end == std::string::npos ? std::string::npos : end - start);
    while (!entry.empty() && entry.front() == ' ') entry.erase(0, 1);
    while (!entry.empty() && entry.back() == ' ') entry.pop_back();
    if (size_t colon = entry.find(':'); colon != std::string::npos && entry.find(']') == std::string::npos)
      entry = entry.substr(0, colon);
    if (entry == "*") return "";
    if (!entry.empty()) {
      std::string e = lowerText(entry), h = lowerText(host);
      if (e[0] == '.') e = e.substr(1);
      if (h == e || (h.size() > e.size() && h.substr(h.size() - e.size()) == e && h[h.size() - e.size() - 1] == '.'))
        return "";
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return proxy;
}

std::string methodWord(const std::string& m) {
  std::string w = lowerText(m);
  if (!w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 32);
  return w;
}

// The scheme, host and port (the scheme's default when none is given) of a
// URL; empty parts when it cannot be parsed.
struct URLParts {
  std::string scheme, host, port;
};
URLParts urlParts(const std::string& url) {
  URLParts p;
  CURLU* u = curlApi.url();
  if (curlApi.url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* part = nullptr;
    if (curlApi.url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) p.scheme = part, curlApi.free(part);
    if (curlApi.url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) p.host = part, curlApi.free(part);
    if (curlApi.url_get(u, CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) == CURLUE_OK) p.port = part, curlApi.free(part);
  }
  curlApi.url_cleanup(u);
  return p;
}

// Whether host is domain itself or one of its subdomains (an address
// literal only itself): where the caller's credentials may follow a redirect.
bool withinDomain(std::string host, std::string domain) {
  host = lowerText(host);
  domain = lowerText(domain);
  if (host == domain) return true;
  if (host.find_first_of(":%[") != std::string::npos) return false;
  return host.size() > domain.size() && host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
         host[host.size() - domain.size() - 1] == '.';
}

// The headers that carry the caller's credentials, for the original host
// only (lower-case names).
bool isCredential(const std::string& lowerName) {
  return lowerName == "authorization" || lowerName == "proxy-authorization" || lowerName == "cookie" ||
         lowerName == "cookie2" || lowerName == "www-authenticate" || lowerName == "proxy-authenticate";
}

// A request that would not reach the wire as the caller meant it (a method
// or header name that is not a token, a control character in a value, which
// could end the request head early): the error, before anything is sent.
Error* checkRequest(const HTTPClientRequest& req) {
  if (!isHTTPToken(req.method)) return vm::Errorf("invalid method %q", req.method);
  for (const auto& [n, v] : req.headers) {
    if (!isHTTPToken(n)) return vm::Errorf("%s %q: invalid header field name %q", methodWord(req.method), req.url, n);
    if (!isHTTPFieldValue(v))
      return vm::Errorf("%s %q: invalid header field value for %q", methodWord(req.method), req.url, n);
  }
  return nullptr;
}

// The URL a redirect's Location names, resolved against the current URL.
bool resolveURL(const std::string& base, const std::string& ref, std::string& out) {
  CURLU* u = curlApi.url();
  bool ok = curlApi.url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
            curlApi.url_set(u, CURLUPART_URL, ref.c_str(), 0) == CURLUE_OK;
  char* s = nullptr;
  if (ok && curlApi.url_get(u, CURLUPART_URL, &s, 0) == CURLUE_OK) {
    out = s;
    curlApi.free(s);
  } else {
    ok = false;
  }
  curlApi.url_cleanup(u);
  return ok;
}

// One request and its response as the transfer and the reader share them.
// It lives in host memory (the transfer may outlast the reader and the
// reader the transfer) and is freed by whichever of the two lets go last.
struct Transfer {
  HTTPClientRequest req;  // as the caller made it
  bool wantGzip = true;
  bool windowed = false;  // a reader takes the body: stay at most a window ahead

  std::mutex mu;
  std::condition_variable readable;  // headers, bytes or the end arrived
  std::condition_variable writable;  // the reader made room or let go
  bool headersIn = false;
  bool done = false;
  bool failed = false;
  std::string error;  // the failure's whole text
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string buf;  // received body bytes; buf[pos..] not read yet
  size_t pos = 0;
  std::atomic<bool> closed{false};
  std::atomic<int> refs{1};

  void release() {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  void fail(std::string text) {
    std::lock_guard<std::mutex> g(mu);
    failed = done = true;
    error = std::move(text);
    readable.notify_all();
  }
};

// What one hop (one request, redirects not followed) has seen so far.
struct Hop {
  Transfer* t = nullptr;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string location;
  bool headersEnded = false;
  bool redirect = false;  // a redirect to follow: the hop was stopped after its headers
};

bool isRedirect(int s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

// Hands the final response's status and headers to the waiting caller.
void publishHeaders(Hop& hop) {
  Transfer& t = *hop.t;
  std::vector<std::pair<std::string, std::string>> hs = std::move(hop.headers);
  if (t.wantGzip) {
    bool gz = false;
    for (const auto& [n, v] : hs)
      if (n == "content-encoding" && lowerText(v) == "gzip") gz = true;
    if (gz)
      std::erase_if(hs, [](const auto& p) { return p.first == "content-encoding" || p.first == "content-length"; });
  }
  std::lock_guard<std::mutex> g(t.mu);
  t.status = hop.status;
  t.headers = std::move(hs);
  t.headersIn = true;
  t.readable.notify_all();
}

size_t onHeader(char* p, size_t size, size_t n, void* ud) {
  auto* hop = static_cast<Hop*>(ud);
  if (hop->headersEnded) return size * n;  // trailers
  std::string_view line(p, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // A status line starts a response's headers (a 1xx response comes first).
  if (line.substr(0, 5) == "HTTP/") {
    hop->headers.clear();
    hop->location.clear();
    hop->status = 0;
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos)
      for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        hop->status = hop->status * 10 + (line[i] - '0');
    return size * n;
  }
  if (line.empty()) {
    if (hop->status >= 100 && hop->status < 200) return size * n;
    hop->headersEnded = true;
    if (isRedirect(hop->status) && !hop->location.empty()) {
      hop->redirect = true;
      return 0;  // the redirect's body is not wanted: stop the hop here
    }
    publishHeaders(*hop);
    return size * n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  std::string_view v = line.substr(colon + 1);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  hop->headers.emplace_back(lowerText(line.substr(0, colon)), std::string(v));
  if (hop->headers.back().first == "location") hop->location = v;
  return size * n;
}

size_t onBody(char* p, size_t size, size_t n, void* ud) {
  auto* hop = static_cast<Hop*>(ud);
  Transfer& t = *hop->t;
  size_t len = size * n;
  if (!hop->headersEnded || hop->redirect) return len;
  std::unique_lock<std::mutex> g(t.mu);
  if (t.windowed)
    t.writable.wait(g, [&] { return t.buf.size() - t.pos < kBodyWindow || t.closed.load(); });
  if (t.closed.load()) return 0;  // ends the transfer
  if (t.pos == t.buf.size()) {
    t.buf.clear();
    t.pos = 0;
  }
  t.buf.append(p, len);
  t.readable.notify_all();
  return len;
}

// Called by libcurl at least once a second while the transfer waits on the
// network: a reader that let go ends the transfer here.
int onProgress(void* ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Hop*>(ud)->t->closed.load() ? 1 : 0;
}

// One request without following redirects, on h (its options reset, the
// idle connections it keeps reused): the hop's result, or the failure's
// cause in `error`.
void performHop(CURL* h, const HTTPClientRequest& req, Hop& hop, std::string& error) {
  curlApi.easy_reset(h);
  char errbuf[CURL_ERROR_SIZE] = "";
  curlApi.easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curlApi.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curlApi.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curlApi.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curlApi.easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curlApi.easy_setopt(h, CURLOPT_WRITEDATA, &hop);
  curlApi.easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curlApi.easy_setopt(h, CURLOPT_HEADERDATA, &hop);
  curlApi.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curlApi.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curlApi.easy_setopt(h, CURLOPT_XFERINFODATA, &hop);
  curlApi.easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curlApi.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curlApi.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curlApi.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curlApi.easy_setopt(h, CURLOPT_USERAGENT, "qk-http-client/1.1");
  if (hop.t->wantGzip) curlApi.easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  else curlApi.easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  auto [scheme, host, port] = urlParts(req.url);
  std::string proxy = proxyFor(scheme, host);
  curlApi.easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  if (req.method == "HEAD") curlApi.easy_setopt(h, CURLOPT_NOBODY, 1L);
  else if (req.method != "GET" || req.hasBody) curlApi.easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  if (req.hasBody) {
    curlApi.easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    curlApi.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }
  struct curl_slist* list = nullptr;
  bool hasType = false;
  for (const auto& [n, v] : req.headers) {
    std::string ln = lowerText(n);
    // The body's framing is the client's own, never the caller's.
    if (ln == "content-length" || ln == "transfer-encoding") continue;
    if (ln == "content-type") hasType = true;
    list = curlApi.slist_append(list, (n + ": " + v).c_str());
  }
  // libcurl adds a form Content-Type to a body unless told otherwise.
  if (req.hasBody && !hasType) list = curlApi.slist_append(list, "Content-Type:");
  list = curlApi.slist_append(list, "Expect:");
  curlApi.easy_setopt(h, CURLOPT_HTTPHEADER, list);
  CURLcode rc = curlApi.easy_perform(h);
  long status = 0;
  curlApi.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  long osErr = 0;
  curlApi.easy_getinfo(h, CURLINFO_OS_ERRNO, &osErr);
  curlApi.slist_free_all(list);
  // The handle outlives this hop: it must not point at the hop's buffer.
  curlApi.easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  if (hop.redirect && rc == CURLE_WRITE_ERROR) return;  // stopped by us after the headers
  if (rc != CURLE_OK) {
    if (hop.t->closed.load()) return;  // the reader let go: nobody hears of it
    std::string cause = errbuf[0] ? errbuf : curlApi.easy_strerror(rc);
    if (rc == CURLE_COULDNT_CONNECT && osErr)
      cause = "dial tcp " + host + ":" + port + ": connect: " + errors::SysErrorText(static_cast<int>(osErr));
    error = cause;
    return;
  }
  if (!hop.headersEnded) {
    // A response whose header block never ended properly (libcurl accepts
    // some); its headers stand as they came.
    hop.headersEnded = true;
    if (!hop.status) hop.status = static_cast<int>(status);
    publishHeaders(hop);
  }
}

// The whole exchange on h: hops until a response that is not a redirect to
// follow, then its body into the transfer. A failure reads as the original
// method and the URL of the hop that failed.
void runTransfer(Transfer& t, CURL* h) {
  const HTTPClientRequest& original = t.req;
  HTTPClientRequest req = original;
  auto failure = [&](const std::string& cause) {
    return methodWord(original.method) + " " + vm::Sprintf("%q", req.url) + ": " + cause;
  };
  if (!h) return t.fail(failure("cannot start an HTTP transfer"));
  std::string originalHost = urlParts(original.url).host;
  bool bodyDropped = false, credentialsDropped = false;
  for (int redirects = 0;; ++redirects) {
    Hop hop;
    hop.t = &t;
    std::string error;
    performHop(h, req, hop, error);
    if (!error.empty()) return t.fail(failure(error));
    if (!hop.redirect) {
      std::lock_guard<std::mutex> g(t.mu);
      t.done = true;
      t.readable.notify_all();
      return;
    }
    if (redirects >= 10) return t.fail(failure("stopped after 10 redirects"));
    std::string next;
    if (!resolveURL(req.url, hop.location, next))
      return t.fail(failure(vm::Sprintf("failed to parse Location header %q", hop.location)));
    req.url = next;
    int s = hop.status;
    if (s == 301 || s == 302 || s == 303) {
      if (req.method != "GET" && req.method != "HEAD") req.method = "GET";
      req.hasBody = false;
      req.body.clear();
      bodyDropped = true;
    }
    // Once a redirect leaves the original host's domain, the caller's
    // credentials stay behind for the rest of the chain.
    if (!withinDomain(urlParts(next).host, originalHost)) credentialsDropped = true;
    req.headers.clear();
    for (const auto& hd : original.headers) {
      std::string n = lowerText(hd.first);
      if (bodyDropped && (n == "content-type" || n == "content-length")) continue;
      if (credentialsDropped && isCredential(n)) continue;
      req.headers.push_back(hd);
    }
  }
}

// A thread's handle for the requests it makes itself, kept between them so
// that the connections a server leaves open serve the next request.
struct ThreadHandle {
  CURL* h = nullptr;
  ~ThreadHandle() {
    if (h) curlApi.easy_cleanup(h);
  }
};
CURL* threadHandle() {
  thread_local ThreadHandle t;
  if (!t.h) t.h = curlApi.easy_init();
  return t.h;
}

Transfer* newTransfer(const HTTPClientRequest& req) {
  auto* t = new Transfer;
  t->req = req;
  for (const auto& [n, v] : req.headers)
    if (lowerText(n) == "accept-encoding") t->wantGzip = false;
  return t;
}

// A streamed response body: reads take what the transfer thread received,
// waiting for more while the transfer goes on.
class HTTPBody final : public ByteStream {
 public:
  explicit HTTPBody(Transfer* t) : ByteStream(kSource | kCloser), t_(t) {
    // A body dropped without close ends its transfer once it is collected.
    GC_register_finalizer_no_order(
        this, [](void* obj, void*) { (void)static_cast<HTTPBody*>(obj)->Close(); }, nullptr, nullptr, nullptr);
  }

  ssize_t ReadSome(char* out, size_t n, Error*& err) override {
    std::unique_lock<std::mutex> own(mu_);
    if (!t_) {
      err = errors::New("http: read on closed response body");
      return -1;
    }
    Transfer& t = *t_;
    std::unique_lock<std::mutex> g(t.mu);
    t.readable.wait(g, [&] { return t.pos < t.buf.size() || t.done; });
    if (t.pos < t.buf.size()) {
      size_t k = std::min(n, t.buf.size() - t.pos);
      std::memcpy(out, t.buf.data() + t.pos, k);
      t.pos += k;
      if (t.pos == t.buf.size()) {
        t.buf.clear();
        t.pos = 0;
      }
      t.writable.notify_all();
      return static_cast<ssize_t>(k);
    }
    if (!t.failed) return 0;
    // The error is made outside the lock: allocating may run finalisers,
    // and those of other bodies take their transfers' locks.
    std::string text = t.error;
    g.unlock();
    err = errors::New(text);
    return -1;
  }

  Error* Close() override {
    std::lock_guard<std::mutex> own(mu_);
    if (!t_) return nullptr;
    {
      std::lock_guard<std::mutex> g(t_->mu);
      t_->closed.store(true);
      t_->writable.notify_all();
    }
    t_->release();
    t_ = nullptr;
    return nullptr;
  }

 private:
  std::mutex mu_;
  Transfer* t_;  // null once closed
};

}  // namespace

Error* DoHTTP(const HTTPClientRequest& req, HTTPClientResponse& resp) {
  if (Error* e = checkRequest(req)) return e;
  if (Error* e = initCurl()) return vm::Errorf("%s %q: %v", methodWord(req.method), req.url, e);
  std::unique_ptr<Transfer, void (*)(Transfer*)> t(newTransfer(req), [](Transfer* p) { p->release(); });
  runTransfer(*t, threadHandle());
  if (t->failed) return errors::New(t->error);
  resp.status = t->status;
  resp.headers = std::move(t->headers);
  resp.body = t->buf.substr(t->pos);
  return nullptr;
}

Error* StartHTTP(const HTTPClientRequest& req, HTTPClientResponse& resp, ByteStream*& body) {
  if (Error* e = checkRequest(req)) return e;
  if (Error* e = initCurl()) return vm::Errorf("%s %q: %v", methodWord(req.method), req.url, e);
  Transfer* t = newTransfer(req);
  t->windowed = true;
  t->refs.store(2);
  try {
    vm::spawnThread(
        [t] {
          CURL* h = curlApi.easy_init();
          runTransfer(*t, h);
          if (h) curlApi.easy_cleanup(h);
          t->release();
        },
        vm::kDefaultThreadStack);
  } catch (...) {
    t->refs.store(1);
    t->release();
    return vm::Errorf("%s %q: %v", methodWord(req.method), req.url, vm::errorFromCurrentException());
  }
  // The body object is made before waiting, so that an error path below
  // closes the transfer the same way a reader does.
  auto* b = new HTTPBody(t);
  {
    std::unique_lock<std::mutex> g(t->mu);
    t->readable.wait(g, [&] { return t->headersIn || t->done; });
    if (!t->headersIn) {
      std::string text = t->failed ? t->error : methodWord(req.method) + " " + vm::Sprintf("%q", req.url) + ": no response";
      g.unlock();
      (void)b->Close();
      return errors::New(text);
    }
    resp.status = t->status;
    resp.headers = t->headers;
  }
  body = b;
  return nullptr;
}

}  // namespace qk::rt
