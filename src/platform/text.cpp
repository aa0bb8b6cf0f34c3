/*
 * Trims Unicode white space from both ends of UTF-8 text and cuts text to a count of code points,
 * decoding with utf8::decode_strict.
 */
#include "platform/text.hpp"

#include <cstdint>

#include "platform/utf8.hpp"

namespace pelmora::platform {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Start of the code point that ends just before `end`.
std::size_t previous_start(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
  return start;
}

}  // namespace

std::string_view trim_text(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const utf8::CodePoint c = utf8::decode_strict(text, begin);
    if (c.length == 0 || !is_white_space(c.value)) break;
    begin += c.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = previous_start(text, end);
    if (start < begin) break;
    const utf8::CodePoint c = utf8::decode_strict(text, start);
    // The backward step only guessed a start; the decode must end exactly at `end`, or the tail is
    // not one valid code point and trimming stops there.
    if (c.length != end - start || !is_white_space(c.value)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string copy_first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
    const std::size_t length = utf8::decode_strict(text, pos).length;
    // An invalid byte counts as one char and is copied unchanged, so the loop always moves
    // forward.
    pos += length == 0 ? 1 : length;
  }
  return std::string(text.substr(0, pos));
}

}  // namespace pelmora::platform
