#pragma once
#include <string>

#include "shell/app_context.hpp"
#include "shell/command.hpp"

namespace pelmora::shell {

// Answers an admitted command of the shell's own ("plugin:GROUP|NAME"): the app group's identity
// queries from the program identity; everything else is not supported by this shell.
void answer_shell_command(const AppContext& context, const std::string& key, ReplyChannel& reply);

}  // namespace pelmora::shell
