#include "host/poll_loop_start.hpp"

#include "platform/tasks.hpp"
#include "services/notification_poll_loop.hpp"

namespace pelmora::host {

void start_notification_poll_loop(const shell::AppHandle& app) {
  // A loop that cannot start leaves the program running without notifications; start-up goes on.
  static_cast<void>(platform::spawn_detached([app] { services::notification_poll_loop(app); }));
}

}  // namespace pelmora::host
