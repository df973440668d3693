// An HTTP/1.1 server of our own on POSIX sockets: one thread per connection
// (at most kMaxConnections at once; further clients wait in the listen
// backlog), requests on a connection one after another with keep-alive,
// bodies framed by Content-Length or chunked coding, and limits that answer
// a client asking for too much with a status or a closed connection:
// request line and headers at most 1 MiB (431), a body at most 64 MiB
// (413), 30 s to send a request's head and 120 s of idleness between
// requests. A reply gets a Date header, and a Content-Type sniffed from its
// body when it sets none. A body is framed with Content-Length, except a
// streamed one longer than kStreamThreshold: that goes out as it is made,
// in chunked coding (to an HTTP/1.0 client, up to the connection's close),
// and a failure after its first bytes closes the connection without the
// final chunk, so that the client sees a cut reply, never a complete one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/gc.h"

namespace qk::rt {

struct HTTPServerRequest {
  std::string method;  // as sent ("GET")
  std::string target;  // the request target as sent
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // received order, names as sent
  std::string body;
  std::string remoteAddr;  // "1.2.3.4:5678" or "[::1]:5678"
};

// A reply body made piece by piece (from a stream or a lazy sequence). It
// lives in collector memory and is held by the reply, which stays on the
// connection thread's stack while the body is sent.
class HTTPBodySource : public vm::GcObject {
 public:
  // Appends the next bytes to out: true while more may follow; false at
  // the end, with err set when making the bytes failed.
  virtual bool Next(std::string& out, Error*& err) = 0;
  // Lets go of what the body reads from; called once, however sending ends.
  virtual void Close() = 0;
};

struct HTTPServerReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // canonical names, repeats allowed
  std::string body;
  HTTPBodySource* stream = nullptr;  // the rest of the body, after `body`
};

inline constexpr int kMaxConnections = 4096;
inline constexpr size_t kMaxHeaderBytes = 1 << 20;
inline constexpr size_t kMaxBodyBytes = 64u << 20;
inline constexpr size_t kStreamThreshold = 64u << 10;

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
