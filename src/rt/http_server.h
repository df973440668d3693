// An HTTP/1.1 server of our own on POSIX sockets: one thread per connection
// (at most kMaxConnections at once; further clients wait in the listen
// backlog), requests on a connection one after another with keep-alive,
// bodies framed by Content-Length or chunked coding, and limits that answer
// a client asking for too much with a status or a closed connection:
// request line and headers at most 1 MiB (431), a body at most 64 MiB
// (413), and the bodies being received or served by all connections
// together at most kBodyBudgetBytes (503); 30 s for a request's whole head
// from its first byte, 60 s for each stretch of a body, 120 s of idleness
// between requests, and 30 s for a reply write without progress, after
// which the connection is reset. Requests are parsed strictly (400 for
// what a peer in between could read otherwise). A reply gets a Date header
// unless the handler sets one, and a Content-Type sniffed from its body
// when it sets none; a reply header whose name is not a token is dropped
// (and logged), and CR or LF in a value is sent as a blank. A body is framed with Content-Length, except a
// streamed one longer than kStreamThreshold: that goes out as it is made,
// in chunked coding (to an HTTP/1.0 client, up to the connection's close),
// and a failure after its first bytes closes the connection without the
// final chunk, so that the client sees a cut reply, never a complete one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/gc.h"

namespace qk::rt {

// A request body's bytes. A large body lives in pages of its own, handed
// back to the system as soon as it is let go, so that bodies leave nothing
// behind in the heap.
class HTTPBodyBytes {
 public:
  HTTPBodyBytes() = default;
  HTTPBodyBytes(const HTTPBodyBytes&) = delete;
  HTTPBodyBytes& operator=(const HTTPBodyBytes&) = delete;
  ~HTTPBodyBytes() { clear(); }
  std::string_view view() const { return {data_, size_}; }
  size_t size() const { return size_; }
  size_t capacity() const { return cap_; }
  // Room for n bytes in all; false when the memory cannot be had.
  bool reserve(size_t n);
  // Appends within the capacity.
  void append(const char* p, size_t n);
  // Lets the bytes go.
  void clear();

 private:
  static constexpr size_t kMappedBytes = 1 << 20;  // from this size on, pages of its own
  char* data_ = nullptr;
  size_t size_ = 0, cap_ = 0;
  bool mapped_ = false;
};

struct HTTPServerRequest {
  std::string method;  // as sent ("GET")
  std::string target;  // the request target as sent
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // received order, names as sent
  HTTPBodyBytes body;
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
inline constexpr size_t kBodyBudgetBytes = 256u << 20;
inline constexpr size_t kStreamThreshold = 64u << 10;

// The handler may take the request's body (it is no longer read after the
// handler starts); the body's share of the budget is given back once the
// reply is sent.
using HTTPHandler = std::function<void(HTTPServerRequest&, HTTPServerReply&)>;

// Listens on addr ("host:port", ":port", or "" for port 80 on every
// interface) and serves until listening fails; returns that error.
Error* ServeHTTP(const std::string& addr, HTTPHandler handler);

// Whether s is a token (a method, a header name): visible ASCII without
// separators, not empty.
bool isHTTPToken(std::string_view s);

// Whether s may be a header value: no control character but the tab.
bool isHTTPFieldValue(std::string_view s);

// The header name in canonical form: the first letter and every letter
// after "-" upper-case, the others lower-case; a name with a character not
// allowed in header names stays as it is.
std::string canonicalHeaderName(std::string_view name);

// The Content-Type the body's first bytes suggest (content sniffing).
std::string sniffContentType(std::string_view body);

// Decodes %XX escapes of a path; false when an escape is malformed.
bool percentDecode(std::string_view in, std::string& out);

}  // namespace qk::rt
