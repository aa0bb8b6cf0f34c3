#pragma once
#include <string_view>

namespace pelmora::config {

// The shell's script interface (defines the global object) and the notification facility's
// (attaches itself to that object), in the order pages receive them.
std::string_view shell_bridge_script();
std::string_view notification_script();

}  // namespace pelmora::config
