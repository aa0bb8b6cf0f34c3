#pragma once
// Text helpers over UTF-8.
#include <cstddef>
#include <string>
#include <string_view>

namespace pelmora::platform {

// The text without leading and trailing Unicode White_Space characters (U+0009..U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). Nothing copied.
std::string_view trim_text(std::string_view text);

// At most the first `count` Unicode scalar values of a valid UTF-8 text.
std::string copy_first_chars(std::string_view text, std::size_t count);

}  // namespace pelmora::platform
