#pragma once
#include <optional>
#include <string>

#include "shell/acl/command_authority.hpp"
#include "shell/backend.hpp"

namespace pelmora::shell {

// The rejection text when the grants refuse the call; none when they admit it.
std::optional<std::string> check_admission(const CommandAuthority& authority, const InvokeMessage& message);

}  // namespace pelmora::shell
