#pragma once
// Punycode (RFC 3492) for one label, without the "xn--" prefix.
#include <optional>
#include <string>
#include <string_view>

namespace pelmora::platform::url_detail {

// Nothing on overflow.
std::optional<std::string> punycode_encode(std::u32string_view label);

// Nothing when `encoded` is not valid Punycode or decodes to a non-scalar value.
std::optional<std::u32string> punycode_decode(std::string_view encoded);

}  // namespace pelmora::platform::url_detail
