#include "rt/http_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/fmt.h"
#include "base/gc.h"
#include "base/syserror.h"
#include "base/thread.h"
#include "rt/stdout_sink.h"

namespace qk::rt {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kHeadTimeoutMs = 30000;   // a request's head, from its first byte
constexpr int kIdleTimeoutMs = 120000;  // waiting for the next request
constexpr int kBodyTimeoutMs = 60000;   // a body read without progress
constexpr int kWriteTimeoutMs = 30000;  // a reply write without progress
constexpr int kReadSliceMs = 10000;     // the socket's usual receive time-out
constexpr int kLingerMs = 500;          // reading on after an error reply
constexpr size_t kLingerBytes = 1 << 20;
constexpr size_t kBodyStep = 64 << 10;  // a body's first buffer

constexpr size_t kLargeBody = 16u << 20;

// Request body bytes held by every connection together, and the requests
// among them with a large body.
std::atomic<size_t> bodyBytesHeld{0};
std::atomic<int> largeBodies{0};

bool isTokenChar(unsigned char c) {
  return c > 32 && c < 127 && !std::strchr("\"(),/:;<=>?@[\\]{}", c);
}

// A control character, which no request target or header value may hold
// (a header value may hold tabs).
bool isControl(unsigned char c) { return c < 32 || c == 127; }

int hexDigit(char ch) {
  return ch >= '0' && ch <= '9'   ? ch - '0'
         : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
         : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                  : -1;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool equalsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Whether a comma-separated header value lists the token (any letter case).
bool listsToken(std::string_view v, std::string_view token) {
  while (!v.empty()) {
    size_t comma = v.find(',');
    std::string_view item = v.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (equalsFold(item, token)) return true;
    if (comma == std::string_view::npos) break;
    v.remove_prefix(comma + 1);
  }
  return false;
}

// How long a read may wait: up to a fixed deadline, or, with progressMs set,
// that long after the last read that brought bytes.
struct Wait {
  Clock::time_point deadline{};
  int progressMs = 0;
  static Wait within(int ms) { return {Clock::now() + std::chrono::milliseconds(ms), 0}; }
  static Wait progress(int ms) { return {{}, ms}; }
};

// A connection: its input, read with time limits, and its output, written
// with a limit on how long a write may go without progress.
class Conn {
 public:
  explicit Conn(int fd) : fd_(fd) {}
  ~Conn() { ::close(fd_); }

  // More bytes into the buffer; false at the end of input, on an error or
  // once the wait is over (failure() says which). A read waits at most
  // kReadSliceMs, the socket's receive time-out, so that a wait is one
  // system call, not a poll and a read; only the last stretch before a
  // deadline shortens that time-out.
  bool fill(const Wait& w) {
    compact();
    Clock::time_point deadline = w.progressMs ? Clock::now() + std::chrono::milliseconds(w.progressMs) : w.deadline;
    char tmp[16384];
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        failure_ = ETIMEDOUT;
        return false;
      }
      setReadWait(left < kReadSliceMs ? static_cast<int>(left) : kReadSliceMs);
      ssize_t n = ::read(fd_, tmp, sizeof tmp);
      if (n > 0) {
        buf_.append(tmp, static_cast<size_t>(n));
        return true;
      }
      if (n == 0) {
        failure_ = 0;
        return false;
      }
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      failure_ = errno;
      return false;
    }
  }

  // Why the last fill failed: 0 at the end of input, ETIMEDOUT when the
  // wait ran out, else the read's errno.
  int failure() const { return failure_; }

  // The next line (without CR LF, or LF alone); false when it cannot be
  // had within the wait, with tooLong set when it exceeds max.
  bool readLine(std::string& line, size_t max, const Wait& w, bool& tooLong) {
    tooLong = false;
    size_t scanned = 0;  // of the line so far: no LF among them
    while (true) {
      size_t nl = buf_.find('\n', pos_ + scanned);
      if (nl != std::string::npos) {
        size_t end = nl > pos_ && buf_[nl - 1] == '\r' ? nl - 1 : nl;
        line.assign(buf_, pos_, end - pos_);
        pos_ = nl + 1;
        return true;
      }
      scanned = buf_.size() - pos_;
      if (scanned > max) {
        tooLong = true;
        return false;
      }
      if (!fill(w)) return false;
    }
  }

  bool readExact(HTTPBodyBytes& out, size_t n, const Wait& w) {
    while (true) {
      size_t k = std::min(n, buf_.size() - pos_);
      out.append(buf_.data() + pos_, k);
      pos_ += k;
      n -= k;
      if (n == 0) return true;
      if (!fill(w)) return false;
    }
  }

  bool buffered() const { return pos_ < buf_.size(); }

  // Writes all of data: 0, or the errno of the failed write (ETIMEDOUT when
  // the peer took nothing for kWriteTimeoutMs). A write that fits goes out
  // in one call; only a full send buffer waits, for room to appear.
  int writeAll(std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n == 0) return EPIPE;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
      pollfd p{fd_, POLLOUT, 0};
      int r = ::poll(&p, 1, kWriteTimeoutMs);
      if (r == 0) return ETIMEDOUT;
      if (r < 0 && errno != EINTR) return errno;
    }
    return 0;
  }

  // Makes the close reset the connection, dropping what the peer never took.
  void abort() {
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }

  // Ends the output and reads on for a moment, so that the close does not
  // reset the connection (and lose the reply just sent) while the peer is
  // still sending what the server will not read.
  void lingerClose() {
    ::shutdown(fd_, SHUT_WR);
    Wait w = Wait::within(kLingerMs);
    for (size_t drained = 0; drained < kLingerBytes; drained += buf_.size()) {
      pos_ = buf_.size();
      if (!fill(w)) break;
    }
  }

 private:
  // Drops what was read, so that the buffer holds only what is not: a
  // connection's buffer stays as small as its largest unread stretch.
  void compact() {
    if (pos_ == buf_.size()) {
      buf_.clear();
      if (buf_.capacity() > kKeptCapacity) buf_.shrink_to_fit();
    } else if (pos_ > 0) {
      buf_.erase(0, pos_);
    }
    pos_ = 0;
  }
  void setReadWait(int ms) {
    if (ms == readWaitMs_) return;
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    readWaitMs_ = ms;
  }
  static constexpr size_t kKeptCapacity = 64 << 10;
  int fd_;
  int readWaitMs_ = kReadSliceMs;  // as set when the connection was accepted
  int failure_ = 0;
  std::string buf_;
  size_t pos_ = 0;
};

// A request's share of the body budget, given back when the request is done.
// A large body's bytes end up in collector memory (the request record's
// :body); when the last request with a large body is done, a collection
// hands what they took back to the system.
class BodyHold {
 public:
  BodyHold() = default;
  BodyHold(const BodyHold&) = delete;
  BodyHold& operator=(const BodyHold&) = delete;
  ~BodyHold() {
    if (held_) bodyBytesHeld.fetch_sub(held_, std::memory_order_relaxed);
    if (held_ >= kLargeBody && largeBodies.fetch_sub(1, std::memory_order_acq_rel) == 1) vm::gcCollectAndUnmap();
  }
  size_t held() const { return held_; }
  // Raises the share to n bytes; false when the budget cannot spare them.
  bool growTo(size_t n) {
    if (n <= held_) return true;
    size_t more = n - held_, cur = bodyBytesHeld.load(std::memory_order_relaxed);
    do {
      if (cur + more > kBodyBudgetBytes) return false;
    } while (!bodyBytesHeld.compare_exchange_weak(cur, cur + more, std::memory_order_relaxed));
    if (held_ < kLargeBody && n >= kLargeBody) largeBodies.fetch_add(1, std::memory_order_relaxed);
    held_ = n;
    return true;
  }

 private:
  size_t held_ = 0;
};

const char* reasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

// The Date header's value, formatted again only when the second changes.
const char* httpDate() {
  thread_local time_t last = -1;
  thread_local char buf[64];
  time_t now = time(nullptr);
  if (now != last) {
    struct tm tm;
    gmtime_r(&now, &tm);
    strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    last = now;
  }
  return buf;
}

void logWriteError(int err) {
  writeStdout("HTTP Error while writing error 500 " + errors::SyscallError("write", err)->Text() + "\n");
}

// Writes out; false, with the failure logged, when the connection must
// close. A peer that stopped taking the reply gets the connection reset.
bool writeReply(Conn& c, std::string_view out, bool log) {
  int e = c.writeAll(out);
  if (!e) return true;
  if (log) logWriteError(e);
  if (e == ETIMEDOUT) c.abort();
  return false;
}

// A reply the server makes itself (errors of the request and its framing),
// after which the connection closes. With logged set, a failed write is
// logged as the handler's error replies are.
void plainReply(Conn& c, int status, std::string_view text, bool logged = false) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) +
                    "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
                    std::to_string(text.size()) + "\r\n\r\n";
  out += text;
  if (writeReply(c, out, logged)) c.lingerClose();
}

void appendChunk(std::string& out, std::string_view data) {
  char size[24];
  int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  out.append(size, static_cast<size_t>(n));
  out += data;
  out += "\r\n";
}

// Sends the rest of a streamed body after its head and first bytes (in out,
// not written yet): chunks as the source makes them, then the final chunk.
// False when the connection must close (a failure, or HTTP/1.0 framing).
bool sendStream(Conn& c, HTTPBodySource* src, std::string& out, bool chunked) {
  std::string piece;
  Error* err = nullptr;
  while (true) {
    piece.clear();
    bool more = src->Next(piece, err);
    if (!piece.empty()) {
      if (chunked) appendChunk(out, piece);
      else out += piece;
    }
    // A failure midway leaves the body unfinished: what was made is sent,
    // then the connection closes without the final chunk.
    if (!more && !err && chunked) out += "0\r\n\r\n";
    if (!out.empty()) {
      if (!writeReply(c, out, true)) {
        src->Close();
        return false;
      }
      out.clear();
    }
    if (!more) break;
  }
  src->Close();
  return chunked && !err;
}

struct Limit {
  std::mutex mu;
  std::condition_variable cv;
  int active = 0;
};

// Drops the reply headers whose names are not tokens: such a name could end
// the header block or add a header of its own. Each is logged.
void dropInvalidNames(HTTPServerReply& reply) {
  std::erase_if(reply.headers, [](const auto& h) {
    if (isHTTPToken(h.first)) return false;
    writeStdout(vm::Sprintf("HTTP Error: dropped reply header with invalid name %q\n", std::string_view(h.first)));
    return true;
  });
}

// Sends the handler's reply; false when the connection must close.
bool sendReply(Conn& c, const HTTPServerRequest& req, HTTPServerReply& reply, bool& keepAlive) {
  bool head = req.method == "HEAD";
  bool statusOK = reply.status >= 200 && reply.status <= 999;
  bool bodyAllowed = !(reply.status == 204 || reply.status == 304);
  // A streamed body's first stretch decides: one that ends within it goes
  // out with its length like any other; one that fails within it is a 500.
  HTTPBodySource* stream = reply.stream;
  reply.stream = nullptr;
  bool streamed = false;  // the body goes out as it is made (for HEAD: would)
  if (stream && bodyAllowed && statusOK) {
    bool more = true;
    Error* err = nullptr;
    while (more && reply.body.size() < kStreamThreshold) more = stream->Next(reply.body, err);
    if (err) {
      reply.status = 500;
      reply.headers.clear();
      reply.body = err->Text();
    } else if (more) {
      streamed = true;
    }
    if (!more || head) {
      stream->Close();
      stream = nullptr;
    }
  } else if (stream) {
    stream->Close();
    stream = nullptr;
  }
  // An informational status is never a final reply; the wire has room for
  // three digits only.
  if (!statusOK) {
    reply.status = 500;
    reply.headers.clear();
    reply.body = "invalid status code";
  }
  bodyAllowed = !(reply.status == 204 || reply.status == 304);
  dropInvalidNames(reply);
  bool hasType = false, hasDate = false, closes = false;
  for (const auto& [n, v] : reply.headers) {
    if (equalsFold(n, "Content-Type")) hasType = true;
    else if (equalsFold(n, "Date")) hasDate = true;
    else if (equalsFold(n, "Connection") && listsToken(v, "close")) closes = true;
  }
  if (closes) keepAlive = false;
  bool chunked = streamed && req.version == "HTTP/1.1";
  if (streamed && !chunked) keepAlive = false;
  std::string out;
  out.reserve(256 + (head ? 0 : reply.body.size()));
  out += "HTTP/1.1 ";
  out += std::to_string(reply.status);
  out += ' ';
  out += reasonPhrase(reply.status);
  out += "\r\n";
  for (const auto& [n, v] : reply.headers) {
    if (equalsFold(n, "Content-Length") || equalsFold(n, "Transfer-Encoding")) continue;
    // The server's own "Connection: close" stands in for a handler's
    // Connection header that would keep a closing connection open.
    if (!keepAlive && !closes && equalsFold(n, "Connection")) continue;
    // A value never ends the header block early.
    out += n;
    out += ": ";
    for (char ch : v) out += (ch == '\r' || ch == '\n') ? ' ' : ch;
    out += "\r\n";
  }
  if (!hasType && bodyAllowed && !reply.body.empty()) {
    out += "Content-Type: ";
    out += sniffContentType(reply.body);
    out += "\r\n";
  }
  if (!hasDate) {
    out += "Date: ";
    out += httpDate();
    out += "\r\n";
  }
  if (chunked) {
    out += "Transfer-Encoding: chunked\r\n";
  } else if (bodyAllowed && !streamed) {
    out += "Content-Length: ";
    out += std::to_string(reply.body.size());
    out += "\r\n";
  }
  if (!keepAlive && !closes) out += "Connection: close\r\n";
  out += "\r\n";
  if (stream) {
    if (chunked) appendChunk(out, reply.body);
    else out += reply.body;
    return sendStream(c, stream, out, chunked) && keepAlive;
  }
  if (bodyAllowed && !head) out += reply.body;
  if (!writeReply(c, out, bodyAllowed && !head && !reply.body.empty())) return false;
  return keepAlive;
}

// The size a chunk-size line gives ("1a", "1a;name=value"); false when the
// line is not one.
bool chunkSize(std::string_view line, size_t& n) {
  if (size_t semi = line.find(';'); semi != std::string_view::npos) line = line.substr(0, semi);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  if (line.empty() || line.size() > 16) return false;
  n = 0;
  for (char ch : line) {
    int d = hexDigit(ch);
    if (d < 0) return false;
    n = n * 16 + static_cast<size_t>(d);
  }
  return true;
}

// How reading a request ended when it did not end well: the status the
// server answers with before closing (0: close without a reply).
struct Refusal {
  int status = 0;
  std::string text;
};

Refusal refuse(int status, std::string text = "") {
  if (text.empty()) text = std::to_string(status) + " " + reasonPhrase(status);
  return {status, std::move(text)};
}

// A body that stopped coming: the 500 the handler would have been spared,
// when the connection can still carry it.
Refusal bodyCut(const Conn& c) {
  int e = c.failure();
  if (e == 0) return {500, "unexpected EOF"};
  if (e == ETIMEDOUT) return {500, errors::SyscallError("read", e)->Text()};
  return {};
}

// Appends n more body bytes to body, growing its buffer, and the hold on
// the budget, as the bytes arrive: never more than twice what came, so that
// a client that declares a large body and sends it slowly holds little.
bool readBody(Conn& c, HTTPBodyBytes& body, size_t n, BodyHold& hold, Refusal& why) {
  size_t target = body.size() + n;
  while (body.size() < target) {
    size_t cap = std::min(target, std::max(2 * body.size(), kBodyStep));
    if (!hold.growTo(cap) || !body.reserve(cap)) {
      why = refuse(503, "503 Service Unavailable: too many request bodies in flight");
      return false;
    }
    if (!c.readExact(body, cap - body.size(), Wait::progress(kBodyTimeoutMs))) {
      why = bodyCut(c);
      return false;
    }
  }
  return true;
}

// Reads one request after its first bytes arrived: true when it was read
// whole, else why holds what to answer (the connection then closes).
bool readRequest(Conn& c, HTTPServerRequest& req, BodyHold& hold, bool& keepAlive, Refusal& why) {
  // The whole head must arrive within one deadline, however it trickles.
  Wait head = Wait::within(kHeadTimeoutMs);
  std::string line;
  bool tooLong = false;
  auto lineFailed = [&] {
    if (tooLong) why = refuse(431);
    return false;
  };
  // Blank lines before a request line are allowed.
  do {
    if (!c.readLine(line, kMaxHeaderBytes, head, tooLong)) return lineFailed();
  } while (line.empty());
  // method SP target SP version, with single spaces.
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string::npos || sp2 == sp1 + 1 || line.find(' ', sp2 + 1) != std::string::npos) {
    why = refuse(400);
    return false;
  }
  req.method = line.substr(0, sp1);
  req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  req.version = line.substr(sp2 + 1);
  const std::string& v = req.version;
  bool versionForm = v.size() == 8 && v.compare(0, 5, "HTTP/") == 0 && std::isdigit(static_cast<unsigned char>(v[5])) &&
                     v[6] == '.' && std::isdigit(static_cast<unsigned char>(v[7]));
  bool badTarget = std::any_of(req.target.begin(), req.target.end(),
                               [](char ch) { return isControl(static_cast<unsigned char>(ch)); });
  if (!isHTTPToken(req.method) || badTarget || !versionForm) {
    why = refuse(400);
    return false;
  }
  if (v != "HTTP/1.1" && v != "HTTP/1.0") {
    why = refuse(505);
    return false;
  }
  size_t headBytes = line.size();
  int hosts = 0;
  while (true) {
    if (!c.readLine(line, kMaxHeaderBytes, head, tooLong)) return lineFailed();
    headBytes += line.size() + 2;
    if (headBytes > kMaxHeaderBytes) {
      why = refuse(431);
      return false;
    }
    if (line.empty()) break;
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) {
      why = refuse(400, "400 Bad Request: malformed header line");
      return false;
    }
    std::string_view name(line.data(), colon);
    if (!isHTTPToken(name)) {
      why = refuse(400, "400 Bad Request: invalid header name");
      return false;
    }
    size_t vs = colon + 1;
    while (vs < line.size() && (line[vs] == ' ' || line[vs] == '\t')) vs++;
    size_t ve = line.size();
    while (ve > vs && (line[ve - 1] == ' ' || line[ve - 1] == '\t')) ve--;
    std::string_view value(line.data() + vs, ve - vs);
    if (!isHTTPFieldValue(value)) {
      why = refuse(400, "400 Bad Request: invalid header value");
      return false;
    }
    if (equalsFold(name, "Host") && ++hosts > 1) {
      why = refuse(400, "400 Bad Request: too many Host headers");
      return false;
    }
    req.headers.emplace_back(name, value);
  }
  if (hosts == 0 && v == "HTTP/1.1") {
    why = refuse(400, "400 Bad Request: missing required Host header");
    return false;
  }
  keepAlive = v == "HTTP/1.1";
  bool chunked = false, expectContinue = false;
  int64_t length = -1;
  for (const auto& [n, hv] : req.headers) {
    if (equalsFold(n, "Connection")) {
      if (listsToken(hv, "close")) keepAlive = false;
      else if (listsToken(hv, "keep-alive")) keepAlive = true;
    } else if (equalsFold(n, "Transfer-Encoding")) {
      if (!equalsFold(hv, "chunked")) {
        why = refuse(501, "501 Not Implemented: unsupported transfer encoding");
        return false;
      }
      chunked = true;
    } else if (equalsFold(n, "Content-Length")) {
      int64_t n2 = 0;
      bool digits = !hv.empty() && hv.size() <= 18 &&
                    std::all_of(hv.begin(), hv.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
      for (char ch : hv) n2 = n2 * 10 + (ch - '0');
      if (!digits || (length >= 0 && length != n2)) {
        why = refuse(400, "400 Bad Request: invalid Content-Length");
        return false;
      }
      length = n2;
    } else if (equalsFold(n, "Expect") && equalsFold(hv, "100-continue")) {
      expectContinue = true;
    }
  }
  // Both framings at once: the chunked coding frames the body, and the
  // connection closes after the reply, so that nothing a peer in between
  // framed otherwise is read as a request of its own.
  if (chunked) {
    if (length >= 0) keepAlive = false;
    length = -1;
  }
  if (length > static_cast<int64_t>(kMaxBodyBytes)) {
    why = refuse(413);
    return false;
  }
  if (expectContinue && (chunked || length > 0) && v == "HTTP/1.1")
    if (c.writeAll("HTTP/1.1 100 Continue\r\n\r\n")) return false;
  if (length > 0) return readBody(c, req.body, static_cast<size_t>(length), hold, why);
  if (!chunked) return true;
  Wait body = Wait::progress(kBodyTimeoutMs);
  while (true) {
    if (!c.readLine(line, 4096, body, tooLong)) {
      why = tooLong ? refuse(400) : bodyCut(c);
      return false;
    }
    size_t n = 0;
    if (!chunkSize(line, n)) {
      why = refuse(400, "400 Bad Request: invalid chunk size");
      return false;
    }
    if (n > kMaxBodyBytes || req.body.size() + n > kMaxBodyBytes) {
      why = refuse(413);
      return false;
    }
    if (n == 0) break;
    if (!readBody(c, req.body, n, hold, why)) return false;
    std::string crlf;
    if (!c.readLine(crlf, 2, body, tooLong)) {
      why = tooLong ? refuse(400) : bodyCut(c);
      return false;
    }
    if (!crlf.empty()) {
      why = refuse(400, "400 Bad Request: malformed chunk");
      return false;
    }
  }
  // Trailers up to the blank line, within what a head may hold.
  do {
    if (!c.readLine(line, kMaxHeaderBytes, body, tooLong)) {
      why = tooLong ? refuse(431) : bodyCut(c);
      return false;
    }
    headBytes += line.size() + 2;
    if (headBytes > kMaxHeaderBytes) {
      why = refuse(431);
      return false;
    }
  } while (!line.empty());
  return true;
}

// Serves one connection until it closes, times out or errs.
void serveConn(Conn& c, const HTTPHandler& handler, const std::string& remote) {
  bool first = true;
  while (true) {
    // Waiting for the next request (idle): its first bytes start its head.
    if (!c.buffered() && !c.fill(Wait::within(first ? kHeadTimeoutMs : kIdleTimeoutMs))) return;
    first = false;
    BodyHold hold;  // let go last, after the request and its reply
    HTTPServerRequest req;
    req.remoteAddr = remote;
    bool keepAlive = false;
    Refusal why;
    if (!readRequest(c, req, hold, keepAlive, why)) {
      if (why.status) plainReply(c, why.status, why.text, why.status == 500);
      return;
    }
    HTTPServerReply reply;
    handler(req, reply);
    // The handler's frames are gone; what they left on the stack must not
    // keep the head of a long body sequence alive while it is sent.
    vm::clearDeadStack();
    if (!sendReply(c, req, reply, keepAlive)) return;
    if (!keepAlive) return;
  }
}

std::string peerText(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = "";
  int port = 0;
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    port = ntohs(a->sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
  port = ntohs(a->sin6_port);
  // An IPv4 client of a listener on every interface reads as itself.
  if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
    inet_ntop(AF_INET, &a->sin6_addr.s6_addr[12], host, sizeof host);
    return std::string(host) + ":" + std::to_string(port);
  }
  inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
  return "[" + std::string(host) + "]:" + std::to_string(port);
}

}  // namespace

bool HTTPBodyBytes::reserve(size_t n) {
  if (n <= cap_) return true;
  if (n < kMappedBytes) {
    void* p = std::realloc(data_, n);
    if (!p) return false;
    data_ = static_cast<char*>(p);
    cap_ = n;
    return true;
  }
  size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  size_t bytes = (n + page - 1) / page * page;
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  if (size_) std::memcpy(p, data_, size_);
  if (mapped_) ::munmap(data_, cap_);
  else std::free(data_);
  data_ = static_cast<char*>(p);
  cap_ = bytes;
  mapped_ = true;
  return true;
}

void HTTPBodyBytes::append(const char* p, size_t n) {
  if (n) std::memcpy(data_ + size_, p, n);
  size_ += n;
}

void HTTPBodyBytes::clear() {
  if (mapped_) ::munmap(data_, cap_);
  else std::free(data_);
  data_ = nullptr;
  size_ = cap_ = 0;
  mapped_ = false;
}

bool isHTTPToken(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](char ch) { return isTokenChar(static_cast<unsigned char>(ch)); });
}

bool isHTTPFieldValue(std::string_view s) {
  return std::none_of(s.begin(), s.end(),
                      [](char ch) { return ch != '\t' && isControl(static_cast<unsigned char>(ch)); });
}

std::string canonicalHeaderName(std::string_view name) {
  for (char ch : name)
    if (!isTokenChar(static_cast<unsigned char>(ch))) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (char& ch : out) {
    if (upper && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    else if (!upper && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
    upper = ch == '-';
  }
  return out;
}

bool percentDecode(std::string_view in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    if (i + 2 >= in.size()) return false;
    int h = hexDigit(in[i + 1]), l = hexDigit(in[i + 2]);
    if (h < 0 || l < 0) return false;
    out += static_cast<char>(h * 16 + l);
    i += 2;
  }
  return true;
}

std::string sniffContentType(std::string_view data) {
  if (data.size() > 512) data = data.substr(0, 512);
  size_t ws = 0;
  while (ws < data.size() && std::strchr("\t\n\x0c\r ", data[ws]) && data[ws]) ws++;
  std::string_view t = data.substr(ws);
  auto startsFold = [&](std::string_view sig) {
    if (t.size() < sig.size()) return false;
    for (size_t i = 0; i < sig.size(); ++i)
      if (lower(t[i]) != lower(sig[i])) return false;
    return true;
  };
  // HTML: a known tag, then a space or ">".
  static const char* const html[] = {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV",
                                     "<FONT", "<TABLE", "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};
  for (const char* sig : html) {
    size_t n = std::strlen(sig);
    if (startsFold(sig) && t.size() > n && (t[n] == ' ' || t[n] == '>')) return "text/html; charset=utf-8";
  }
  if (t.substr(0, 5) == "<?xml") return "text/xml; charset=utf-8";
  auto starts = [&](std::string_view sig) { return data.substr(0, sig.size()) == sig; };
  if (starts("%PDF-")) return "application/pdf";
  if (starts("%!PS-Adobe-")) return "application/postscript";
  if (starts("\xFE\xFF")) return "text/plain; charset=utf-16be";
  if (starts("\xFF\xFE")) return "text/plain; charset=utf-16le";
  if (starts("\xEF\xBB\xBF")) return "text/plain; charset=utf-8";
  if (starts(std::string_view("\x00\x00\x01\x00", 4)) || starts(std::string_view("\x00\x00\x02\x00", 4)))
    return "image/x-icon";
  if (starts("BM")) return "image/bmp";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (data.size() >= 14 && starts("RIFF") && data.substr(8, 6) == "WEBPVP") return "image/webp";
  if (starts("\x89PNG\x0D\x0A\x1A\x0A")) return "image/png";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (data.size() >= 12 && starts("FORM") && data.substr(8, 4) == "AIFF") return "audio/aiff";
  if (starts("ID3")) return "audio/mpeg";
  if (starts(std::string_view("OggS\x00", 5))) return "application/ogg";
  if (starts(std::string_view("MThd\x00\x00\x00\x06", 8))) return "audio/midi";
  if (data.size() >= 12 && starts("RIFF") && data.substr(8, 4) == "AVI ") return "video/avi";
  if (data.size() >= 12 && starts("RIFF") && data.substr(8, 4) == "WAVE") return "audio/wave";
  if (data.size() >= 12) {
    uint32_t box = (static_cast<uint8_t>(data[0]) << 24) | (static_cast<uint8_t>(data[1]) << 16) |
                   (static_cast<uint8_t>(data[2]) << 8) | static_cast<uint8_t>(data[3]);
    if (box % 4 == 0 && box <= data.size() && data.substr(4, 4) == "ftyp") {
      for (size_t at = 8; at + 3 <= box; at += 4) {
        if (at == 12) continue;
        if (data.substr(at, 3) == "mp4") return "video/mp4";
      }
    }
  }
  if (starts("\x1A\x45\xDF\xA3")) return "video/webm";
  if (starts("\x1F\x8B\x08")) return "application/x-gzip";
  if (starts("PK\x03\x04")) return "application/zip";
  if (starts(std::string_view("Rar!\x1A\x07\x00", 7)) || starts(std::string_view("Rar!\x1A\x07\x01\x00", 8)))
    return "application/x-rar-compressed";
  if (starts(std::string_view("\x00\x61\x73\x6D", 4))) return "application/wasm";
  for (unsigned char ch : data)
    if (ch <= 0x08 || ch == 0x0B || (ch >= 0x0E && ch <= 0x1A) || (ch >= 0x1C && ch <= 0x1F))
      return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

Error* ServeHTTP(const std::string& addr, HTTPHandler handler) {
#ifdef __EMSCRIPTEN__
  // A page has no sockets to listen on.
  return vm::Errorf("listen tcp %s: servers are not available in the web build", addr);
#endif
  std::string host, port = "80";
  if (!addr.empty()) {
    size_t colon = addr.rfind(':');
    if (colon == std::string::npos) return vm::Errorf("listen tcp %s: address %s: missing port in address", addr, addr);
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // A number names a port only within range (the resolver would take it
    // modulo 65536); other texts are service names.
    if (!port.empty() && std::all_of(port.begin(), port.end(), [](char ch) { return ch >= '0' && ch <= '9'; }) &&
        (port.size() > 5 || std::stoi(port) > 65535))
      return vm::Errorf("listen tcp %s: address %s: invalid port", addr, port);
  }
  struct addrinfo hints{}, *res = nullptr;
  hints.ai_family = host.empty() ? AF_INET6 : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  int gai = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
  if (gai != 0 && host.empty()) {
    hints.ai_family = AF_INET;
    gai = getaddrinfo(nullptr, port.c_str(), &hints, &res);
  }
  if (gai != 0) return vm::Errorf("listen tcp %s: %s", addr, std::string_view(gai_strerror(gai)));
  int fd = ::socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, res->ai_protocol);
  if (fd < 0) {
    int e = errno;
    freeaddrinfo(res);
    return vm::Errorf("listen tcp %s: socket: %s", addr, errors::SysErrorText(e));
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (res->ai_family == AF_INET6) {
    int zero = 0;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  }
  if (::bind(fd, res->ai_addr, res->ai_addrlen) != 0 || ::listen(fd, 4096) != 0) {
    int e = errno;
    freeaddrinfo(res);
    ::close(fd);
    return vm::Errorf("listen tcp %s: bind: %s", addr, errors::SysErrorText(e));
  }
  freeaddrinfo(res);
  auto limit = std::make_shared<Limit>();
  auto shared = std::make_shared<HTTPHandler>(std::move(handler));
  while (true) {
    {
      std::unique_lock<std::mutex> g(limit->mu);
      limit->cv.wait(g, [&] { return limit->active < kMaxConnections; });
    }
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int c = ::accept4(fd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
    if (c < 0) {
      int e = errno;
      if (e == EINTR || e == ECONNABORTED || e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
        if (e != EINTR && e != ECONNABORTED) ::usleep(10000);
        continue;
      }
      ::close(fd);
      return vm::Errorf("accept tcp %s: %s", addr, errors::SysErrorText(e));
    }
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    struct timeval slice{kReadSliceMs / 1000, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
    std::string remote = peerText(ss);
    {
      std::lock_guard<std::mutex> g(limit->mu);
      limit->active++;
    }
    try {
      vm::spawnThread(
          [c, remote, limit, shared] {
            {
              Conn conn(c);
              serveConn(conn, *shared, remote);
            }
            std::lock_guard<std::mutex> g(limit->mu);
            limit->active--;
            limit->cv.notify_one();
          },
          8 << 20);
    } catch (...) {
      ::close(c);
      std::lock_guard<std::mutex> g(limit->mu);
      limit->active--;
    }
  }
}

}  // namespace qk::rt
