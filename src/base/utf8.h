// UTF-8 in the manner the language expects: a byte that does not begin a valid
// sequence decodes as one U+FFFD of width 1; surrogates and overlong forms are
// invalid.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qk::vm {

inline constexpr int32_t kRuneError = 0xFFFD;
inline constexpr int32_t kMaxRune = 0x10FFFF;

// Decodes the rune at the start of s; gives its byte width (0 for empty s).
int decodeRune(std::string_view s, int32_t& r);
// Appends the UTF-8 form of r; an invalid scalar value appends U+FFFD.
void appendRune(std::string& out, int32_t r);
// Number of runes in s.
int64_t runeCount(std::string_view s);
bool validRune(int32_t r);

// Printable: Unicode letters, marks, numbers, punctuation, symbols and the
// ASCII blank.
bool isPrintRune(int32_t r);

// The quoted text form: double quotes around the text; \" and \\; \a \b \f \n
// \r \t \v; \xHH for other controls, DEL and invalid bytes; \uHHHH or
// \UHHHHHHHH for other non-printable runes; printable runes as they are.
void appendQuoted(std::string& out, std::string_view s);
std::string quoted(std::string_view s);
// The same with another quote character, and with every non-ASCII rune
// escaped when asciiOnly is set.
void appendQuotedWith(std::string& out, std::string_view s, char quote, bool asciiOnly);
// A rune in single quotes with the same escapes (an invalid rune as U+FFFD).
void appendQuotedRune(std::string& out, int32_t r, bool asciiOnly);

}  // namespace qk::vm
