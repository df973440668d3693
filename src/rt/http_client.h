// The HTTP client under the http namespace and the io namespace's URL
// reader: libcurl for the transfer, with the rules that differ from its
// defaults decided here: redirects followed by our own loop (at most 10;
// 301, 302 and 303 turn any method but GET and HEAD into a GET without body,
// 307 and 308 repeat the request), proxies from HTTP_PROXY, HTTPS_PROXY and
// NO_PROXY in either letter case with loopback never proxied, and gzip
// asked for and undone only when the caller set no Accept-Encoding.
//
// A streamed body is received by a transfer thread of its own, which stays
// at most a window (kBodyWindow, plus one libcurl delivery) ahead of the
// reader: when the reader falls behind, the transfer waits, and the server
// with it. Closing the body ends the transfer.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace qk::rt {

class ByteStream;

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
  std::string body;                                          // the whole body (DoHTTP only)
};

inline constexpr size_t kBodyWindow = 64 << 10;

// Sends the request, following redirects, and reads the whole body; errors
// read `Get "URL": cause` (the method with only its first letter capital).
// A body cut short is an error too.
Error* DoHTTP(const HTTPClientRequest& req, HTTPClientResponse& resp);

// Sends the request and returns once the final response's status and
// headers are in (resp.body stays empty); its body is then received as
// `body` (a source and a closer, in collector memory) is read. A transfer
// that fails midway makes the read fail with the error in the form above,
// never a quiet end of input. Dropping the body without closing it ends the
// transfer when the collector reclaims it.
Error* StartHTTP(const HTTPClientRequest& req, HTTPClientResponse& resp, ByteStream*& body);

}  // namespace qk::rt
