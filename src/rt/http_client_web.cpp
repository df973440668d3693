// The HTTP client in the WebAssembly build: a page's program has no sockets
// of its own (and a synchronous browser request would stall the page), so
// every request fails with an error saying so.
#include "base/error.h"
#include "rt/http_client.h"

namespace qk::rt {

namespace {
Error* unavailable(const HTTPClientRequest& req) {
  return errors::New(req.method + " " + req.url + ": HTTP requests are not available in the web build");
}
}  // namespace

Error* DoHTTP(const HTTPClientRequest& req, HTTPClientResponse&) { return unavailable(req); }

Error* StartHTTP(const HTTPClientRequest& req, HTTPClientResponse&, ByteStream*& body) {
  body = nullptr;
  return unavailable(req);
}

}  // namespace qk::rt
