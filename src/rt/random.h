// The process-wide generator of uniform pseudo-random numbers behind rand,
// rand-int, rand-nth, shuffle and math/random. It is seeded unpredictably
// from the operating system on first use and is safe to draw from on any
// number of threads at once (each draw is one atomic step of its state).
#pragma once

#include <cstdint>
#include <string>

namespace qk::rt {

// A double uniform in [0, 1).
double randomDouble();
// An integer uniform in [0, n), n >= 1.
uint64_t randomBelow(uint64_t n);

// Fills buf with n bytes from the operating system's cryptographic source
// (getrandom); gives the failure's text, or an empty text on success.
std::string cryptoRandomBytes(uint8_t* buf, size_t n);

// A random version-4 UUID in its canonical text (lower-case hexadecimal
// groups of 8, 4, 4, 4 and 12 joined by "-"). When the random source fails:
// the empty text, and err holds the failure's text.
std::string randomUUIDText(std::string& err);

}  // namespace qk::rt
