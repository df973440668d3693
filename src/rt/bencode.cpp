/*
 * Writes language values as bencode, renders them as plain text, and decodes bencode from a
 * descriptor or from memory. Encoding recurses through encode into one shared string, and
 * EncodeBencode undoes the partial output on failure. Decoding is a recursive descent: value looks
 * at the next byte and picks text, integer or a container loop. These read through peek and take,
 * which call refill when the buffer is used up, and used_ counts the bytes of the current value
 * against limit_. Decode must be called to start each value, because it resets that count.
 */
#include "rt/bencode.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "base/syserror.h"
#include "base/fmt.h"
#include "rt/builtin_util.h"
#include "rt/seq_coerce.h"
#include "vm/data/coll/map_entry.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/coll/persistent_vector.h"
#include "vm/data/hash.h"
#include "vm/engine/error_recovery.h"

namespace qk::rt {

// ---- Encoding ----

namespace {

// The text a key or a text value is written as, or false when v is none.
bool textOf(Value v, std::string_view& out) {
  // A string, a keyword and a symbol of the same text become indistinguishable here, which is how
  // two different map keys can collide in encode.
  if (v.is<vm::String>()) out = v.as<vm::String>()->view();
  else if (v.is<vm::Keyword>()) out = v.as<vm::Keyword>()->view();
  else if (v.is<vm::Symbol>()) out = v.as<vm::Symbol>()->view();
  else return false;
  return true;
}

void appendText(std::string_view s, std::string& out) {
  // The prefix counts bytes, not characters: a single character stored in two bytes is written
  // with length 2.
  out += std::to_string(s.size());
  out += ':';
  out += s;
}

// On an error, out may already hold part of the value; the outermost caller cuts it back.
Error* encode(Value v, std::string& out, int depth) {
  std::string_view text;
  if (v.isPresent() && textOf(v, text)) {
    appendText(text, out);
    return nullptr;
  }
  if (v.isInt()) {
    out += 'i';
    out += std::to_string(v.asInt());
    out += 'e';
    return nullptr;
  }
  bool isMap = v.isObj() && vm::isMapKind(v.kind());
  if (!isMap && !(v.isObj() && vm::isSequential(v)))
    return vm::Errorf("bencode: cannot encode %s", typeName(v.isPresent() ? v : vm::NIL));
  // Checked after the scalars, so depth counts containers alone: 64 nested lists pass, with an
  // integer in the innermost, and a 65th list fails.
  if (depth >= kBencodeMaxDepth) return vm::Errorf("bencode: nesting deeper than %d levels", kBencodeMaxDepth);
  if (!isMap) {
    out += 'l';
    for (vm::Object* s = forceSeq(toSeq(v)); !vm::SeqIsEmpty(s); s = s->Next())
      if (Error* e = encode(s->First(), out, depth + 1)) return e;
    out += 'e';
    return nullptr;
  }
  // Dictionary keys go out sorted by their bytes, each once.
  vm::GcVector<Value> entries;  // key, value, key, value...
  for (vm::Object* s = forceSeq(toSeq(v)); !vm::SeqIsEmpty(s); s = s->Next()) {
    vm::KV kv = vm::MapEntryKV(s->First());
    entries.push_back(kv.key);
    entries.push_back(kv.val);
  }
  std::vector<std::pair<std::string_view, size_t>> keys;
  keys.reserve(entries.size() / 2);
  for (size_t i = 0; i < entries.size(); i += 2) {
    Value key = entries[i];
    std::string_view k;
    if (!key.isPresent() || !textOf(key, k))
      return vm::Errorf("bencode: dictionary key must be a text, got %s", typeName(key.isPresent() ? key : vm::NIL));
    // The index leads back to the value at i + 1 after sorting. The view points into the key's own
    // text, so entries has to stay untouched until the loop below is done.
    keys.emplace_back(k, i);
  }
  std::sort(keys.begin(), keys.end());
  out += 'd';
  for (size_t i = 0; i < keys.size(); i++) {
    // Sorting has put equal texts side by side, so comparing neighbours finds every duplicate: a
    // map with both :a and "a" fails here.
    if (i > 0 && keys[i].first == keys[i - 1].first)
      return vm::Errorf("bencode: duplicate dictionary key %q", keys[i].first);
    appendText(keys[i].first, out);
    if (Error* e = encode(entries[keys[i].second + 1], out, depth + 1)) return e;
  }
  out += 'e';
  return nullptr;
}

}  // namespace

Error* EncodeBencode(Value v, std::string& out) {
  size_t mark = out.size();
  // Walking a lazy sequence may fail inside.
  vm::Result r = vm::guardHostFaults([&]() -> Result {
    if (Error* e = encode(v, out, 0)) return e;
    return vm::NIL;
  });
  // For a list of 1 and nil, "li1e" is already written when nil fails; this removes it and keeps
  // what the caller had in out before.
  if (r.err) out.resize(mark);
  return r.err;
}

std::string BencodeText(Value v) {
  if (v.isAbsent()) return "";
  if (v.is<vm::String>()) return std::string(v.as<vm::String>()->view());
  if (v.isInt()) return std::to_string(v.asInt());
  bool isMap = v.isObj() && vm::isMapKind(v.kind());
  if (!isMap && !(v.isObj() && vm::isSequential(v))) return v.String();
  std::string out;
  vm::Result r = vm::guardHostFaults([&]() -> Result {
    std::vector<std::pair<std::string, std::string>> parts;
    for (vm::Object* s = forceSeq(toSeq(v)); !vm::SeqIsEmpty(s); s = s->Next()) {
      if (!isMap) {
        parts.emplace_back(BencodeText(s->First()), "");
        continue;
      }
      vm::KV kv = vm::MapEntryKV(s->First());
      parts.emplace_back(BencodeText(kv.key), BencodeText(kv.val));
    }
    // Orders by the rendered key text. A map of "b" to 2 and "a" to the list 1, 2 becomes
    // "map[a:[1 2] b:2]".
    if (isMap) std::sort(parts.begin(), parts.end());
    out = isMap ? "map[" : "[";
    for (size_t i = 0; i < parts.size(); i++) {
      if (i > 0) out += ' ';
      out += parts[i].first;
      if (isMap) out += ':' + parts[i].second;
    }
    out += ']';
    return vm::NIL;
  });
  // If walking a lazy sequence fails, the partial text is dropped and the printed form of the
  // whole value is used.
  return r.err ? v.String() : out;
}

// ---- Decoding ----

bool BencodeDecoder::refill() {
  // Overwrites buf_ from its start, so it may be called only when pos_ has reached len_.
  if (fd_ < 0) {
    if (mem_.empty()) return false;
    // Bytes in memory are served in buffer-sized pieces too, so that both
    // sources take the same paths.
    len_ = std::min(mem_.size(), sizeof buf_);
    std::copy_n(mem_.data(), len_, buf_);
    mem_.remove_prefix(len_);
    pos_ = 0;
    return true;
  }
  for (;;) {
    ssize_t n = ::read(fd_, buf_, sizeof buf_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A plain end of input leaves readErrno_ at zero, which is how cutShort tells it from a
      // failed read.
      if (n < 0) readErrno_ = errno;
      return false;
    }
    pos_ = 0;
    len_ = static_cast<size_t>(n);
    return true;
  }
}

int BencodeDecoder::peek() {
  if (pos_ == len_ && !refill()) return -1;
  // The cast keeps byte 0xFF at 255; as a signed char it would be -1 and look like the end of
  // input.
  return static_cast<unsigned char>(buf_[pos_]);
}

int BencodeDecoder::take() {
  int c = peek();
  if (c >= 0) {
    pos_++;
    used_++;
  }
  return c;
}

Error* BencodeDecoder::tooLong(bool string) {
  limitPassed_ = true;
  return vm::Errorf("bencode: %s longer than the limit of %d bytes", std::string_view(string ? "string" : "message"),
                    limit_);
}

Error* BencodeDecoder::cutShort() {
  if (readErrno_) return errors::SyscallError("read", readErrno_);
  ended_ = true;
  return errors::New("unexpected EOF");
}

namespace {

Error* unexpected(int c) {
  return vm::Errorf("bencode: unexpected byte %q", std::string_view(std::string(1, static_cast<char>(c))));
}

}  // namespace

Result BencodeDecoder::Decode() {
  used_ = 0;
  limitPassed_ = ended_ = false;
  // Looking ahead before value starts separates a clean end between two messages from one that is
  // cut off. Bytes already buffered beyond the previous value are still there and are served
  // first.
  if (peek() < 0) {
    if (readErrno_) return cutShort();
    ended_ = true;
    return errors::New("EOF");
  }
  return value(0);
}

Result BencodeDecoder::text() {
  // The length: decimal digits, then ':'. n is held to the limit after each
  // digit, so it never overflows; the count of digits bounds leading zeros.
  int64_t n = 0;
  int digits = 0;
  for (;;) {
    int c = take();
    if (c < 0) return cutShort();
    if (c == ':') break;
    if (c < '0' || c > '9') return unexpected(c);
    n = n * 10 + (c - '0');
    if (++digits > 18 || n > limit_) return tooLong(true);
  }
  // used_ includes this string's prefix and everything before it in the message. With a limit of
  // 100 and 60 bytes used, a string of 41 is refused before any of it is read.
  if (n > limit_ - used_) return tooLong(false);
  std::string s;
  size_t left = static_cast<size_t>(n);
  while (left > 0) {
    if (peek() < 0) return cutShort();
    // Copies whatever the buffer holds in one go, so pos_ and used_ are advanced by hand here
    // instead of through take.
    size_t k = std::min(left, len_ - pos_);
    s.append(buf_ + pos_, k);
    pos_ += k;
    used_ += static_cast<int64_t>(k);
    left -= k;
  }
  return Value(vm::NewString(s));
}

Result BencodeDecoder::integer() {
  take();  // 'i'
  bool negative = peek() == '-';
  if (negative) take();
  // Accumulated as a negative number, whose range includes INT64_MIN.
  int64_t n = 0;
  int digits = 0;
  for (;;) {
    int c = take();
    if (c < 0) return cutShort();
    if (c == 'e') break;
    if (c < '0' || c > '9') return unexpected(c);
    int d = c - '0';
    // Tests n * 10 - d before computing it; the division rounds toward zero. With n at
    // -922337203685477580, a digit 8 passes and gives exactly INT64_MIN, while 9 is refused.
    if (n < (INT64_MIN + d) / 10) return errors::New("bencode: integer out of range");
    n = n * 10 - d;
    digits++;
  }
  // Reached by "ie" and "i-e".
  if (digits == 0) return errors::New("bencode: integer without digits");
  if (!negative) {
    // INT64_MIN has no positive counterpart, so negating it would overflow.
    if (n == INT64_MIN) return errors::New("bencode: integer out of range");
    n = -n;
  }
  return vm::MakeInt(n);
}

Result BencodeDecoder::value(int depth) {
  // The byte is only looked at, because text needs it as the first digit of the length and integer
  // takes its own 'i'.
  int c = peek();
  if (c < 0) return cutShort();
  if (c >= '0' && c <= '9') return text();
  if (c == 'i') return integer();
  if (c != 'l' && c != 'd') return unexpected(c);
  if (depth >= kBencodeMaxDepth) return vm::Errorf("bencode: nesting deeper than %d levels", kBencodeMaxDepth);
  take();
  bool dict = c == 'd';
  vm::GcVector<Value> items;
  for (;;) {
    // Strings are measured before they are read; the other items are short.
    if (used_ > limit_) return tooLong(false);
    int next = peek();
    if (next < 0) return cutShort();
    if (next == 'e') {
      take();
      break;
    }
    if (dict && (next < '0' || next > '9')) return errors::New("bencode: dictionary key is not a string");
    QK_TRY(item, dict ? text() : value(depth + 1));
    items.push_back(item);
    if (dict) {
      // A key without a value, as in "d1:ae", fails in this call: 'e' starts no value and is
      // reported as unexpected.
      QK_TRY(val, value(depth + 1));
      items.push_back(val);
    }
  }
  Args all(items.data(), items.size());
  // Each pass for a dictionary adds a key and its value, so items alternates between them and has
  // an even length.
  if (dict) return Value(vm::NewArrayMap(all));
  return Value(vm::NewPersistentVector(all));
}

}  // namespace qk::rt
