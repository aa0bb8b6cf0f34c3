#pragma once
// UTF-8, the one text encoding of the program: reading code points, writing them, checking and
// repairing text. An ill-formed part is read as U+FFFD over its maximal subpart (the longest start
// of a well-formed sequence, at least one byte), as the Encoding Standard decodes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelmora::platform::utf8 {

struct CodePoint {
  char32_t value;
  std::size_t length;  // bytes taken from the text
};

// The well-formed sequence at `pos`, or a length of 0 when the bytes there are not one.
inline CodePoint decode_strict(std::string_view text, std::size_t pos) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) return {lead, 1};
  std::size_t length;
  char32_t value;
  std::uint8_t low = 0x80, high = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {0, 0};
  }
  if (text.size() - pos < length) return {0, 0};
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t next = byte(pos + i);
    if (next < low || next > high) return {0, 0};
    value = (value << 6) | (next & 0x3F);
    low = 0x80, high = 0xBF;
  }
  return {value, length};
}

// The code point at `pos`; U+FFFD over an ill-formed part.
CodePoint decode(std::string_view text, std::size_t pos) noexcept;

// Where the code point after the one at `pos` starts.
inline std::size_t next(std::string_view text, std::size_t pos) noexcept { return pos + decode(text, pos).length; }

inline void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    const char bytes[] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 2);
  } else if (c < 0x10000) {
    const char bytes[] = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 3);
  } else {
    const char bytes[] = {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                          static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 4);
  }
}

// Every code point of the text.
std::u32string code_points(std::string_view text);

std::string encode(std::u32string_view code_points);

bool is_valid(std::string_view text) noexcept;

// The text with each ill-formed part replaced by U+FFFD; U+0000 stays.
std::string make_valid(std::string_view text);

}  // namespace pelmora::platform::utf8
