#pragma once
#include "shell/app.hpp"

namespace pelmora::host {

// Starts the notification polling loop as a detached task with its own copy of the handle.
void start_notification_poll_loop(const shell::AppHandle& app);

}  // namespace pelmora::host
