#include "rt/transit_codec.h"

#include <charconv>
#include <cmath>

#include "base/encoding.h"
#include "base/fmt.h"
#include "base/utf8.h"
#include "rt/seq_walk.h"
#include "vm/data/coll/array_vector.h"
#include "vm/data/coll/list.h"
#include "vm/data/coll/map_entry.h"
#include "vm/data/coll/persistent_map.h"
#include "vm/data/coll/persistent_set.h"
#include "vm/data/num/bigint.h"
#include "vm/data/string.h"

namespace qk::rt {

using vm::Kind;
using vm::Result;
using vm::Value;

// ---- The cache ----

std::string encodeKey(int idx) {
  std::string code = "^";
  if (idx >= cacheDigits) code += static_cast<char>(cacheBase + idx / cacheDigits);
  code += static_cast<char>(cacheBase + idx % cacheDigits);
  return code;
}

bool isCacheRef(std::string_view s) { return !s.empty() && s[0] == '^' && s != "^ "; }

// The length that decides is counted in UTF-16 code units, as the format's
// other implementations count it: a code point beyond U+FFFF counts two, a
// byte that is no UTF-8 one (it travels as U+FFFD). A text never has more
// units than bytes.
bool isCacheable(std::string_view s, bool asMapKey) {
  if (s.size() < minCacheableLen) return false;
  if (!asMapKey && !(s[0] == '~' && (s[1] == '#' || s[1] == '$' || s[1] == ':'))) return false;
  size_t units = 0;
  for (size_t i = 0; i < s.size() && units < minCacheableLen;) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      units++;
      i++;
      continue;
    }
    int32_t r;
    i += static_cast<size_t>(vm::decodeRune(s.substr(i), r));
    units += r >= 0x10000 ? 2 : 1;
  }
  return units >= minCacheableLen;
}

namespace {

// The index a code stands for, or -1 when the text is no code's canonical
// form (one digit below 44, else two with a leading digit other than "0").
int codeIndex(std::string_view s) {
  auto digit = [](char c) { return c >= cacheBase && c < cacheBase + cacheDigits ? c - cacheBase : -1; };
  if (s.size() == 2) return digit(s[1]);
  if (s.size() == 3) {
    int hi = digit(s[1]), lo = digit(s[2]);
    return hi > 0 && lo >= 0 ? hi * cacheDigits + lo : -1;
  }
  return -1;
}

}  // namespace

std::string_view transitCache::write(std::string_view s, bool asMapKey) {
  if (!valToKey.empty()) {
    auto it = valToKey.find(std::string(s));
    if (it != valToKey.end()) {
      code_ = encodeKey(it->second);
      return code_;
    }
  }
  if (isCacheable(s, asMapKey)) {
    if (idx == cacheSize) {
      valToKey.clear();
      idx = 0;
    }
    valToKey.emplace(std::string(s), idx++);
  }
  return s;
}

std::string_view transitCache::read(std::string_view s, bool asMapKey) {
  if (isCacheRef(s)) {
    int i = codeIndex(s);
    if (i >= 0 && i < idx) {
      code_ = keyToVal[i];
      return code_;
    }
    return s;
  }
  if (isCacheable(s, asMapKey)) add(s);
  return s;
}

void transitCache::add(std::string_view s) {
  if (idx == cacheSize) {
    keyToVal.clear();
    idx = 0;
  }
  keyToVal.emplace_back(s);
  idx++;
}

// ---- Writing ----

namespace {

constexpr int64_t kTwo53 = int64_t{1} << 53;

Error* tooDeep() { return vm::Errorf("transit: nesting deeper than %d levels", kJSONMaxDepth); }
Error* tooLong() { return vm::Errorf("transit: output larger than 1 GiB (an endless sequence?)"); }

class Writer {
 public:
  Writer(JSONWriter& w, transitCache& cache) : w_(w), cache_(cache) {}

  // encodeValue. In key position (asKey) every value written as a string
  // goes through the cache as a map key, as the reader takes every string
  // key: keywords and strings, and as much the "~i" of a big Int, a BigInt
  // or a printed form.
  Error* value(Value v, int depth, bool asKey = false) {
    switch (v.kind()) {
      case Kind::Nil: w_.null(); return nullptr;
      case Kind::Boolean: w_.boolean(v.isTrue()); return nullptr;
      case Kind::Int: {
        int64_t i = v.asInt();
        if (i >= -kTwo53 && i <= kTwo53) {
          w_.integer(i);
        } else {
          // Beyond what a double holds exactly: as the published format
          // writes such integers, so that no reader loses digits.
          scratch_ = "~i" + std::to_string(i);
          text(scratch_, asKey);
        }
        return nullptr;
      }
      case Kind::Float:
      case Kind::Float32: w_.number(v.asFloat()); return nullptr;
      case Kind::String: escaped(v.as<vm::String>()->view()); text(scratch_, asKey); return nullptr;
      case Kind::Keyword: prefixed("~:", v.as<vm::Keyword>()->view(), asKey); return nullptr;
      case Kind::Symbol: prefixed("~$", v.as<vm::Symbol>()->view(), asKey); return nullptr;
      case Kind::BigInt: {
        // Beyond 64 bits "~i" would be read modulo 2^64 by the format's other
        // readers: such an integer goes as the arbitrary-precision "~n".
        int64_t fits;
        scratch_ = vm::mpzToInt64(v.as<vm::BigInt>()->Val(), fits) ? "~i" : "~n";
        vm::appendMpz(scratch_, v.as<vm::BigInt>()->Val());
        text(scratch_, asKey);
        return nullptr;
      }
      case Kind::ArrayVector:
      case Kind::PersistentVector:
      case Kind::MapEntry: return array(v, depth);
      case Kind::PersistentMap:
      case Kind::HostMap:
      case Kind::Record: return map(v.asObject(), depth);
      case Kind::PersistentSet:
      case Kind::HostSet:
      case Kind::SetWithMeta: return tagged("~#set", v, depth);
      default: break;
    }
    if (v.has(vm::CAP_SEQ) || v.has(vm::CAP_SEQUABLE)) return tagged("~#list", v, depth);
    scratch_ = v.String();
    text(scratch_, asKey);
    return nullptr;
  }

  // ["~#list", [values...]] of an argument list.
  Error* list(vm::Args values) {
    w_.out += '[';
    tag("~#list");
    w_.out += ",[";
    for (size_t i = 0; i < values.size(); i++) {
      if (i) w_.out += ',';
      if (Error* e = value(values[i], 2)) return e;
    }
    w_.out += "]]";
    return nullptr;
  }

 private:
  static vm::Object* seqOf(Value v) { return v.has(vm::CAP_SEQUABLE) ? v->Seq() : v.asObject(); }

  // A string's text with "~" in front when it begins with "~" or "^", in
  // scratch_.
  void escaped(std::string_view s) {
    scratch_.clear();
    if (!s.empty() && (s[0] == '~' || s[0] == '^')) scratch_ += '~';
    scratch_ += s;
  }

  void prefixed(std::string_view prefix, std::string_view name, bool asKey) {
    scratch_.assign(prefix);
    scratch_ += name;
    w_.string(cache_.write(scratch_, asKey));
  }

  // A string form other than a keyword's or symbol's: cached only as a key.
  void text(std::string_view s, bool asKey) { w_.string(asKey ? cache_.write(s, true) : s); }

  void tag(std::string_view t) { w_.string(cache_.write(t, false)); }

  // encodeKeyValue
  Error* key(Value k, int depth) { return value(k, depth, true); }

  // The elements of v's sequence, each by value(), after an opening bracket
  // already written; closes the array.
  Error* elements(vm::Object* s, int depth) {
    bool first = true;
    Error* err = nullptr;
    forEachInSeq(s, [&](Value x) {
      if (!first) w_.out += ',';
      first = false;
      if ((err = value(x, depth + 1))) return false;
      if (w_.tooLong()) {
        err = tooLong();
        return false;
      }
      return true;
    });
    if (err) return err;
    w_.out += ']';
    return nullptr;
  }

  // encodeSeqAsArray
  Error* array(Value v, int depth) {
    if (depth >= kJSONMaxDepth) return tooDeep();
    w_.out += '[';
    if (v.is<vm::ArrayVector>()) {
      auto* av = v.as<vm::ArrayVector>();
      for (int64_t i = 0; i < av->n; i++) {
        if (i) w_.out += ',';
        if (Error* e = value(av->arr[i], depth + 1)) return e;
      }
      w_.out += ']';
      return nullptr;
    }
    return elements(seqOf(v), depth);
  }

  Error* tagged(std::string_view t, Value v, int depth) {
    if (depth + 1 >= kJSONMaxDepth) return tooDeep();
    w_.out += '[';
    tag(t);
    w_.out += ",[";
    if (Error* e = elements(seqOf(v), depth + 1)) return e;
    w_.out += ']';
    return nullptr;
  }

  Error* entry(Value k, Value v, int depth) {
    w_.out += ',';
    if (Error* e = key(k, depth + 1)) return e;
    w_.out += ',';
    if (Error* e = value(v, depth + 1)) return e;
    return w_.tooLong() ? tooLong() : nullptr;
  }

  // encodeMap: ["^ ", key, value ...] in the order of the map's sequence; an
  // entry that gives no sequence is skipped.
  Error* map(vm::Object* m, int depth) {
    if (depth >= kJSONMaxDepth) return tooDeep();
    w_.out += "[\"^ \"";
    Error* err = nullptr;
    if (m->kind() == Kind::PersistentMap) {
      static_cast<vm::PersistentMap*>(m)->forEachEntry([&](Value k, Value v) {
        if (!err) err = entry(k, v, depth);
      });
    } else {
      forEachInSeq(m->Seq(), [&](Value e) {
        Value k, v;
        if (!entryParts(e, k, v)) return true;
        err = entry(k, v, depth);
        return err == nullptr;
      });
    }
    if (err) return err;
    w_.out += ']';
    return nullptr;
  }

  JSONWriter& w_;
  transitCache& cache_;
  std::string scratch_;
};

}  // namespace

Error* TransitEncoder::Encode(Value v, std::string& out) {
  return faultsAsErrors([&]() -> Error* {
    JSONWriter w;
    w.capped = true;
    Writer tw(w, cache);
    if (Error* e = tw.value(v, 0)) return e;
    if (w.tooLong()) return tooLong();
    if (w.failure) return vm::Errorf("transit: JSON marshal error: %w", w.failure);
    out = std::move(w.out);
    return nullptr;
  });
}

Error* TransitEncoder::EncodeList(vm::Args values, std::string& out) {
  return faultsAsErrors([&]() -> Error* {
    JSONWriter w;
    w.capped = true;
    Writer tw(w, cache);
    if (Error* e = tw.list(values)) return e;
    if (w.tooLong()) return tooLong();
    if (w.failure) return w.failure;
    out = std::move(w.out);
    return nullptr;
  });
}

// ---- Reading ----

namespace {

// An optional sign and at least one decimal digit, nothing else.
bool isDecimalInteger(std::string_view t) {
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
  if (t.empty()) return false;
  for (char c : t)
    if (c < '0' || c > '9') return false;
  return true;
}

// parseTransit: the value a string (after the cache) stands for.
Value parseTransit(std::string_view s) {
  if (s.size() < 2 || s[0] != '~') return vm::NewString(s);
  std::string_view rest = s.substr(2);
  switch (s[1]) {
    case '$': return vm::NewSymbol(rest);
    case ':': return vm::InternKeyword(rest);
    case 'b': {
      // Three characters are a boolean ("~bt" and "~b1" true); any other
      // "~b" string is binary data in base64, read as a String of its
      // bytes, or, when it is no base64, as the string it is.
      if (s.size() == 3) return Value::Bool(s[2] == 't' || s[2] == '1');
      std::string bytes;
      if (encoding::Base64Decode(rest, false, bytes)) return vm::NewString(s);
      return vm::NewString(bytes);
    }
    case 'n':
      // "~n" and digits is the format's arbitrary-precision integer; any
      // other "~n" string reads as nil.
      if (isDecimalInteger(rest)) return vm::NewBigIntFromString(rest[0] == '+' ? rest.substr(1) : rest);
      return vm::NIL;
    case '~':
    case '^':
    case '`': return vm::NewString(s.substr(1));  // escapes; the format writes "~`" too
    case 'f': {
      // The number at the start of the rest; what follows it is ignored.
      std::string_view t = rest;
      if (!t.empty() && t[0] == '+') {
        t.remove_prefix(1);
        if (!t.empty() && t[0] == '-') return vm::NewString(s);
      }
      double d;
      auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
      if (ec == std::errc() && p != t.data()) return Value::MakeFloat(d);
      return vm::NewString(s);
    }
    case 'i': {
      if (!isDecimalInteger(rest)) return vm::NewString(s);
      std::string_view num = rest[0] == '+' ? rest.substr(1) : rest;
      int64_t i;
      auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), i);
      if (ec == std::errc() && p == num.data() + num.size()) return vm::MakeInt(i);
      return vm::NewBigIntFromString(num);
    }
    default: return vm::NewString(s);
  }
}

class Reader {
 public:
  Reader(const JSONTree& t, transitCache& cache) : t_(t), cache_(cache) {}

  // decodeValue of the node at i.
  Value value(size_t i) {
    const JSONNode& n = t_.nodes[i];
    switch (n.type) {
      case JSONNode::Null: return vm::NIL;
      case JSONNode::False: return vm::FALSE_VALUE;
      case JSONNode::True: return vm::TRUE_VALUE;
      case JSONNode::Int: return vm::MakeInt(n.i);
      case JSONNode::Double: return numberValue(n.d);
      case JSONNode::BeyondInt: return Value::MakeFloat(n.d);
      case JSONNode::String: return parseTransit(cache_.read(t_.str(n), false));
      case JSONNode::Array: return array(i);
      case JSONNode::Object: return object(i);
    }
    return vm::NIL;
  }

 private:
  size_t next(size_t i) const { return t_.nodes[i].next; }

  // The elements from child c to the end of the container at i, each by
  // value(), pushed on the value stack.
  void pushValues(size_t c, size_t end) {
    for (; c < end; c = next(c)) vals_.push_back(value(c));
  }

  Value popVector(size_t base) {
    Value v = vm::NewArrayVector(vm::Args(vals_.data() + base, vals_.size() - base));
    vals_.resize(base);
    return v;
  }

  // A map of the pairs pushed since base (a key without a value dropped).
  Value popMap(size_t base) {
    vm::MapBuilder b;
    for (size_t j = base; j + 1 < vals_.size(); j += 2) b.assoc(vals_[j], vals_[j + 1]);
    vals_.resize(base);
    return b.finish();
  }

  // decodeArray
  Value array(size_t i) {
    const JSONNode& n = t_.nodes[i];
    size_t end = n.next, c = i + 1, base = vals_.size();
    if (n.count == 0) return vm::NewArrayVector({});
    const JSONNode& first = t_.nodes[c];
    if (first.type != JSONNode::String) {
      pushValues(c, end);
      return popVector(base);
    }
    std::string_view head = cache_.read(t_.str(first), false);
    if (head == "^ ") return mapArray(next(c), end);
    if (n.count == 2 && head.size() >= 2 && head[0] == '~' && head[1] == '#')
      return tagged(std::string(head.substr(2)), next(c));
    vals_.push_back(parseTransit(head));
    pushValues(next(c), end);
    return popVector(base);
  }

  // decodeKeyValue
  Value key(size_t c) {
    const JSONNode& n = t_.nodes[c];
    if (n.type == JSONNode::String) return parseTransit(cache_.read(t_.str(n), true));
    return value(c);
  }

  // decodeMapArray: key, value, key, value ... from child c.
  Value mapArray(size_t c, size_t end) {
    size_t base = vals_.size();
    while (c < end && next(c) < end) {
      vals_.push_back(key(c));
      c = next(c);
      vals_.push_back(value(c));
      c = next(c);
    }
    return popMap(base);
  }

  // decodeTagged
  Value tagged(const std::string& tag, size_t payload) {
    const JSONNode& p = t_.nodes[payload];
    if (p.type == JSONNode::Array && (tag == "set" || tag == "list" || tag == "cmap")) {
      size_t base = vals_.size(), end = p.next, c = payload + 1;
      if (tag == "cmap") {
        while (c < end && next(c) < end) {
          vals_.push_back(value(c));
          c = next(c);
          vals_.push_back(value(c));
          c = next(c);
        }
        return popMap(base);
      }
      pushValues(c, end);
      vm::Args elems(vals_.data() + base, vals_.size() - base);
      Value v = tag == "set" ? Value(vm::NewPersistentSet(elems)) : Value(vm::NewListObj(elems));
      vals_.resize(base);
      return v;
    }
    return value(payload);
  }

  // decodeObject: the verbose form of a map. An object whose one member is
  // named by a tag ("~#set" ...) is the verbose form of that tagged value.
  Value object(size_t i) {
    size_t end = next(i), c = i + 1, base = vals_.size();
    if (t_.nodes[i].count == 2) {
      std::string_view name = cache_.read(t_.str(t_.nodes[c]), true);
      if (name.size() >= 2 && name[0] == '~' && name[1] == '#') return tagged(std::string(name.substr(2)), next(c));
      vals_.push_back(parseTransit(name));
      vals_.push_back(value(next(c)));
      return popMap(base);
    }
    while (c < end) {
      vals_.push_back(parseTransit(cache_.read(t_.str(t_.nodes[c]), true)));
      c = next(c);
      vals_.push_back(value(c));
      c = next(c);
    }
    return popMap(base);
  }

  const JSONTree& t_;
  transitCache& cache_;
  vm::GcVector<Value> vals_;
};

}  // namespace

Result TransitDecoder::Decode(std::string_view text) {
  JSONTree tree;
  if (Error* e = parseJSONTree(text, tree)) return vm::Errorf("transit: invalid JSON: %w", e);
  Value v;
  if (Error* e = faultsAsErrors([&]() -> Error* {
        Reader r(tree, cache);
        v = r.value(0);
        return nullptr;
      }))
    return e;
  return v;
}

}  // namespace qk::rt
