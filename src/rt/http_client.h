// The HTTP client under the http namespace and the io namespace's URL
// reader: libcurl for the transfer, with the rules that differ from its
// defaults decided here: redirects followed by our own loop (at most 10;
// 301, 302 and 303 turn any method but GET and HEAD into a GET without body,
// 307 and 308 repeat the request), proxies from HTTP_PROXY, HTTPS_PROXY and
// NO_PROXY in either letter case with loopback never proxied, and gzip
// asked for and undone only when the caller set no Accept-Encoding.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace qk::rt {

struct HTTPClientRequest {
  std::string method = "GET";
  std::string url;
  bool hasBody = false;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // canonical names, one value each
};

struct HTTPClientResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // lower-cased names, received order
  std::string body;
};

// Sends the request, following redirects; errors read
// `Get "URL": cause` (the method with only its first letter capital).
Error* DoHTTP(const HTTPClientRequest& req, HTTPClientResponse& resp);

}  // namespace qk::rt
