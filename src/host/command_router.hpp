#pragma once
#include "shell/command.hpp"

namespace pelmora::host {

// The program's command handler: picks the command by name and answers it, at once for the
// short commands, from a detached task for the long ones. False: not one of ours; the request
// is left untouched for the shell to answer. Runs on the thread that delivers the call.
bool handle_command(shell::CommandRequest&& request);

}  // namespace pelmora::host
