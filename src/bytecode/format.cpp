/*
 * Encodes and decodes the primitive fields of the module format. Writer gathers small fields in
 * its buffer and passes them to the sink when the next field would not fit, so the caller must
 * call Flush at the end or the last bytes stay behind. Reader moves one position through bytes in
 * memory, with fixed-width reads going through fixed and littleEndian. The two halves mirror each
 * other: a change to one encoding needs the same change in its counterpart.
 */
#include "bytecode/format.h"

#include <bit>
#include <cstring>

namespace qk::bytecode {

bool isKnownTagID(uint8_t id) {
  // Expects the bare ID: a tag byte with version bits still set, such as 0x45, is reported
  // unknown.
  return id <= TagIDInstant || id == TagIDFunc || id == TagIDVarRef || (id >= TagIDEmptyList && id <= TagIDSet) ||
         (id >= TagIDRecordType && id <= TagIDAtom);
}

Error* errEOF() {
  static Error* e = errors::New("EOF");
  return e;
}

Error* errUnexpectedEOF() {
  static Error* e = errors::New("unexpected EOF");
  return e;
}

// ---- Writer ----

Error* Writer::room(size_t n) {
  if (err_) return err_;
  if (n_ + n > sizeof buf_) return Flush();
  return nullptr;
}

Error* Writer::Flush() {
  if (err_) return err_;
  if (n_ == 0) return nullptr;
  // Storing the result makes a failure permanent, since room and Flush test err_ first.
  err_ = sink_.Write(std::string_view(buf_, n_));
  n_ = 0;
  return err_;
}

Error* Writer::WriteByte(uint8_t b) {
  if (Error* e = room(1)) return e;
  buf_[n_++] = static_cast<char>(b);
  return nullptr;
}

Error* Writer::WriteBytes(std::string_view bytes) {
  if (Error* e = room(bytes.size())) return e;
  // Oversized runs bypass the buffer. room has already flushed the earlier bytes, so the sink
  // still receives everything in order.
  if (bytes.size() > sizeof buf_) {
    err_ = sink_.Write(bytes);
    return err_;
  }
  std::memcpy(buf_ + n_, bytes.data(), bytes.size());
  n_ += bytes.size();
  return nullptr;
}

Error* Writer::WriteVarint(uint64_t v) {
  // Ten is the longest case, 64 bits at 7 per byte. Reserving it once lets the loop store without
  // further checks.
  if (Error* e = room(10)) return e;
  // Low groups go first, with the high bit set on all but the last byte: 300 becomes AC 02.
  while (v >= 0x80) {
    buf_[n_++] = static_cast<char>(static_cast<uint8_t>(v) | 0x80);
    v >>= 7;
  }
  buf_[n_++] = static_cast<char>(v);
  return nullptr;
}

// Zigzag keeps small negatives short: -3 maps to 5 and takes one byte, where its plain 64-bit
// pattern would take ten.
Error* Writer::WriteSvarint(int64_t v) { return WriteVarint(zigzag(v)); }

Error* Writer::WriteUint16(uint16_t v) {
  if (Error* e = room(2)) return e;
  buf_[n_++] = static_cast<char>(v);
  buf_[n_++] = static_cast<char>(v >> 8);
  return nullptr;
}

Error* Writer::WriteUint32(uint32_t v) {
  if (Error* e = room(4)) return e;
  for (int i = 0; i < 4; i++) buf_[n_++] = static_cast<char>(v >> (8 * i));
  return nullptr;
}

Error* Writer::WriteInt32(int32_t v) { return WriteUint32(static_cast<uint32_t>(v)); }

Error* Writer::WriteFloat64(double d) {
  if (Error* e = room(8)) return e;
  // The bit pattern is stored, so the sign of -0.0 survives the round trip.
  uint64_t bits = std::bit_cast<uint64_t>(d);
  for (int i = 0; i < 8; i++) buf_[n_++] = static_cast<char>(bits >> (8 * i));
  return nullptr;
}

// ---- Reader ----

namespace {

// The little-endian number in n bytes.
uint64_t littleEndian(const char* p, int n) {
  uint64_t v = 0;
  // The inner cast to uint8_t prevents sign extension, which would fill the higher bytes with ones
  // for any byte from 0x80 up.
  for (int i = 0; i < n; i++) v |= static_cast<uint64_t>(static_cast<uint8_t>(p[i])) << (8 * i);
  return v;
}

}  // namespace

Error* Reader::fixed(size_t n, const char*& p) {
  size_t left = data_.size() - pos_;
  if (left < n) {
    // A failed read uses up the rest of the input, so a later fixed-width read reports EOF.
    pos_ = data_.size();
    return left == 0 ? errEOF() : errUnexpectedEOF();
  }
  p = data_.data() + pos_;
  pos_ += n;
  return nullptr;
}

Error* Reader::ReadBytes(uint64_t n, std::string_view& out) {
  // A zero-length field succeeds even at the end of the input.
  if (n == 0) {
    out = data_.substr(pos_, 0);
    return nullptr;
  }
  // Compared as 64-bit numbers before the narrowing to size_t, so a huge length from the file is
  // rejected rather than truncated.
  if (n > remaining()) {
    bool none = remaining() == 0;
    pos_ = data_.size();
    return none ? errEOF() : errUnexpectedEOF();
  }
  const char* p = nullptr;
  if (Error* e = fixed(static_cast<size_t>(n), p)) return e;
  out = std::string_view(p, static_cast<size_t>(n));
  return nullptr;
}

Error* Reader::readVarintLong(uint64_t& out) {
  static Error* tooLong = errors::New("varint exceeds 10 bytes");
  uint64_t v = 0;
  for (int k = 0; k < 10; k++) {
    if (pos_ >= data_.size()) return errEOF();
    uint8_t b = static_cast<uint8_t>(data_[pos_++]);
    // The shift is at most 63; bits beyond the 64th fall off the top.
    v |= static_cast<uint64_t>(b & 0x7f) << (7 * k);
    // A clear high bit ends the number: AC 02 gives 44 + (2 << 7) = 300.
    if (!(b & 0x80)) {
      out = v;
      return nullptr;
    }
  }
  return tooLong;
}

// The bounds-checked counterpart of TakeShortVarint for the last three bytes or fewer. The
// position moves only once a final byte is found, so on false the caller can read the same bytes
// another way.
bool Reader::takeShortVarintNearEnd(uint64_t& out) {
  uint64_t v = 0;
  for (size_t k = 0; k < 4 && pos_ + k < data_.size(); k++) {
    uint8_t b = static_cast<uint8_t>(data_[pos_ + k]);
    v |= static_cast<uint64_t>(b & 0x7f) << (7 * k);
    if (!(b & 0x80)) {
      pos_ += k + 1;
      out = v;
      return true;
    }
  }
  return false;
}

Error* Reader::ReadSvarint(int64_t& out) {
  uint64_t u = 0;
  if (Error* e = ReadVarint(u)) return e;
  out = unzigzag(u);
  return nullptr;
}

Error* Reader::ReadUint16(uint16_t& out) {
  const char* p = nullptr;
  if (Error* e = fixed(2, p)) return e;
  out = static_cast<uint16_t>(littleEndian(p, 2));
  return nullptr;
}

Error* Reader::ReadUint32(uint32_t& out) {
  const char* p = nullptr;
  if (Error* e = fixed(4, p)) return e;
  out = static_cast<uint32_t>(littleEndian(p, 4));
  return nullptr;
}

Error* Reader::ReadInt32(int32_t& out) {
  uint32_t u = 0;
  if (Error* e = ReadUint32(u)) return e;
  out = static_cast<int32_t>(u);
  return nullptr;
}

Error* Reader::ReadFloat64(double& out) {
  const char* p = nullptr;
  if (Error* e = fixed(8, p)) return e;
  out = std::bit_cast<double>(littleEndian(p, 8));
  return nullptr;
}

}  // namespace qk::bytecode
