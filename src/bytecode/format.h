// The module file format (".qkb"): the header constants, the value tags and
// the two primitive codecs every section is written and read through.
//
// A file is five sections with nothing between them: header, string table,
// chunk section, constant section, namespace table. No section carries its
// own length, so a reader parses them in order. Fixed-width numbers are
// little-endian; counts and indices are unsigned LEB128 varints of a 64-bit
// number, a negative machine integer taking ten bytes by sign extension.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qk::bytecode {

// "QKB" and the byte 1.
inline constexpr char Magic[4] = {'Q', 'K', 'B', 0x01};
// The version writers write; readers take 1 and 2.
inline constexpr uint16_t FormatVersion = 2;

// Header flags.
inline constexpr uint16_t FlagConstsBase = 1;    // the constant section carries its base index
inline constexpr uint16_t FlagCapabilities = 2;  // (version 2) a 32-bit capability mask follows
// The capabilities a reader supports: none is defined.
inline constexpr uint32_t SupportedCapabilities = 0;

// A version 2 tag byte: the ID in the low six bits, the tag version above.
inline constexpr uint8_t tagIDMask = 0x3F;
inline constexpr uint8_t tagVersionMask = 0xC0;
inline constexpr int tagVersionShift = 6;
inline constexpr uint8_t TagVer0 = 0x00, TagVer1 = 0x40, TagVer2 = 0x80, TagVer3 = 0xC0;

// Tag IDs. Writers write tag version 0, so a written tag byte equals its ID.
enum TagID : uint8_t {
  TagIDNil = 0x00,
  TagIDTrue = 0x01,
  TagIDFalse = 0x02,
  TagIDInt = 0x03,
  TagIDFloat = 0x04,
  TagIDString = 0x05,
  TagIDKeyword = 0x06,
  TagIDSymbol = 0x07,
  TagIDChar = 0x08,
  TagIDBigInt = 0x09,
  TagIDVoid = 0x0A,
  TagIDUUID = 0x0B,
  TagIDInstant = 0x0C,
  TagIDFunc = 0x10,
  TagIDVarRef = 0x11,
  TagIDEmptyList = 0x20,
  TagIDList = 0x21,
  TagIDVector = 0x22,
  TagIDMap = 0x23,
  TagIDSet = 0x24,
  TagIDRecordType = 0x30,
  TagIDRecord = 0x31,
  TagIDRegex = 0x32,
  TagIDAtom = 0x33,
  TagIDReserved0 = 0x34,
  TagIDReserved11 = 0x3F,
};

// The tag bytes of version 0 (equal to the IDs).
inline constexpr uint8_t TagNil = TagIDNil, TagTrue = TagIDTrue, TagFalse = TagIDFalse, TagInt = TagIDInt,
                         TagFloat = TagIDFloat, TagString = TagIDString, TagKeyword = TagIDKeyword,
                         TagSymbol = TagIDSymbol, TagChar = TagIDChar, TagBigInt = TagIDBigInt,
                         TagVoid = TagIDVoid, TagUUID = TagIDUUID, TagInstant = TagIDInstant,
                         TagFunc = TagIDFunc, TagVarRef = TagIDVarRef, TagEmptyList = TagIDEmptyList,
                         TagList = TagIDList, TagVector = TagIDVector, TagMap = TagIDMap, TagSet = TagIDSet,
                         TagRecordType = TagIDRecordType, TagRecord = TagIDRecord, TagRegex = TagIDRegex,
                         TagAtom = TagIDAtom;

// The IDs that have a meaning: 0x00-0x0C, 0x10, 0x11, 0x20-0x24, 0x30-0x33.
bool isKnownTagID(uint8_t id);

// How deeply values may nest inside one constant, on writing and reading:
// deep enough for any literal, shallow enough for any thread's stack.
inline constexpr int kMaxValueDepth = 10000;

// The end-of-input errors: "EOF" when nothing of a field could be read,
// "unexpected EOF" when it was cut short.
Error* errEOF();
Error* errUnexpectedEOF();

// Where a Writer's bytes go. Write hands over a run of bytes; an error ends
// the write.
class ByteSink {
 public:
  virtual Error* Write(std::string_view bytes) = 0;

 protected:
  ~ByteSink() = default;
};

// A sink that appends to a string it does not own; never fails.
class StringSink final : public ByteSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  Error* Write(std::string_view bytes) override {
    out_.append(bytes);
    return nullptr;
  }

 private:
  std::string& out_;
};

// The primitive encodings over a sink, through one 4096-byte buffer. Each
// operation gives the sink's error or null; once the sink has failed, every
// later operation gives that error again and writes nothing.
class Writer {
 public:
  explicit Writer(ByteSink& sink) : sink_(sink) {}

  Error* WriteByte(uint8_t b);
  Error* WriteBytes(std::string_view bytes);
  Error* WriteVarint(uint64_t v);
  Error* WriteSvarint(int64_t v);
  Error* WriteUint16(uint16_t v);
  Error* WriteUint32(uint32_t v);
  Error* WriteInt32(int32_t v);
  Error* WriteFloat64(double d);
  // Hands the buffered bytes to the sink.
  Error* Flush();

 private:
  Error* room(size_t n);

  ByteSink& sink_;
  Error* err_ = nullptr;
  size_t n_ = 0;
  char buf_[4096];
};

// The primitive decodings over bytes held in memory. Reading never looks
// past the end: a field that runs into it fails with the end-of-input error.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  Error* ReadByte(uint8_t& out) {
    if (pos_ < data_.size()) [[likely]] {
      out = static_cast<uint8_t>(data_[pos_++]);
      return nullptr;
    }
    return errEOF();
  }
  // Exactly n bytes (a view into the input).
  Error* ReadBytes(uint64_t n, std::string_view& out);
  // At most ten bytes; "varint exceeds 10 bytes" past that. Most counts and
  // indices fit one byte, which is read here.
  Error* ReadVarint(uint64_t& out) {
    if (pos_ < data_.size()) [[likely]] {
      uint8_t b = static_cast<uint8_t>(data_[pos_]);
      if (!(b & 0x80)) {
        pos_++;
        out = b;
        return nullptr;
      }
    }
    return readVarintLong(out);
  }
  // A varint of at most four bytes (a value below 2^28), consumed when it
  // is one; otherwise false and nothing read.
  bool TakeShortVarint(uint64_t& out) {
    const auto* p = reinterpret_cast<const uint8_t*>(data_.data() + pos_);
    if (data_.size() - pos_ < 4) return takeShortVarintNearEnd(out);
    uint64_t v = p[0];
    if (v < 0x80) {
      pos_ += 1;
      out = v;
      return true;
    }
    v &= 0x7f;
    for (int k = 1; k < 4; k++) {
      v |= static_cast<uint64_t>(p[k] & 0x7f) << (7 * k);
      if (p[k] < 0x80) {
        pos_ += static_cast<size_t>(k) + 1;
        out = v;
        return true;
      }
    }
    return false;
  }
  Error* ReadSvarint(int64_t& out);
  Error* ReadUint16(uint16_t& out);
  Error* ReadInt32(int32_t& out);
  Error* ReadUint32(uint32_t& out);
  Error* ReadFloat64(double& out);

  // The bytes not yet read: what bounds every count before room is made.
  uint64_t remaining() const { return data_.size() - pos_; }
  uint64_t position() const { return pos_; }

 private:
  Error* fixed(size_t n, const char*& p);
  Error* readVarintLong(uint64_t& out);
  bool takeShortVarintNearEnd(uint64_t& out);

  std::string_view data_;
  size_t pos_ = 0;
};

// Zigzag: 0 -> 0, -1 -> 1, 1 -> 2, ...
constexpr uint64_t zigzag(int64_t n) {
  return (static_cast<uint64_t>(n) << 1) ^ static_cast<uint64_t>(n >> 63);
}
constexpr int64_t unzigzag(uint64_t u) { return static_cast<int64_t>((u >> 1) ^ (0 - (u & 1))); }

}  // namespace qk::bytecode
