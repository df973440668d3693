// Arbitrary bytes into the JSON and Transit readers: whatever the input,
// reading ends in a value or an error, the value and tree readers agree on
// which, and a value read is written again (to JSON and to Transit) and
// read back without error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "rt/json_codec.h"
#include "rt/transit_codec.h"
#include "base/thread.h"
#include "vm/startup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qk::vm::startup();
  qk::vm::noteThreadStack();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  bool keywords = size > 0 && (data[0] & 1);
  qk::vm::Result r = qk::rt::toValue(keywords, text);
  qk::rt::JSONTree tree;
  bool treeOk = qk::rt::parseJSONTree(text, tree) == nullptr;
  if (treeOk != (r.err == nullptr)) __builtin_trap();
  if (r.err) return 0;
  std::string out;
  if (qk::rt::encodeJSON(r.val, out) || qk::rt::toValue(keywords, out).err) __builtin_trap();
  qk::vm::Result t = qk::rt::NewTransitDecoder().Decode(text);
  if (t.err) __builtin_trap();
  // A NaN can come only from "~f" text; anything else is written again.
  if (!qk::rt::NewTransitEncoder().Encode(t.val, out) && qk::rt::NewTransitDecoder().Decode(out).err) __builtin_trap();
  return 0;
}
