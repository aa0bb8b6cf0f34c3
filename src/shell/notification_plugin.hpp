#pragma once
#include "shell/app.hpp"

namespace pelmora::shell {

// The "notification" plugin: on initialisation it manages a Notifier over the backend's
// notification service, under the program's identity.
Plugin notification_plugin();

}  // namespace pelmora::shell
