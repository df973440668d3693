#include "rt/http_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/fmt.h"
#include "base/syserror.h"
#include "base/thread.h"
#include "rt/stdout_sink.h"

namespace qk::rt {

namespace {

constexpr int kHeadTimeoutMs = 30000;
constexpr int kIdleTimeoutMs = 120000;
constexpr int kBodyTimeoutMs = 60000;
constexpr int kReadSliceMs = 10000;  // divides the three above

bool isTokenChar(unsigned char c) {
  return c > 32 && c < 127 && !std::strchr("\"(),/:;<=>?@[\\]{}", c);
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool equalsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// A connection's input, read with time limits.
class Conn {
 public:
  explicit Conn(int fd) : fd_(fd) {}
  ~Conn() { ::close(fd_); }
  int fd() const { return fd_; }

  // More bytes into the buffer; false at the end, on an error or after
  // timeoutMs without any. A read waits at most kReadSliceMs (the socket's
  // receive time-out), so a wait is one system call, not a poll and a read.
  bool fill(int timeoutMs) {
    compact();
    char tmp[16384];
    for (int waited = 0;;) {
      ssize_t n = ::read(fd_, tmp, sizeof tmp);
      if (n > 0) {
        buf_.append(tmp, static_cast<size_t>(n));
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && (waited += kReadSliceMs) < timeoutMs) continue;
      return false;
    }
  }

  // The next line (without CR LF), waiting up to the limits; empty optional
  // semantics: false when the line cannot be had, tooLong when it exceeds max.
  bool readLine(std::string& line, size_t max, int timeoutMs, bool& tooLong) {
    tooLong = false;
    while (true) {
      size_t nl = buf_.find('\n', pos_);
      if (nl != std::string::npos) {
        size_t end = nl > pos_ && buf_[nl - 1] == '\r' ? nl - 1 : nl;
        line.assign(buf_, pos_, end - pos_);
        pos_ = nl + 1;
        return true;
      }
      if (buf_.size() - pos_ > max) {
        tooLong = true;
        return false;
      }
      if (!fill(timeoutMs)) return false;
    }
  }

  bool readExact(std::string& out, size_t n, int timeoutMs) {
    while (true) {
      size_t k = std::min(n, buf_.size() - pos_);
      out.append(buf_, pos_, k);
      pos_ += k;
      n -= k;
      if (n == 0) return true;
      if (!fill(timeoutMs)) return false;
    }
  }

  bool buffered() const { return pos_ < buf_.size(); }

  // Writes all of data: 0, or the errno of the failed write.
  int writeAll(std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return EPIPE;
      done += static_cast<size_t>(n);
    }
    return 0;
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
  static constexpr size_t kKeptCapacity = 64 << 10;
  int fd_;
  std::string buf_;
  size_t pos_ = 0;
};

const char* reasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 413: return "Request Entity Too Large";
    case 415: return "Unsupported Media Type";
    case 418: return "I'm a teapot";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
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

// A reply the server makes itself (errors of the request's framing).
void plainReply(Conn& c, int status, std::string_view text) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) +
                    "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
                    std::to_string(text.size()) + "\r\n\r\n";
  out += text;
  (void)c.writeAll(out);
}

void logWriteError(int err) {
  writeStdout("HTTP Error while writing error 500 " + errors::SyscallError("write", err)->Text() + "\n");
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
      if (int e = c.writeAll(out)) {
        logWriteError(e);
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

// Sends the handler's reply; false when the connection must close.
bool sendReply(Conn& c, const HTTPServerRequest& req, HTTPServerReply& reply, bool& keepAlive) {
  bool bodyAllowed = !(reply.status < 200 || reply.status == 204 || reply.status == 304);
  bool head = req.method == "HEAD";
  // A streamed body's first stretch decides: one that ends within it goes
  // out with its length like any other; one that fails within it is a 500.
  HTTPBodySource* stream = reply.stream;
  reply.stream = nullptr;
  bool streamed = false;  // the body goes out as it is made (for HEAD: would)
  if (stream && bodyAllowed && reply.status >= 100 && reply.status <= 999) {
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
  if (reply.status < 100 || reply.status > 999) {
    reply.status = 500;
    reply.headers.clear();
    reply.body = "invalid status code";
  }
  bodyAllowed = !(reply.status < 200 || reply.status == 204 || reply.status == 304);
  bool hasType = false;
  for (const auto& [n, v] : reply.headers)
    if (equalsFold(n, "Content-Type")) hasType = true;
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
  out += "Date: ";
  out += httpDate();
  out += "\r\n";
  if (chunked) {
    out += "Transfer-Encoding: chunked\r\n";
  } else if (bodyAllowed && !streamed) {
    out += "Content-Length: ";
    out += std::to_string(reply.body.size());
    out += "\r\n";
  }
  if (!keepAlive) out += "Connection: close\r\n";
  out += "\r\n";
  if (stream) {
    if (chunked) appendChunk(out, reply.body);
    else out += reply.body;
    return sendStream(c, stream, out, chunked) && keepAlive;
  }
  if (bodyAllowed && !head) out += reply.body;
  if (int e = c.writeAll(out)) {
    if (bodyAllowed && !head && !reply.body.empty()) logWriteError(e);
    return false;
  }
  return keepAlive;
}

// Serves one connection until it closes, times out or errs.
void serveConn(Conn& c, const HTTPHandler& handler, const std::string& remote) {
  bool first = true;
  while (true) {
    // Waiting for the next request (idle), then for its head.
    if (!c.buffered() && !c.fill(first ? kHeadTimeoutMs : kIdleTimeoutMs)) return;
    first = false;
    HTTPServerRequest req;
    req.remoteAddr = remote;
    std::string line;
    bool tooLong = false;
    // Blank lines before a request line are allowed.
    do {
      if (!c.readLine(line, kMaxHeaderBytes, kHeadTimeoutMs, tooLong)) {
        if (tooLong) plainReply(c, 431, "431 Request Header Fields Too Large");
        return;
      }
    } while (line.empty());
    size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) {
      plainReply(c, 400, "400 Bad Request");
      return;
    }
    req.method = line.substr(0, sp1);
    req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    req.version = line.substr(sp2 + 1);
    if (req.version != "HTTP/1.1" && req.version != "HTTP/1.0") {
      plainReply(c, 505, "505 HTTP Version Not Supported");
      return;
    }
    for (char ch : req.method)
      if (!isTokenChar(static_cast<unsigned char>(ch))) {
        plainReply(c, 400, "400 Bad Request");
        return;
      }
    size_t headBytes = line.size();
    while (true) {
      if (!c.readLine(line, kMaxHeaderBytes, kHeadTimeoutMs, tooLong)) {
        if (tooLong) plainReply(c, 431, "431 Request Header Fields Too Large");
        return;
      }
      headBytes += line.size() + 2;
      if (headBytes > kMaxHeaderBytes) {
        plainReply(c, 431, "431 Request Header Fields Too Large");
        return;
      }
      if (line.empty()) break;
      size_t colon = line.find(':');
      if (colon == std::string::npos || colon == 0) {
        plainReply(c, 400, "400 Bad Request: malformed header line");
        return;
      }
      std::string name = line.substr(0, colon);
      for (char ch : name)
        if (!isTokenChar(static_cast<unsigned char>(ch))) {
          plainReply(c, 400, "400 Bad Request: invalid header name");
          return;
        }
      size_t v = colon + 1;
      while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) v++;
      size_t e = line.size();
      while (e > v && (line[e - 1] == ' ' || line[e - 1] == '\t')) e--;
      req.headers.emplace_back(std::move(name), line.substr(v, e - v));
    }
    bool keepAlive = req.version == "HTTP/1.1";
    bool chunked = false, expectContinue = false;
    int64_t length = -1;
    for (const auto& [n, v] : req.headers) {
      if (equalsFold(n, "Connection")) {
        if (equalsFold(v, "close")) keepAlive = false;
        else if (equalsFold(v, "keep-alive")) keepAlive = true;
      } else if (equalsFold(n, "Transfer-Encoding")) {
        if (equalsFold(v, "chunked")) chunked = true;
        else {
          plainReply(c, 501, "501 Not Implemented: unsupported transfer encoding");
          return;
        }
      } else if (equalsFold(n, "Content-Length")) {
        char* end = nullptr;
        errno = 0;
        long long n2 = std::strtoll(v.c_str(), &end, 10);
        if (v.empty() || *end || errno || n2 < 0 || (length >= 0 && length != n2)) {
          plainReply(c, 400, "400 Bad Request: invalid Content-Length");
          return;
        }
        length = n2;
      } else if (equalsFold(n, "Expect") && equalsFold(v, "100-continue")) {
        expectContinue = true;
      }
    }
    if (length > static_cast<int64_t>(kMaxBodyBytes)) {
      plainReply(c, 413, "413 Request Entity Too Large");
      return;
    }
    if (expectContinue && (chunked || length > 0) && req.version == "HTTP/1.1")
      if (c.writeAll("HTTP/1.1 100 Continue\r\n\r\n")) return;
    if (chunked) {
      while (true) {
        if (!c.readLine(line, 4096, kBodyTimeoutMs, tooLong)) return;
        size_t n = 0;
        size_t i = 0;
        for (; i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i])); ++i) {
          n = n * 16 + static_cast<size_t>(std::isdigit(static_cast<unsigned char>(line[i])) ? line[i] - '0'
                                                                                          : lower(line[i]) - 'a' + 10);
          if (n > kMaxBodyBytes) break;
        }
        if (i == 0 || n > kMaxBodyBytes || req.body.size() + n > kMaxBodyBytes) {
          plainReply(c, n > kMaxBodyBytes || i > 0 ? 413 : 400, i == 0 ? "400 Bad Request" : "413 Request Entity Too Large");
          return;
        }
        if (n == 0) {
          // Trailers up to the blank line.
          do {
            if (!c.readLine(line, kMaxHeaderBytes, kBodyTimeoutMs, tooLong)) return;
          } while (!line.empty());
          break;
        }
        if (!c.readExact(req.body, n, kBodyTimeoutMs)) return;
        std::string crlf;
        if (!c.readLine(crlf, 2, kBodyTimeoutMs, tooLong) || !crlf.empty()) return;
      }
    } else if (length > 0) {
      if (!c.readExact(req.body, static_cast<size_t>(length), kBodyTimeoutMs)) return;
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
  inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
  port = ntohs(a->sin6_port);
  return "[" + std::string(host) + "]:" + std::to_string(port);
}

}  // namespace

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
  auto hex = [](char ch) {
    return ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
  };
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    if (i + 2 >= in.size()) return false;
    int h = hex(in[i + 1]), l = hex(in[i + 2]);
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
