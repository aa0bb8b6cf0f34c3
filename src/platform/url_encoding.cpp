/*
 * Converts between UTF-8 bytes, UTF-32 code points and percent-encoded URL text. decode_utf8 reads
 * bytes as code points and puts U+FFFD over each ill-formed part, while append_utf8 and
 * encode_utf8 write code points back. append_percent_encoded asks in_encode_set whether a code
 * point needs escaping, then writes either the character or one %XX triple per UTF-8 byte.
 * percent_decode reverses the escaping on bytes and does not check the result as UTF-8.
 */
#include "platform/url_encoding.hpp"

namespace pelmora::platform::url_detail {

std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t lead = byte(i);
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    std::size_t needed;
    char32_t value;
    std::uint8_t lower = 0x80;
    std::uint8_t upper = 0xBF;
    // The lead byte fixes how many continuation bytes follow and which payload bits it carries;
    // 0xC0, 0xC1, 0xF5 to 0xFF and bare continuation bytes all fall to the else branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1, value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2, value = lead & 0x0F;
      // Only the first continuation byte gets narrowed bounds: after 0xE0 it must be 0xA0 or more,
      // which rules out overlong forms, and after 0xED at most 0x9F, which rules out surrogates;
      // 0xF0 and 0xF4 keep results within U+10000 to U+10FFFF.
      if (lead == 0xE0) lower = 0xA0;
      if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3, value = lead & 0x07;
      if (lead == 0xF0) lower = 0x90;
      if (lead == 0xF4) upper = 0x8F;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool complete = true;
    for (std::size_t k = 0; k < needed; ++k, ++j) {
      if (j >= bytes.size() || byte(j) < lower || byte(j) > upper) {
        complete = false;
        break;
      }
      value = (value << 6) | (byte(j) & 0x3F);
      lower = 0x80;
      upper = 0xBF;
    }
    out.push_back(complete ? value : 0xFFFD);
    // When a byte fails, j stays on it, so the next round reads it as a possible lead: E2 82 41
    // gives U+FFFD, then 'A'.
    i = j;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : text) append_utf8(out, c);
  return out;
}

bool in_encode_set(char32_t c, EncodeSet set) {
  // Controls, DEL and every non-ASCII code point are escaped in every set; the sets differ only
  // within 0x20 to 0x7E, and several of them extend query or path.
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return c == U' ' || c == U'"' || c == U'<' || c == U'>' || c == U'`';
    case EncodeSet::query:
      return c == U' ' || c == U'"' || c == U'#' || c == U'<' || c == U'>';
    case EncodeSet::special_query:
      return in_encode_set(c, EncodeSet::query) || c == U'\'';
    case EncodeSet::path:
      return in_encode_set(c, EncodeSet::query) || c == U'?' || c == U'^' || c == U'`' || c == U'{' ||
             c == U'}';
    case EncodeSet::userinfo:
      return in_encode_set(c, EncodeSet::path) || c == U'/' || c == U':' || c == U';' || c == U'=' ||
             c == U'@' || (c >= U'[' && c <= U'^') || c == U'|';
  }
  return true;
}

void append_percent_encoded(std::string& out, char32_t c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::size_t start = out.size();
  append_utf8(out, c);
  // The bytes are written into out so that append_utf8 can be reused, then copied off and cut
  // back, so each one becomes a triple: U+00E9 gives %C3%A9.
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
    // A '%' is an escape only with two hex digits after it: "%41" gives "A", while "%zz" and a
    // short tail such as "%4" are copied unchanged.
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
