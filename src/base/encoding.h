// Byte-to-text encodings: hexadecimal and base64 (RFC 4648, the standard
// and the URL-safe alphabets, with "=" padding), and the escaping of URL
// query components. Decoders give the decoded bytes or the error of the
// first fault with its position (out then holds what came before it), in
// the texts the system reports:
//   "encoding/hex: invalid byte: U+0067 'g'", "encoding/hex: odd length hex string",
//   "illegal base64 data at input byte 4", "invalid URL escape \"%zz\"".
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace qk::encoding {

std::string HexEncode(std::string_view src);  // lower-case digits
Error* HexDecode(std::string_view src, std::string& out);

// url: the URL-safe alphabet ("-" and "_" for "+" and "/").
std::string Base64Encode(std::string_view src, bool url);
// Padding is required; CR and LF anywhere are skipped.
Error* Base64Decode(std::string_view src, bool url, std::string& out);

// Letters, digits and "-_.~" stay, a space becomes "+", every other byte
// "%" and two upper-case hexadecimal digits.
std::string QueryEscape(std::string_view src);
// "+" becomes a space, "%XX" its byte.
Error* QueryUnescape(std::string_view src, std::string& out);

}  // namespace qk::encoding
