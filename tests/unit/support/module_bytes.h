// Hand-assembled module bytes for the format tests, built without the
// writer so that the tests check it against an independent spelling.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bytecode/module.h"
#include "bytecode/reader.h"
#include "vm/engine/opcodes.h"

namespace qk::bytecode::testing {

inline std::string bytes(std::initializer_list<int> bs) {
  std::string out;
  for (int b : bs) out += static_cast<char>(b);
  return out;
}

inline std::string uleb(uint64_t v) {
  std::string out;
  do {
    uint8_t b = v & 0x7f;
    v >>= 7;
    if (v) b |= 0x80;
    out += static_cast<char>(b);
  } while (v);
  return out;
}

inline std::string le32(uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; i++) out += static_cast<char>(v >> (8 * i));
  return out;
}

inline std::string header(uint16_t version = 2, uint16_t flags = 0) {
  return std::string("QKB\x01", 4) + bytes({version & 0xff, version >> 8, flags & 0xff, flags >> 8});
}

inline std::string stringTable(const std::vector<std::string>& strings) {
  std::string out = uleb(strings.size());
  for (const std::string& s : strings) out += uleb(s.size()) + s;
  return out;
}

// One chunk without a source map.
inline std::string chunk(int maxStack, const std::vector<int32_t>& words) {
  std::string out = uleb(static_cast<uint64_t>(maxStack)) + uleb(words.size());
  for (int32_t w : words) out += le32(static_cast<uint32_t>(w));
  return out + uleb(0);
}

// The chunk that returns constant k.
inline std::string returnConst(int k = 0) {
  return chunk(1, {vm::MakeInstr(vm::OP_LOAD_CONST), k, vm::MakeInstr(vm::OP_RETURN, 1)});
}

// A version 2 module without flags: strings, chunks (their bytes, already
// counted), constants (their bytes, already counted), then the tail (the
// namespace table, or nothing).
inline std::string module(const std::vector<std::string>& strings, int nChunks, const std::string& chunkBytes,
                          int nConsts, const std::string& constBytes, const std::string& tail = std::string(1, '\0'),
                          const std::string& head = header()) {
  return head + stringTable(strings) + uleb(static_cast<uint64_t>(nChunks)) + chunkBytes +
         uleb(static_cast<uint64_t>(nConsts)) + constBytes + tail;
}

// The module of one constant returned by chunk 0.
inline std::string oneConst(const std::vector<std::string>& strings, const std::string& constBytes,
                            const std::string& extraChunks = "", int nExtra = 0) {
  return module(strings, 1 + nExtra, returnConst() + extraChunks, 1, constBytes);
}

// The decoding's error text, or "ok".
inline std::string decodeError(const std::string& file, const VarResolver& resolve = nullptr) {
  DecodeResult r = DecodeToExecUnit(file, resolve);
  return r.err ? r.err->Text() : "ok";
}

}  // namespace qk::bytecode::testing
