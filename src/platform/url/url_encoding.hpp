#pragma once
// Percent-encoding and character classes as the URL parser needs them.
#include <cstdint>
#include <string>
#include <string_view>

namespace pelmora::platform::url_detail {

enum class EncodeSet : std::uint8_t { c0_control, fragment, query, special_query, path, userinfo };

bool in_encode_set(char32_t c, EncodeSet set);

// Appends `c` as UTF-8, percent-encoding its bytes when `c` is in `set`.
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set);

// Decodes every "%XX" with two hexadecimal digits; other bytes are kept.
std::string percent_decode(std::string_view bytes);

inline bool is_ascii_alpha(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
inline bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
inline bool is_ascii_hex_digit(char32_t c) {
  return is_ascii_digit(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}
inline char32_t ascii_lower(char32_t c) { return c >= U'A' && c <= U'Z' ? c + 0x20 : c; }

}  // namespace pelmora::platform::url_detail
