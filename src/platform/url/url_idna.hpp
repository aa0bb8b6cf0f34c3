#pragma once
// The URL Standard's domain to ASCII (not strict): UTS #46 ToASCII with CheckHyphens=false,
// CheckBidi=true, CheckJoiners=true, UseSTD3ASCIIRules=false, Transitional_Processing=false,
// VerifyDnsLength=false, then the empty-result and forbidden-code-point checks.
#include <optional>
#include <string>
#include <string_view>

namespace pelmora::platform::url_detail {

std::optional<std::string> domain_to_ascii(std::u32string_view domain);

bool is_forbidden_domain_code_point(char32_t c);

}  // namespace pelmora::platform::url_detail
