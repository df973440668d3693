#include "rt/http_client.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <type_traits>

#include "base/fmt.h"
#include "base/syserror.h"
#include "rt/host_env.h"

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

size_t onBody(char* p, size_t size, size_t n, void* ud) {
  static_cast<std::string*>(ud)->append(p, size * n);
  return size * n;
}

struct HeaderSink {
  std::vector<std::pair<std::string, std::string>>* headers;
};

size_t onHeader(char* p, size_t size, size_t n, void* ud) {
  auto* hs = static_cast<HeaderSink*>(ud);
  std::string_view line(p, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // A new status line starts the headers of the next response (after a 100).
  if (line.substr(0, 5) == "HTTP/") {
    hs->headers->clear();
    return size * n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  std::string_view v = line.substr(colon + 1);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  hs->headers->emplace_back(lowerText(line.substr(0, colon)), std::string(v));
  return size * n;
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

// One transfer without following redirects.
Error* transfer(const HTTPClientRequest& req, bool wantGzip, HTTPClientResponse& resp, std::string& location) {
  CURL* h = curlApi.easy_init();
  if (!h) return errors::New("cannot start an HTTP transfer");
  char errbuf[CURL_ERROR_SIZE] = "";
  resp = HTTPClientResponse{};
  HeaderSink hs{&resp.headers};
  curlApi.easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curlApi.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curlApi.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curlApi.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curlApi.easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curlApi.easy_setopt(h, CURLOPT_WRITEDATA, &resp.body);
  curlApi.easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curlApi.easy_setopt(h, CURLOPT_HEADERDATA, &hs);
  curlApi.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curlApi.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curlApi.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curlApi.easy_setopt(h, CURLOPT_USERAGENT, "qk-http-client/1.1");
  if (wantGzip) curlApi.easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  else curlApi.easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  CURLU* u = curlApi.url();
  std::string scheme, host, port;
  if (curlApi.url_set(u, CURLUPART_URL, req.url.c_str(), 0) == CURLUE_OK) {
    char* part = nullptr;
    if (curlApi.url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) scheme = part, curlApi.free(part);
    if (curlApi.url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) host = part, curlApi.free(part);
    if (curlApi.url_get(u, CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) == CURLUE_OK) port = part, curlApi.free(part);
  }
  curlApi.url_cleanup(u);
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
    if (lowerText(n) == "content-type") hasType = true;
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
  curlApi.easy_cleanup(h);
  if (rc != CURLE_OK) {
    std::string cause = errbuf[0] ? errbuf : curlApi.easy_strerror(rc);
    if (rc == CURLE_COULDNT_CONNECT && osErr) cause = "dial tcp " + host + ":" + port + ": connect: " + errors::SysErrorText(static_cast<int>(osErr));
    return vm::Errorf("%s %q: %s", methodWord(req.method), req.url, cause);
  }
  resp.status = static_cast<int>(status);
  location.clear();
  for (const auto& [n, v] : resp.headers)
    if (n == "location") location = v;
  if (wantGzip) {
    bool gz = false;
    for (const auto& [n, v] : resp.headers)
      if (n == "content-encoding" && lowerText(v) == "gzip") gz = true;
    if (gz)
      std::erase_if(resp.headers, [](const auto& p) { return p.first == "content-encoding" || p.first == "content-length"; });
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

}  // namespace

Error* DoHTTP(const HTTPClientRequest& original, HTTPClientResponse& resp) {
  if (Error* e = initCurl()) return vm::Errorf("%s %q: %v", methodWord(original.method), original.url, e);
  HTTPClientRequest req = original;
  bool wantGzip = true;
  for (const auto& [n, v] : req.headers)
    if (lowerText(n) == "accept-encoding") wantGzip = false;
  for (int redirects = 0;; ++redirects) {
    std::string location;
    if (Error* e = transfer(req, wantGzip, resp, location)) {
      if (redirects) return vm::Errorf("%s %q: %v", methodWord(original.method), original.url, e);
      return e;
    }
    int s = resp.status;
    bool redirect = (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) && !location.empty();
    if (!redirect) return nullptr;
    if (redirects >= 10) return vm::Errorf("%s %q: stopped after 10 redirects", methodWord(original.method), original.url);
    std::string next;
    if (!resolveURL(req.url, location, next))
      return vm::Errorf("%s %q: failed to parse Location header %q", methodWord(original.method), original.url, location);
    req.url = next;
    if (s == 301 || s == 302 || s == 303) {
      if (req.method != "GET" && req.method != "HEAD") req.method = "GET";
      req.hasBody = false;
      req.body.clear();
      std::erase_if(req.headers, [](const auto& p) {
        std::string n = lowerText(p.first);
        return n == "content-type" || n == "content-length";
      });
    }
  }
}

}  // namespace qk::rt
