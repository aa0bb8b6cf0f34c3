#pragma once
#include <functional>
#include <optional>

#include "platform/https_client.hpp"
#include "platform/tasks.hpp"
#include "services/install_update.hpp"
#include "shell/command.hpp"

namespace pelmora::host {

// What the long commands take from the system; tests replace parts of it.
struct CommandSeams {
  platform::HttpsClientSettings push_client{};  // the registration's client
  services::UpdateSeams update{};
  // The thread each long command runs on, started before the call is handed over.
  std::function<std::optional<platform::Worker>()> start_worker = &platform::start_worker;
};

// The program's command handler: picks the command by name and answers it, at once for the
// short commands, from a detached task for the long ones; a long one that no thread can take is
// answered at once with its own failure code. False: not one of ours; the request is left
// untouched for the shell to answer. Runs on the thread that delivers the call.
bool handle_command(shell::CommandRequest&& request);

// The same handler on other seams.
shell::CommandHandler command_handler(CommandSeams seams);

// The long commands' task bodies: read the arguments in order, run the command and answer the
// call exactly once. Run on a worker task; block for the network work.
void register_background_task(shell::CommandRequest call, const platform::HttpsClientSettings& client_settings = {});
void install_windows_update_task(shell::CommandRequest call, const services::UpdateSeams& seams = {});

}  // namespace pelmora::host
