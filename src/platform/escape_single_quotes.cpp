/*
 * Doubles each single-quote character, the ASCII apostrophe or a three-byte UTF-8 quotation mark,
 * so the text stays inside one shell string; escape_single_quotes asks single_quote_length at each
 * position how many bytes to copy twice.
 */
#include "platform/escape_single_quotes.hpp"

namespace pelmora::platform {

std::size_t single_quote_length(std::string_view text) {
  if (text.empty()) return 0;
  if (text.front() == '\'') return 1;
  // U+2018..U+201B in UTF-8: E2 80 98..9B.
  if (text.size() < 3) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  return byte(0) == 0xE2 && byte(1) == 0x80 && byte(2) >= 0x98 && byte(2) <= 0x9B ? 3 : 0;
}

std::string escape_single_quotes(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  while (!text.empty()) {
    const std::size_t quote = single_quote_length(text);
    if (quote != 0) {
      escaped.append(text.substr(0, quote));
      // Example: the quote bytes E2 80 99 come out as E2 80 99 E2 80 99.
      escaped.append(text.substr(0, quote));
      text.remove_prefix(quote);
    } else {
      escaped.push_back(text.front());
      text.remove_prefix(1);
    }
  }
  return escaped;
}

}  // namespace pelmora::platform
