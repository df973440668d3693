// URL references after RFC 3986's generic syntax, absolute or relative: the
// parser, the printer and the escaping of each part. Parsing follows the
// usual web rules: the scheme is lower-cased, a rootless path after a scheme
// is opaque, a relative reference whose first segment holds a colon is
// refused, an authority is taken after "//", user information is split at
// its first ":", a host may be an IPv6 literal in brackets with a zone.
// Errors read `parse "<text>": <reason>`.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace qk::url {

struct URL {
  std::string scheme;
  std::string opaque;    // a rootless path after a scheme, escaped
  std::string user;      // decoded
  std::string password;  // decoded
  bool hasUser = false;
  bool hasPassword = false;
  std::string host;      // host or host:port, brackets kept
  std::string path;      // decoded
  std::string rawPath;   // the path as written, when it differs from the default escaping
  bool omitHost = false;  // "scheme:/path": no authority at all
  bool forceQuery = false;  // a "?" with nothing after it
  std::string rawQuery;
  std::string fragment;  // decoded

  // The host without a port and without IPv6 brackets; the port digits.
  std::string Hostname() const;
  std::string Port() const;
  // The user information in its escaped form: user, and ":" and password
  // when one was given.
  std::string UserInfo() const;
  std::string EscapedPath() const;
  // The URL's text.
  std::string String() const;
};

Error* Parse(std::string_view raw, URL& out);

// Escaping by component.
enum class Part { Path, PathSegment, Host, Zone, UserPassword, QueryComponent, Fragment };
std::string Escape(std::string_view s, Part part);
// Undoes Escape; the error names the bad escape (`invalid URL escape "%zz"`)
// or a host character (`invalid character " " in host name`).
Error* Unescape(std::string_view s, Part part, std::string& out);

}  // namespace qk::url
