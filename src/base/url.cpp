/*
 * Splits a URL text into its parts and writes the parts back as text. Parse cuts off the fragment,
 * then the scheme, the query, the authority and the path in that order, looking for each separator
 * before decoding, so an escaped separator cannot move a boundary. Escape and Unescape both
 * consult shouldEscape, which holds the character rules of each part. A null Error* means success;
 * on failure the URL may already hold the parts read so far. String works from the fields alone,
 * with rawPath and the flags keeping spellings that decoding would lose.
 */
#include "base/url.h"

#include "base/utf8.h"

namespace qk::url {

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Needs a digit that isHex accepted: whatever is neither 0-9 nor a-f is computed as upper case.
int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
bool isAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Decides by byte value, so a space, "%" and non-ASCII bytes fall through to the final true in
// every part. "%" has to be escaped, or decoded text holding one would read as an escape when
// parsed again.
bool shouldEscape(unsigned char c, Part part) {
  if (isAlnum(c)) return false;
  if (part == Part::Host || part == Part::Zone) {
    // Sub-delimiters, ":" and the brackets of a host with its port, and the
    // few characters left that a host could hold unescaped.
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
      case ';': case '=': case ':': case '[': case ']': case '<': case '>': case '"':
        return false;
      default: break;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~': return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
      // Here a reserved character is escaped only where it would end or split its part: "/" stays
      // in a Path but becomes "%2F" in a PathSegment, and ":" is escaped in user information
      // because it separates the password. For Host and Zone, "/", "?" and "@" drop through to
      // true.
      switch (part) {
        case Part::Path: return c == '?';
        case Part::PathSegment: return c == '/' || c == ';' || c == ',' || c == '?';
        case Part::UserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        case Part::QueryComponent: return true;
        case Part::Fragment: return false;
        default: break;
      }
      break;
    default: break;
  }
  if (part == Part::Fragment && (c == '!' || c == '(' || c == ')' || c == '*')) return false;
  return true;
}

Error* escapeError(std::string_view s) { return errors::New("invalid URL escape " + vm::quoted(s)); }

Error* parseError(std::string_view raw, Error* cause) {
  return errors::New("parse " + vm::quoted(raw) + ": " + cause->Text());
}

// Takes the port with its colon: "", ":" and ":80" pass, "80" and ":8a" do not.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

// Runs on the still escaped text, hence "%" is let through; Unescape checks the escapes themselves
// later.
bool validUserinfo(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (isAlnum(c)) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'': case '(':
      case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
        continue;
      default: return false;  // a non-ASCII byte as well
    }
  }
  return true;
}

// The scheme before the first ":", when the text starts with one.
Error* getScheme(std::string_view raw, std::string_view& scheme, std::string_view& rest) {
  for (size_t i = 0; i < raw.size(); i++) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A scheme must begin with a letter, so "1a:b" is treated as having no scheme; parse then
      // refuses it for the colon in its first segment.
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return errors::New("missing protocol scheme");
      scheme = raw.substr(0, i);
      rest = raw.substr(i + 1);
      return nullptr;
    }
    break;
  }
  scheme = {};
  rest = raw;
  return nullptr;
}

Error* parseHost(std::string_view host, std::string& out) {
  if (!host.empty() && host[0] == '[') {
    // An IPv6 address is full of colons, so the port is looked for only after the last "]".
    size_t i = host.rfind(']');
    if (i == std::string_view::npos) return errors::New("missing ']' in host");
    std::string_view colonPort = host.substr(i + 1);
    if (!validOptionalPort(colonPort)) return errors::New("invalid port " + vm::quoted(colonPort) + " after host");
    // A zone after "%25" may escape more than the host may.
    size_t zone = host.substr(0, i).find("%25");
    // Each piece is decoded under its own rules. "[fe80::1%25en0]:80" splits into "[fe80::1",
    // "%25en0" and "]:80" and is stored as "[fe80::1%en0]:80"; Escape turns the "%" back into
    // "%25" when the URL is printed.
    if (zone != std::string_view::npos) {
      std::string h1, h2, h3;
      if (Error* e = Unescape(host.substr(0, zone), Part::Host, h1)) return e;
      if (Error* e = Unescape(host.substr(zone, i - zone), Part::Zone, h2)) return e;
      if (Error* e = Unescape(host.substr(i), Part::Host, h3)) return e;
      out = h1 + h2 + h3;
      return nullptr;
    }
  } else if (size_t i = host.rfind(':'); i != std::string_view::npos) {
    std::string_view colonPort = host.substr(i);
    if (!validOptionalPort(colonPort)) return errors::New("invalid port " + vm::quoted(colonPort) + " after host");
  }
  return Unescape(host, Part::Host, out);
}

Error* parseAuthority(std::string_view authority, URL& u) {
  // The last "@" ends the user information, so "a@b@c" gives user "a@b" and host "c".
  size_t at = authority.rfind('@');
  if (Error* e = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1), u.host)) return e;
  if (at == std::string_view::npos) return nullptr;
  std::string_view userinfo = authority.substr(0, at);
  if (!validUserinfo(userinfo)) return errors::New("net/url: invalid userinfo");
  u.hasUser = true;
  // The split comes before decoding, so an escaped colon stays in the user name: "a%3Ab:c" gives
  // user "a:b" and password "c".
  size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) return Unescape(userinfo, Part::UserPassword, u.user);
  if (Error* e = Unescape(userinfo.substr(0, colon), Part::UserPassword, u.user)) return e;
  u.hasPassword = true;
  return Unescape(userinfo.substr(colon + 1), Part::UserPassword, u.password);
}

Error* setPath(std::string_view p, URL& u) {
  if (Error* e = Unescape(p, Part::Path, u.path)) return e;
  // The written path is kept only if escaping the decoded one would not reproduce it. "/a%2Fb"
  // decodes to "/a/b", which escapes to "/a/b", so rawPath keeps "/a%2Fb" and the difference
  // survives.
  if (Escape(u.path, Part::Path) != p) u.rawPath = p;
  return nullptr;
}

// Everything but the fragment.
Error* parse(std::string_view raw, URL& u) {
  // The cast matters where char is signed: non-ASCII bytes would otherwise be negative and count
  // as control characters.
  for (char c : raw)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return errors::New("net/url: invalid control character in URL");
  if (raw == "*") {
    u.path = "*";
    return nullptr;
  }
  std::string_view scheme, rest;
  if (Error* e = getScheme(raw, scheme, rest)) return e;
  u.scheme.assign(scheme);
  for (char& c : u.scheme)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');

  size_t q = rest.find('?');
  // A lone trailing "?" leaves rawQuery empty, so the flag is what lets String write it again. In
  // "a?b?" the first "?" is not the last character, and the query is "b?".
  if (q != std::string_view::npos && q == rest.size() - 1) {
    u.forceQuery = true;
    rest = rest.substr(0, q);
  } else if (q != std::string_view::npos) {
    u.rawQuery.assign(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (rest.empty() || rest[0] != '/') {
    if (!u.scheme.empty()) {
      // A rootless path after a scheme is opaque.
      u.opaque.assign(rest);
      return nullptr;
    }
    // The first segment of a relative path could be taken for a scheme.
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos)
      return errors::New("first path segment in URL cannot contain colon");
  }

  if ((!u.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t i = authority.find('/'); i != std::string_view::npos) {
      rest = authority.substr(i);
      authority = authority.substr(0, i);
    }
    if (Error* e = parseAuthority(authority, u)) return e;
  } else if (!u.scheme.empty() && !rest.empty() && rest[0] == '/') {
    u.omitHost = true;
  }
  return setPath(rest, u);
}

// Splits "host:port" at a last ":" that a port follows; strips brackets.
void splitHostPort(std::string_view hostPort, std::string_view& host, std::string_view& port) {
  host = hostPort;
  port = {};
  size_t colon = host.rfind(':');
  // The check keeps a bare "[::1]" whole, since ":1]" is no port; "[::1]:80" gives "::1" and "80".
  if (colon != std::string_view::npos && validOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
}

}  // namespace

std::string Escape(std::string_view s, Part part) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // The high bit must not extend the sign, or the shift below would give a negative index into
    // kUpperHex. Byte 0xC3 becomes "%C3".
    auto c = static_cast<unsigned char>(ch);
    if (c == ' ' && part == Part::QueryComponent) {
      out += '+';
    } else if (shouldEscape(c, part)) {
      out += '%';
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// On an error out is left untouched. s must not view out's own text, since out is cleared before s
// is decoded.
Error* Unescape(std::string_view s, Part part, std::string& out) {
  // Every escape is checked before anything is decoded.
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return escapeError(s.substr(i, 3));
      // A host may escape only non-ASCII bytes (and "%25" in a zone).
      if (part == Part::Host && unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") return escapeError(s.substr(i, 3));
      if (part == Part::Zone) {
        auto v = static_cast<unsigned char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
        // A zone may also escape a space and whatever a host could hold unescaped: "%20" and "%41"
        // pass, "%2F" does not.
        if (s.substr(i, 3) != "%25" && v != ' ' && shouldEscape(v, Part::Host)) return escapeError(s.substr(i, 3));
      }
      i += 3;
      continue;
    }
    if ((part == Part::Host || part == Part::Zone) && c < 0x80 && shouldEscape(c, part))
      return errors::New("invalid character " + vm::quoted(s.substr(i, 1)) + " in host name");
    i++;
  }
  out.clear();
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '%') {
      // The first pass has made sure that two hex digits follow: "%2F" gives 2 * 16 + 15 = 47, a
      // "/".
      out += static_cast<char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
      i += 2;
    } else if (c == '+' && part == Part::QueryComponent) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return nullptr;
}

Error* Parse(std::string_view raw, URL& out) {
  // raw must not view a string inside out, because this reset would leave it dangling.
  out = URL{};
  size_t hash = raw.find('#');
  // Cutting here first keeps a "?" or "/" after the "#" in the fragment. Without a "#", hash is
  // npos and substr takes everything.
  std::string_view u = raw.substr(0, hash);
  if (Error* e = parse(u, out)) return parseError(u, e);
  if (hash == std::string_view::npos) return nullptr;
  if (Error* e = Unescape(raw.substr(hash + 1), Part::Fragment, out.fragment)) return parseError(raw, e);
  return nullptr;
}

std::string URL::Hostname() const {
  std::string_view h, p;
  splitHostPort(host, h, p);
  return std::string(h);
}

std::string URL::Port() const {
  std::string_view h, p;
  splitHostPort(host, h, p);
  return std::string(p);
}

std::string URL::UserInfo() const {
  if (!hasUser) return "";
  std::string s = Escape(user, Part::UserPassword);
  // The flag, not the text, decides: an empty password still prints its colon, as in "user:".
  if (hasPassword) {
    s += ':';
    s += Escape(password, Part::UserPassword);
  }
  return s;
}

std::string URL::EscapedPath() const {
  if (!rawPath.empty()) {
    // The written form, when it is a valid form of the same path.
    std::string p;
    bool valid = true;
    for (char c : rawPath) {
      auto b = static_cast<unsigned char>(c);
      if (b == '%' || isAlnum(b)) continue;
      switch (b) {
        case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
        case ';': case '=': case ':': case '@': case '[': case ']':
          continue;
        default:
          if (shouldEscape(b, Part::Path)) valid = false;
      }
    }
    // Comparing with path drops a rawPath that no longer matches, as when a caller has changed
    // path after parsing.
    if (valid && !Unescape(rawPath, Part::Path, p) && p == path) return rawPath;
  }
  // Escape would turn the star into "%2A", while parse accepts a plain "*" as a whole URL.
  if (path == "*") return "*";
  return Escape(path, Part::Path);
}

std::string URL::String() const {
  std::string buf;
  if (!scheme.empty()) {
    buf += scheme;
    buf += ':';
  }
  // An opaque part replaces user, host and path in the output; query and fragment still follow.
  if (!opaque.empty()) {
    buf += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || hasUser) {
      // omitHost counts only while there is neither host nor user, since those cannot be written
      // without "//".
      if (!(omitHost && host.empty() && !hasUser)) {
        if (!host.empty() || !path.empty() || hasUser) buf += "//";
        if (hasUser) {
          buf += UserInfo();
          buf += '@';
        }
        if (!host.empty()) buf += Escape(host, Part::Host);
      }
    }
    std::string p = EscapedPath();
    // Keeps a path set without its leading slash from running into the host: "h" and "a" print as
    // "//h/a".
    if (!p.empty() && p[0] != '/' && !host.empty()) buf += '/';
    if (buf.empty()) {
      // A first segment holding a colon would read as a scheme.
      std::string_view segment = std::string_view(p).substr(0, p.find('/'));
      // A path "a:b" alone prints as "./a:b", which parses again as a relative path.
      if (segment.find(':') != std::string_view::npos) buf += "./";
    }
    buf += p;
  }
  if (forceQuery || !rawQuery.empty()) {
    buf += '?';
    buf += rawQuery;
  }
  if (!fragment.empty()) {
    buf += '#';
    buf += Escape(fragment, Part::Fragment);
  }
  return buf;
}

}  // namespace qk::url
