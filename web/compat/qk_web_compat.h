// Included first in every source of the web runtime: the few C++20 library
// pieces that emscripten's C++ library lacks (std::bit_cast, std::atomic_ref,
// std::to_chars and std::from_chars of floating-point numbers), written over
// the compiler's builtins and the C library. The formatting keeps
// to_chars's contract: the shortest digits that read back exactly. Linux's
// raw system calls (syscall) fail as unsupported: a page has no kernel.
#pragma once

#include <errno.h>
#include <unistd.h>

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifdef __cplusplus
static inline long syscall(long, ...) {
  errno = ENOSYS;
  return -1;
}
#endif

#ifdef __cplusplus
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <type_traits>

namespace std {

#ifndef __cpp_lib_bit_cast
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
  return __builtin_bit_cast(To, from);
}
#endif

#ifndef __cpp_lib_atomic_ref
template <class T>
class atomic_ref {
 public:
  explicit atomic_ref(T& obj) : p_(&obj) {}
  T load(memory_order = memory_order_seq_cst) const { return __atomic_load_n(p_, __ATOMIC_SEQ_CST); }
  void store(T v, memory_order = memory_order_seq_cst) const { __atomic_store_n(p_, v, __ATOMIC_SEQ_CST); }
  T fetch_add(T v, memory_order = memory_order_seq_cst) const { return __atomic_fetch_add(p_, v, __ATOMIC_SEQ_CST); }
  T fetch_sub(T v, memory_order = memory_order_seq_cst) const { return __atomic_fetch_sub(p_, v, __ATOMIC_SEQ_CST); }
  T exchange(T v, memory_order = memory_order_seq_cst) const { return __atomic_exchange_n(p_, v, __ATOMIC_SEQ_CST); }

 private:
  T* p_;
};
#endif

namespace qk_web {

// The shortest "%.*e" text of d that reads back as d; its length, or 0
// when it does not fit.
inline int shortestScientific(char* buf, size_t size, double d) {
  for (int prec = 0; prec <= 17; prec++) {
    int n = snprintf(buf, size, "%.*e", prec, d);
    if (n <= 0 || static_cast<size_t>(n) >= size) return 0;
    if (strtod(buf, nullptr) == d || prec == 17) return n;
  }
  return 0;
}

inline to_chars_result put(char* first, char* last, const char* text, size_t n) {
  if (static_cast<size_t>(last - first) < n) return {last, errc::value_too_large};
  memcpy(first, text, n);
  return {first + n, errc()};
}

inline to_chars_result special(char* first, char* last, double d, bool& done) {
  done = true;
  if (isnan(d)) return put(first, last, signbit(d) ? "-nan" : "nan", signbit(d) ? 4 : 3);
  if (isinf(d)) return put(first, last, d < 0 ? "-inf" : "inf", d < 0 ? 4 : 3);
  done = false;
  return {first, errc()};
}

inline to_chars_result scientific(char* first, char* last, double d) {
  bool done;
  to_chars_result r = special(first, last, d, done);
  if (done) return r;
  char buf[64];
  int n = shortestScientific(buf, sizeof buf, d);
  return put(first, last, buf, static_cast<size_t>(n));
}

// The shortest digits written out without an exponent.
inline to_chars_result fixed(char* first, char* last, double d) {
  bool done;
  to_chars_result r = special(first, last, d, done);
  if (done) return r;
  char buf[64];
  shortestScientific(buf, sizeof buf, d);
  char digits[32];
  int nd = 0;
  const char* p = buf;
  bool neg = *p == '-';
  if (neg) p++;
  for (; *p && *p != 'e'; p++)
    if (*p != '.') digits[nd++] = *p;
  int exp = atoi(p + 1);
  char out[400];
  int o = 0;
  if (neg) out[o++] = '-';
  int point = exp + 1;  // digits before the point
  if (point <= 0) {
    out[o++] = '0';
    out[o++] = '.';
    for (int i = 0; i < -point; i++) out[o++] = '0';
    for (int i = 0; i < nd; i++) out[o++] = digits[i];
  } else if (point >= nd) {
    for (int i = 0; i < nd; i++) out[o++] = digits[i];
    for (int i = nd; i < point; i++) out[o++] = '0';
  } else {
    for (int i = 0; i < nd; i++) {
      if (i == point) out[o++] = '.';
      out[o++] = digits[i];
    }
  }
  return put(first, last, out, static_cast<size_t>(o));
}

inline from_chars_result parse(const char* first, const char* last, double& value) {
  const char* p = first;
  if (p < last && *p == '-') p++;
  if (p == last || !(isdigit(static_cast<unsigned char>(*p)) || *p == '.' || *p == 'i' || *p == 'I' || *p == 'n' ||
                     *p == 'N'))
    return {first, errc::invalid_argument};
  char buf[512];
  size_t len = static_cast<size_t>(last - first);
  if (len >= sizeof buf) len = sizeof buf - 1;
  memcpy(buf, first, len);
  buf[len] = 0;
  // No hexadecimal form: what follows a leading 0 of "0x" is not read.
  size_t at = static_cast<size_t>(p - first);
  if (at + 1 < len && buf[at] == '0' && (buf[at + 1] == 'x' || buf[at + 1] == 'X')) buf[at + 1] = 0;
  char* end = nullptr;
  errno = 0;
  double d = strtod(buf, &end);
  if (end == buf) return {first, errc::invalid_argument};
  if (errno == ERANGE && (isinf(d) || d == 0)) return {first + (end - buf), errc::result_out_of_range};
  value = d;
  return {first + (end - buf), errc()};
}

}  // namespace qk_web

inline to_chars_result to_chars(char* first, char* last, double d, chars_format fmt) {
  return fmt == chars_format::fixed ? qk_web::fixed(first, last, d) : qk_web::scientific(first, last, d);
}
inline from_chars_result from_chars(const char* first, const char* last, double& value,
                                    chars_format = chars_format::general) {
  return qk_web::parse(first, last, value);
}
inline from_chars_result from_chars(const char* first, const char* last, float& value,
                                    chars_format fmt = chars_format::general) {
  double d = 0;
  from_chars_result r = from_chars(first, last, d, fmt);
  if (r.ec == errc()) value = static_cast<float>(d);
  return r;
}

}  // namespace std
#endif
