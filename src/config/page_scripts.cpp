/*
 * Turns the two compiled-in page scripts into string views over their embedded bytes, one accessor
 * per script.
 */
#include "config/page_scripts.hpp"

#include <cstddef>

namespace pelmora::embedded {
extern const unsigned char shell_bridge_script[];
extern const std::size_t shell_bridge_script_size;
extern const unsigned char notification_script[];
extern const std::size_t notification_script_size;
}  // namespace pelmora::embedded

namespace pelmora::config {

std::string_view shell_bridge_script() {
  // The view's length comes from the size constant, not from a terminating zero, so the bytes are
  // used exactly as stored.
  return {reinterpret_cast<const char*>(embedded::shell_bridge_script), embedded::shell_bridge_script_size};
}

std::string_view notification_script() {
  return {reinterpret_cast<const char*>(embedded::notification_script), embedded::notification_script_size};
}

}  // namespace pelmora::config
