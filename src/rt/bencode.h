// Bencode, the wire format of the nREPL server and of pods: language values
// to bytes and back.
//
// Bencode has four kinds: byte strings ("4:spam"), integers ("i42e"), lists
// ("l...e") and dictionaries ("d...e", byte-string keys in sorted byte
// order). Decoding gives Strings, Ints, vectors and maps with String keys,
// the keys in the order they came. Encoding takes texts (a String, or a
// keyword or symbol as its text without colon), Ints, maps with text keys
// (written sorted) and other sequential collections (written as lists).
//
// Input comes from peers, so decoding is bounded: a value (a whole message)
// longer than the decoder's limit (kBencodeMaxLength unless it is given
// another), a string whose length prefix alone passes it, or nesting deeper
// than kBencodeMaxDepth, is an error before anything is allocated for the
// bytes past the limit, and a string's bytes are stored only as they arrive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vm/data/value.h"

namespace qk::rt {

inline constexpr int64_t kBencodeMaxLength = int64_t{64} << 20;  // bytes of one value
inline constexpr int kBencodeMaxDepth = 64;                      // lists and dictionaries inside one another

// Appends the encoding of v to out. A value that has no encoding (nil,
// booleans, floats, a map key that is not a text, two keys of the same text,
// nesting beyond kBencodeMaxDepth) is an error, and out is left as it was.
[[nodiscard]] Error* EncodeBencode(vm::Value v, std::string& out);

// A decoded value as text, the way a field of a message is read: a String
// as itself, an Int in decimal, a list as its elements' texts between "["
// and "]" separated by blanks, a dictionary as "map[" and its entries (key,
// ":", value's text) separated by blanks in key order, then "]"; the absent
// value as the empty text; anything else in its printed form.
std::string BencodeText(vm::Value v);

// Reads one value after another from a file descriptor (through a 4096-byte
// buffer) or from bytes in memory. Belongs to one thread at a time.
class BencodeDecoder {
 public:
  explicit BencodeDecoder(int fd, int64_t limit = kBencodeMaxLength) : fd_(fd), limit_(limit) {}
  explicit BencodeDecoder(std::string_view bytes) : fd_(-1), mem_(bytes) {}
  BencodeDecoder(const BencodeDecoder&) = delete;
  BencodeDecoder& operator=(const BencodeDecoder&) = delete;

  // The next value. The end of the input before a value starts gives the
  // error "EOF", within one "unexpected EOF"; broken input, a limit passed or
  // a failed read give their own errors. After an error the decoder's
  // position is unspecified: stop reading.
  [[nodiscard]] vm::Result Decode();
  // Whether the last error was a value or string past the limit.
  bool LimitPassed() const { return limitPassed_; }
  // Whether the last error was the input's end (before or within a value).
  bool Ended() const { return ended_; }
  int64_t Limit() const { return limit_; }

 private:
  vm::Result value(int depth);
  vm::Result text();
  vm::Result integer();
  // The next byte without taking it; -1 at the end of the input (readErrno_
  // set when a read failed).
  int peek();
  int take();
  bool refill();
  // At the end of the input: "unexpected EOF", or the read's failure.
  Error* cutShort();

  // The error of a limit passed: a string's claimed length, else the value.
  Error* tooLong(bool string);

  int fd_;
  int64_t limit_ = kBencodeMaxLength;
  int64_t used_ = 0;  // bytes of the value being decoded
  bool limitPassed_ = false;
  bool ended_ = false;
  std::string_view mem_;  // fd_ < 0: the bytes not yet taken
  char buf_[4096];
  size_t pos_ = 0, len_ = 0;
  int readErrno_ = 0;
};

}  // namespace qk::rt
