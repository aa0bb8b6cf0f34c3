#pragma once
#include "shell/command.hpp"

namespace pelmora::host {

// The program's command handler: picks the command by name and answers it, at once for the
// short commands, from a detached task for the long ones. False: not one of ours; the request
// is left untouched for the shell to answer. Runs on the thread that delivers the call.
bool handle_command(shell::CommandRequest&& request);

// The long commands' task bodies: read the arguments in order, run the command and answer the
// call exactly once. Run on a worker task; block for the network work.
void register_background_task(shell::CommandRequest call);
void install_windows_update_task(shell::CommandRequest call);

}  // namespace pelmora::host
