#pragma once
// Text placed inside a single-quoted command-line string of the system shell script language.
#include <cstddef>
#include <string>
#include <string_view>

namespace pelmora::platform {

// The text with each character that ends such a string doubled, so that the whole text stays
// inside one string. Those characters are the apostrophe U+0027 and the typographic quotation
// marks U+2018, U+2019, U+201A and U+201B; everything else is copied unchanged.
std::string escape_single_quotes(std::string_view text);

// Length in bytes of the string-ending character at the start of `text`, or 0 when there is none.
std::size_t single_quote_length(std::string_view text);

}  // namespace pelmora::platform
