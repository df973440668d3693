// An HTTP/1.1 server of our own on POSIX sockets: one thread per connection
// (at most kMaxConnections at once; further clients wait in the listen
// backlog), requests on a connection one after another with keep-alive,
// bodies framed by Content-Length or chunked coding, and limits that answer
// a client asking for too much with a status or a closed connection:
// request line and headers at most 1 MiB (431), a body at most 64 MiB
// (413), 30 s to send a request's head and 120 s of idleness between
// requests. A reply is framed with Content-Length; it gets a Date header,
// and a Content-Type sniffed from its body when it sets none.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace qk::rt {

struct HTTPServerRequest {
  std::string method;  // as sent ("GET")
  std::string target;  // the request target as sent
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // received order, names as sent
  std::string body;
  std::string remoteAddr;  // "1.2.3.4:5678" or "[::1]:5678"
};

struct HTTPServerReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // canonical names, repeats allowed
  std::string body;
};

inline constexpr int kMaxConnections = 4096;
inline constexpr size_t kMaxHeaderBytes = 1 << 20;
inline constexpr size_t kMaxBodyBytes = 64u << 20;

using HTTPHandler = std::function<void(const HTTPServerRequest&, HTTPServerReply&)>;

// Listens on addr ("host:port", ":port", or "" for port 80 on every
// interface) and serves until listening fails; returns that error.
Error* ServeHTTP(const std::string& addr, HTTPHandler handler);

// The header name in canonical form: the first letter and every letter
// after "-" upper-case, the others lower-case; a name with a character not
// allowed in header names stays as it is.
std::string canonicalHeaderName(std::string_view name);

// The Content-Type the body's first bytes suggest (content sniffing).
std::string sniffContentType(std::string_view body);

// Decodes %XX escapes of a path; false when an escape is malformed.
bool percentDecode(std::string_view in, std::string& out);

}  // namespace qk::rt
