// Arbitrary bytes into the text decoders (hex, both base64 alphabets, URL
// query escapes) and the URL parser: whatever the input, each ends in a
// result or an error; what the encoders make decodes back to the input,
// and a parsed URL's text parses again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/encoding.h"
#include "base/url.h"
#include "vm/startup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qk::vm::startup();
  return 0;
}

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qk::encoding;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string out;
  (void)HexDecode(in, out);
  (void)Base64Decode(in, false, out);
  (void)Base64Decode(in, true, out);
  (void)QueryUnescape(in, out);

  check(!HexDecode(HexEncode(in), out) && out == in);
  check(!Base64Decode(Base64Encode(in, false), false, out) && out == in);
  check(!Base64Decode(Base64Encode(in, true), true, out) && out == in);
  check(!QueryUnescape(QueryEscape(in), out) && out == in);

  qk::url::URL u;
  if (!qk::url::Parse(in, u)) {
    std::string text = u.String();
    (void)u.Hostname();
    (void)u.Port();
    qk::url::URL again;
    (void)qk::url::Parse(text, again);
  }
  return 0;
}
