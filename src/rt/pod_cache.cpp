/*
 * Resolves a pod's name and version to the path of the executable to start. With no version the
 * search goes to PATH; otherwise the name and version are checked, joined into a directory under
 * the cache's repository, and the executable found there is tested for its mode and against an
 * optional digest. In the cached case each step hands back an Error or null to go on, and the
 * caller's path is set only after the last one. The digest is computed here too, by folding
 * 64-byte blocks into eight 32-bit words.
 */
#include "rt/pod_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/file_text.h"
#include "base/path.h"
#include "base/fmt.h"
#include "base/syserror.h"
#include "rt/child_process.h"
#include "rt/host_env.h"
#include "rt/runtime_hooks.h"
#include "vm/data/string.h"

namespace qk::rt {

namespace {

Error* podsCacheDir(std::string& dir) {
  if (std::string d = lookupEnv("BABASHKA_PODS_DIR").value_or(""); !d.empty()) {
    dir = d;
    return nullptr;
  }
  std::string home = lookupEnv("HOME").value_or("");
  if (home.empty()) return errors::New("$HOME is not defined");
  dir = home + "/.babashka/pods";
  return nullptr;
}

// stat follows symbolic links, so a link to a regular file passes; an execute bit for owner, group
// or others is enough.
bool isExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

bool plainFileName(std::string_view s) { return !s.empty() && s != "." && s != ".." && s.find('/') == s.npos; }

// Whether every "/"-separated part of the text is a plain file name: a name
// or version that is empty, absolute, or steps up with ".." would lead out
// of the cache.
bool plainParts(std::string_view s) {
  // Takes one part per turn: "org/tool" passes as "org" then "tool", while "a//b", "/a" and "a/"
  // each yield an empty part and fail.
  for (;;) {
    size_t slash = s.find('/');
    if (!plainFileName(s.substr(0, slash))) return false;
    if (slash == s.npos) return true;
    s.remove_prefix(slash + 1);
  }
}

// The executable's file name: the one the manifest names, else the pod's
// own name.
Error* executableName(std::string_view name, std::string_view version, const std::string& dir, std::string& file) {
  std::string manifest = dir + "/manifest.edn";
  std::string text;
  int err = 0;
  // A manifest that cannot be read, or a readEDN hook not yet set, falls through to the pod's own
  // name. Once the manifest is read there is no fallback: bad EDN, a missing key or a name with a
  // slash is an error.
  if (resolver::readFileText(manifest, text, err) == resolver::FileStep::None && readEDN) {
    vm::Result r = readEDN(text);
    vm::Value exe;
    if (!r.err && r.val.asObject() && r.val.has(vm::CAP_LOOKUP))
      exe = r.val->ValueAtOr(vm::InternKeyword("executable"), vm::Value());
    if (!exe.asObject() || !exe.is<vm::String>() || !plainFileName(exe.as<vm::String>()->view()))
      return vm::Errorf("pod %s@%s: %s names no executable", name, version, manifest);
    file = exe.as<vm::String>()->view();
    return nullptr;
  }
  // "org/tool" gives "tool"; a name without a slash is used whole.
  size_t slash = name.rfind('/');
  file = name.substr(slash == name.npos ? 0 : slash + 1);
  return nullptr;
}

// Checks the executable against "<path>.sha256" when that file exists.
Error* verifyChecksum(std::string_view name, std::string_view version, const std::string& path) {
  std::string sumFile = path + ".sha256";
  std::string sum;
  int err = 0;
  resolver::FileStep step = resolver::readFileText(sumFile, sum, err);
  // Only a digest file that does not exist skips the check; one that exists but cannot be opened
  // or read fails the pod.
  if (step == resolver::FileStep::Open && err == ENOENT) return nullptr;
  if (step == resolver::FileStep::Open) return errors::PathError("open", sumFile, err);
  if (step == resolver::FileStep::Read) return errors::PathError("read", sumFile, err);
  // The digest is the first word of the file, so text after it, such as a file name, is ignored. A
  // blank file leaves want empty, which fails the length test below.
  size_t b = sum.find_first_not_of(" \t\r\n");
  size_t e = b == sum.npos ? b : sum.find_first_of(" \t\r\n", b);
  std::string want = b == sum.npos ? "" : sum.substr(b, e == sum.npos ? e : e - b);
  // sha256Hex writes lower-case digits, so an upper-case digest is folded before the comparison.
  for (char& c : want)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  std::string bytes;
  step = resolver::readFileText(path, bytes, err);
  if (step != resolver::FileStep::None)
    return errors::PathError(step == resolver::FileStep::Open ? "open" : "read", path, err);
  if (want.size() != 64 || want != sha256Hex(bytes))
    return vm::Errorf("pod %s@%s: checksum mismatch for %s", name, version, path);
  return nullptr;
}

}  // namespace

Error* resolvePodBinary(std::string_view name, std::string_view version, std::string& path) {
  if (!version.empty()) return findCachedPod(name, version, path);
  if (lookPath(name, path)) return vm::Errorf("pod binary %q not found on PATH", name);
  return nullptr;
}

Error* findCachedPod(std::string_view name, std::string_view version, std::string& path) {
  if (!plainParts(name) || !plainParts(version))
    return vm::Errorf("pod %s@%s: a part of the name or version is empty, \".\" or \"..\"", name, version);
  std::string cache;
  if (Error* e = podsCacheDir(cache)) return e;
  std::string repo = resolver::cleanPath(cache + "/repository");
  std::string dir = resolver::cleanPath(repo + "/" + std::string(name) + "/" + std::string(version) + "/" +
                                        std::string(kHostOS) + "/" + std::string(kHostArch));
  // The slash is part of the comparison, so a sibling such as "repository2" does not count as
  // inside "repository".
  if (dir.compare(0, repo.size() + 1, repo + "/") != 0)
    return vm::Errorf("pod %s@%s: %s is outside the pod cache", name, version, dir);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || ::access(dir.c_str(), R_OK | X_OK) != 0)
    return vm::Errorf(
        "pod %s@%s not found in cache (%s) - install with: bb -e '(pods/load-pod (quote %s) \"%s\")'", name,
        version, dir, name, version);
  std::string file;
  if (Error* e = executableName(name, version, dir, file)) return e;
  std::string candidate = dir + "/" + file;
  if (!isExecutableFile(candidate)) return vm::Errorf("pod %s@%s: no executable in %s", name, version, dir);
  if (Error* e = verifyChecksum(name, version, candidate)) return e;
  path = candidate;
  return nullptr;
}

// ---- SHA-256 (FIPS 180-4) ----

namespace {

constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must be 1 to 31, since a shift by 32 would be undefined; the callers pass 2 to 25.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void compress(uint32_t h[8], const unsigned char* block) {
  uint32_t w[64];
  // Words are read big-endian, whatever the host's byte order. Widening each byte first keeps the
  // shift by 24 out of a signed int's sign bit.
  for (int i = 0; i < 16; i++)
    w[i] = uint32_t{block[4 * i]} << 24 | uint32_t{block[4 * i + 1]} << 16 | uint32_t{block[4 * i + 2]} << 8 |
           uint32_t{block[4 * i + 3]};
  for (int i = 16; i < 64; i++) {
    uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  // k is the eighth working word, because h already names the state array.
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < 64; i++) {
    uint32_t t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
    uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // Each word takes its neighbour's old value, so the moves must run from k back to a.
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Adding to the incoming state chains the blocks, so they must be compressed in message order.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += k;
}

}  // namespace

std::string sha256Hex(std::string_view bytes) {
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  size_t full = bytes.size() / 64 * 64;
  for (size_t i = 0; i < full; i += 64) compress(h, reinterpret_cast<const unsigned char*>(bytes.data() + i));
  unsigned char tail[128] = {};
  size_t rest = bytes.size() - full;
  std::memcpy(tail, bytes.data() + full, rest);
  tail[rest] = 0x80;
  // The tail needs the leftover bytes, one 0x80 byte and eight length bytes: 55 leftover bytes
  // make 64 and fit one block, 56 make 65 and take two.
  size_t len = rest + 9 <= 64 ? 64 : 128;
  uint64_t bits = static_cast<uint64_t>(bytes.size()) * 8;
  // The length in bits goes big-endian into the last eight bytes; the zeroed array supplies the
  // padding before it.
  for (int i = 0; i < 8; i++) tail[len - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  for (size_t i = 0; i < len; i += 64) compress(h, tail + i);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // Eight digits per word, highest first, keep leading zeros, so the result has 64 characters.
  for (uint32_t x : h)
    for (int s = 28; s >= 0; s -= 4) out += kHex[(x >> s) & 15];
  return out;
}

}  // namespace qk::rt
