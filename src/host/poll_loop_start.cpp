#include "host/poll_loop_start.hpp"

namespace pelmora::host {

// The polling loop joins here once the push service's client lands.
void start_notification_poll_loop(const shell::AppHandle&) {}

}  // namespace pelmora::host
