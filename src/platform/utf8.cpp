/*
 * Implements the out-of-line UTF-8 readers. decode first tries decode_strict and, when that fails,
 * falls back to U+FFFD over the maximal subpart. code_points, is_valid and make_valid each walk
 * the text with one of the two readers.
 */
#include "platform/utf8.hpp"

namespace pelmora::platform::utf8 {

CodePoint decode(std::string_view text, std::size_t pos) noexcept {
  const CodePoint strict = decode_strict(text, pos);
  if (strict.length != 0) return strict;
  // The maximal subpart: the lead byte and every following byte that a well-formed sequence
  // could still continue with.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos);
  std::size_t needed = 0;
  std::uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  // The length counts the lead byte and then each continuation byte that still fits. A bad lead
  // leaves needed at 0 and length at 1, and F0 90 41 gives length 2, so 41 is read next.
  std::size_t length = 1;
  for (std::size_t k = 0; k < needed && pos + length < text.size(); ++k, ++length) {
    const std::uint8_t next = byte(pos + length);
    if (next < low || next > high) break;
    low = 0x80, high = 0xBF;
  }
  return {U'\uFFFD', length};
}

std::u32string code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const CodePoint c = decode(text, pos);
    out.push_back(c.value);
    pos += c.length;
  }
  return out;
}

std::string encode(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (const char32_t c : code_points) append(out, c);
  return out;
}

bool is_valid(std::string_view text) noexcept {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = decode_strict(text, pos).length;
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::string make_valid(std::string_view text) {
  // Text that is already valid is returned as a plain copy; otherwise every code point is decoded
  // and appended again.
  if (is_valid(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t pos = 0; pos < text.size();) {
    const CodePoint c = decode(text, pos);
    append(out, c.value);
    pos += c.length;
  }
  return out;
}

}  // namespace pelmora::platform::utf8
