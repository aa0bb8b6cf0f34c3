#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "shell/acl/command_authority.hpp"
#include "shell/backend.hpp"

namespace pelmora::shell {

// Local when the page comes from the shell's local origin, otherwise remote with its full URL.
PageOrigin classify_page(std::string_view page_url);

// The rejection text when the grants refuse the call; none when they admit it.
std::optional<std::string> check_admission(const CommandAuthority& authority, const InvokeMessage& message);

}  // namespace pelmora::shell
