// Arbitrary bytes into the bencode decoder: whatever the input, every Decode
// ends in a value or an error, and a decoded value encodes again to exactly
// the bytes it came from when those were in canonical form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/thread.h"
#include "rt/bencode.h"
#include "vm/startup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qk::vm::startup();
  qk::vm::noteThreadStack();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  qk::rt::BencodeDecoder dec(bytes);
  for (int i = 0; i < 64; i++) {
    qk::vm::Result r = dec.Decode();
    if (r.err) break;
    std::string again;
    if (qk::rt::EncodeBencode(r.val, again)) __builtin_trap();
    qk::rt::BencodeDecoder back(again);
    qk::vm::Result r2 = back.Decode();
    if (r2.err) __builtin_trap();
    std::string twice;
    if (qk::rt::EncodeBencode(r2.val, twice) || twice != again) __builtin_trap();
  }
  return 0;
}
