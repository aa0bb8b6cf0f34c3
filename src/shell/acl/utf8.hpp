/*
 * Decodes and encodes single UTF-8 code points; decoding answers any bad sequence with U+FFFD of
 * length one, so a scanning caller always advances.
 */
#pragma once
// Small UTF-8 helpers shared by the pattern compilers; a malformed byte counts as U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>

namespace pelmora::shell::utf8 {

struct CodePoint {
  char32_t value;
  std::size_t length;  // bytes taken from the text
};

// Reads the length from the lead byte, folds in six bits per continuation byte, then refuses
// overlong forms, surrogates and values past U+10FFFF. pos must be below text.size(). Example:
// bytes C3 A9 give (0x03 << 6) | 0x29 = U+00E9, length 2.
inline CodePoint decode(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return {U'\uFFFD', 1};
  }
  if (pos + length > text.size()) return {U'\uFFFD', 1};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return {U'\uFFFD', 1};
    value = (value << 6) | (byte(pos + i) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {U'\uFFFD', 1};
  return {value, length};
}

inline std::size_t next(std::string_view text, std::size_t pos) { return pos + decode(text, pos).length; }

// Picks one to four bytes by the value's size; U+00E9 becomes 0xC0|0x03 and 0x80|0x29, that is C3
// A9.
inline void append(std::string& out, char32_t value) {
  if (value < 0x80) {
    out += static_cast<char>(value);
  } else if (value < 0x800) {
    out += static_cast<char>(0xC0 | (value >> 6));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else if (value < 0x10000) {
    out += static_cast<char>(0xE0 | (value >> 12));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (value >> 18));
    out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  }
}

}  // namespace pelmora::shell::utf8
