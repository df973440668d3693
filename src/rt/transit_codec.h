// Transit over JSON, the non-verbose encoding: keywords ("~:"), symbols
// ("~$"), integers beyond a double's exact range ("~i", and "~n" beyond 64
// bits), escaped strings, sets and lists as tagged
// arrays, maps as ["^ ", key, value ...], and the cache that writes a
// repeated keyword, symbol, tag or map key of at least four UTF-16 code
// units (every string written in key position) as a short code ("^0" ... "^[[", 1936 of them, counted in base 44 from "0"). Writer
// and reader register strings in the same order, so their tables agree, also
// across the clearing when the 1937th string arrives.
//
// Reading is lenient: malformed Transit inside well-formed JSON reads as
// what it plainly is (an unknown tag gives its payload, an unknown escape or
// cache code the string itself). Each encoder and decoder serves one text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "rt/json_codec.h"
#include "vm/data/value.h"

namespace qk::rt {

inline constexpr int cacheDigits = 44;
inline constexpr int cacheBase = 48;
inline constexpr int cacheSize = cacheDigits * cacheDigits;
inline constexpr size_t minCacheableLen = 4;

// The code of a cache index: "^" and one or two digits.
std::string encodeKey(int idx);
// Whether s is a cache code (begins with "^" and is not the map marker).
bool isCacheRef(std::string_view s);
bool isCacheable(std::string_view s, bool asMapKey);

class transitCache {
 public:
  // Writing: the code when s is cached; else s is registered when cacheable
  // and s itself is what is written (the view is s).
  std::string_view write(std::string_view s, bool asMapKey);
  // Reading: the string a known code stands for; else s (registered when
  // cacheable). The view lasts until the next call.
  std::string_view read(std::string_view s, bool asMapKey);

 private:
  void add(std::string_view s);

  std::vector<std::string> keyToVal;                   // by index
  std::unordered_map<std::string, int> valToKey;       // writing side only
  int idx = 0;
  std::string code_;
};

class TransitEncoder {
 public:
  // The value as Transit JSON. A NaN or infinity fails with
  // "transit: JSON marshal error: ..."; a host fault on the way (a lazy
  // sequence failing) is returned as its error.
  Error* Encode(vm::Value v, std::string& out);
  // ["~#list", [values...]]: the pod client's argument lists; the writer's
  // failure is returned as it is.
  Error* EncodeList(vm::Args values, std::string& out);

 private:
  transitCache cache;
};

class TransitDecoder {
 public:
  // The value of a Transit JSON text; a syntax error is returned as
  // "transit: invalid JSON: ...".
  vm::Result Decode(std::string_view text);

 private:
  transitCache cache;
};

inline TransitEncoder NewTransitEncoder() { return TransitEncoder(); }
inline TransitDecoder NewTransitDecoder() { return TransitDecoder(); }

}  // namespace qk::rt
