/*
 * Turns code points into their percent-encoded form and percent-escaped bytes back into raw bytes
 * for the URL parser. append_percent_encoded asks in_encode_set whether a code point is in the
 * chosen set. percent_decode works on bytes and never looks at UTF-8.
 */
#include "platform/url/url_encoding.hpp"

#include "platform/utf8.hpp"

namespace pelmora::platform::url_detail {

bool in_encode_set(char32_t c, EncodeSet set) {
  // Controls, DEL and every non-ASCII code point belong to all sets, so the switch below only has
  // to sort printable ASCII.
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0_control: return false;
    case EncodeSet::fragment: return c == U' ' || c == U'"' || c == U'<' || c == U'>' || c == U'`';
    case EncodeSet::query: return c == U' ' || c == U'"' || c == U'#' || c == U'<' || c == U'>';
    case EncodeSet::special_query: return in_encode_set(c, EncodeSet::query) || c == U'\'';
    case EncodeSet::path:
      return in_encode_set(c, EncodeSet::query) || c == U'?' || c == U'^' || c == U'`' || c == U'{' || c == U'}';
    case EncodeSet::userinfo:
      return in_encode_set(c, EncodeSet::path) || c == U'/' || c == U':' || c == U';' || c == U'=' || c == U'@' ||
             (c >= U'[' && c <= U'^') || c == U'|';
  }
  return true;
}

void append_percent_encoded(std::string& out, char32_t c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    // Only printable ASCII reaches this point, so the code point fits in one byte.
    out.push_back(static_cast<char>(c));
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::size_t start = out.size();
  // The code point is written as UTF-8 first and then each byte is replaced by %XX in upper-case
  // hex, so U+00E9 becomes "%C3%A9".
  utf8::append(out, c);
  const std::string bytes = out.substr(start);
  out.resize(start);
  for (const char b : bytes) {
    const auto value = static_cast<std::uint8_t>(b);
    out.push_back('%');
    out.push_back(kHex[value >> 4]);
    out.push_back(kHex[value & 0x0F]);
  }
}

std::string percent_decode(std::string_view bytes) {
  const auto hex_value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A '%' that is not followed by two hex digits is copied unchanged: "%zz" stays "%zz", while
    // "a%41b" gives "aAb".
    if (bytes[i] == '%' && i + 2 < bytes.size() && hex_value(bytes[i + 1]) >= 0 && hex_value(bytes[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(bytes[i + 1]) * 16 + hex_value(bytes[i + 2])));
      i += 2;
    } else {
      out.push_back(bytes[i]);
    }
  }
  return out;
}

}  // namespace pelmora::platform::url_detail
