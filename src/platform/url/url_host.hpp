#pragma once
// The URL Standard's host parser and host serialiser in one step.
#include <optional>
#include <string>
#include <string_view>

namespace pelmora::platform::url_detail {

// The serialised host (domain, IPv4 address, "[IPv6 address]" or opaque host), or nothing when
// `input` is not a valid host. `input` is never empty unless `is_opaque`.
std::optional<std::string> parse_host(std::u32string_view input, bool is_opaque);

}  // namespace pelmora::platform::url_detail
