// JSON text and language values: the strict reader ("read-json", the pod
// client's JSON payloads, the text under Transit) and the writer with its
// fixed form (compact, members sorted by their UTF-8 bytes, <, > and &
// escaped, doubles in the shortest form that reads back, padded with zeros
// to the integer from 2^53 to 1e21).
//
// Reading: null, booleans and strings give themselves, arrays give array
// vectors, objects give maps (a member name given twice keeps its last value).
// An integer literal that fits in an Int reads as exactly that Int, one
// beyond the Int range as a Float; any other number reads as a double, which
// gives an Int when it is integral and within the Int range, else a Float. Nesting is bounded by kJSONMaxDepth.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vm/data/value.h"

namespace qk::rt {

// The deepest nesting of arrays and objects that the reader and the writers
// accept; a deeper document or value is refused with an error.
inline constexpr int kJSONMaxDepth = 10000;
// The longest text the writers produce: past it writing fails, which is how
// an endless sequence given to a writer ends.
inline constexpr size_t kJSONMaxOutput = size_t{1} << 30;

// The value of the one JSON document in text (white space around it
// allowed); member names become keywords when keywords is set, else strings.
// A syntax error, or a number beyond the double range, is the reader's own
// error.
vm::Result toValue(bool keywords, std::string_view text);

// Our JSON printer: compact text in out. A double that JSON cannot hold (NaN,
// the infinities) is written as null and remembered as failure, so that the
// caller can finish converting (conversion errors come first) and then report
// it.
class JSONWriter {
 public:
  std::string out;
  Error* failure = nullptr;
  // Set by the writers of values: a string that would take the text past
  // kJSONMaxOutput is not written, and tooLong() says so from then on.
  bool capped = false;

  void null() { out += "null"; }
  void boolean(bool b) { out += b ? "true" : "false"; }
  void integer(int64_t i);
  void number(double d);
  // A string, escaped; text that is not valid UTF-8 has each bad byte
  // written as \ufffd.
  void string(std::string_view s);
  // Whether the text has passed kJSONMaxOutput; the writers ask after each
  // element of a sequence or map. The text's buffer grows only here and in
  // string(), in steps that stop at the cap: left to itself a string doubles
  // its buffer, and would hold (and copy into) twice the cap before the check
  // could see the text pass it.
  bool tooLong() {
    if (over_ || out.size() > kJSONMaxOutput) return true;
    if (out.size() >= kOwnGrowth && out.capacity() - out.size() < kSlack) roomFor(kSlack);
    return false;
  }

 private:
  // Below this the string grows by itself (its doubling is harmless there);
  // from it on the writer grows it.
  static constexpr size_t kOwnGrowth = size_t{1} << 20;
  // Room kept ahead of the text at each check: more than the punctuation and
  // scalars written between two checks.
  static constexpr size_t kSlack = size_t{1} << 16;
  void roomFor(size_t n);
  bool over_ = false;
};

// The writing conversion: v as JSON into w (maps to objects of sorted
// members, vectors and other sequences to arrays, keywords to their text,
// anything else its printed form). The error is a conversion error ("invalid
// map entry", "invalid VM value", a nesting or size bound); w.failure holds a
// writer failure, if any.
Error* fromValue(vm::Value v, JSONWriter& w);

// The whole writing step: the conversion, then the writer's failure if there
// was one. A host fault raised on the way (a lazy sequence failing) is
// returned as its error.
Error* encodeJSON(vm::Value v, std::string& out);
// The values as one JSON array, each by fromValue (the pod client's argument
// lists).
Error* encodeJSONArray(vm::Args values, std::string& out);

// Generic JSON data, for the layers that interpret a document before making
// values of it (Transit): the nodes in document order, each container
// followed by its elements (an object's as name, value, name, value ...).
struct JSONNode {
  // BeyondInt: an integer literal beyond the Int range, kept as the double
  // nearest it (a Float, where a Double that is integral gives an Int).
  enum Type : uint8_t { Null, False, True, Int, Double, BeyondInt, String, Array, Object };
  Type type;
  uint32_t count = 0;  // elements of an array, names and values of an object
  size_t next = 0;     // the index just past this node and its elements
  union {
    int64_t i;
    double d;
    struct {
      size_t off, len;  // in JSONTree::text
    } s;
  };
};

struct JSONTree {
  std::vector<JSONNode> nodes;
  std::string text;  // the bytes of every string, unescaped

  std::string_view str(const JSONNode& n) const { return {text.data() + n.s.off, n.s.len}; }
};

// Parses text (one document) into tree; the error is the reader's.
Error* parseJSONTree(std::string_view text, JSONTree& tree);

// The value rule for a number read as a double: an Int when integral and
// within the Int range, else a Float.
vm::Value numberValue(double d);

// The key and value of an entry of a map's sequence: a map entry's, else the
// first two elements of its sequence (nil where missing); false when the
// entry gives no sequence at all.
bool entryParts(vm::Value e, vm::Value& key, vm::Value& val);

// f() with a host fault raised inside it (a lazy sequence failing while it
// is walked) returned as its error.
template <class F>
Error* faultsAsErrors(F&& f) {
  try {
    return f();
  } catch (const vm::thrownPanic& p) {
    return p.err;
  }
}

}  // namespace qk::rt
