/*
 * Checks that a parsed URL has exactly the https scheme and a host equal to the build's allowed
 * host.
 */
#include "config/allowed_web_host.hpp"

#include <string_view>

#include "config/build_hosts.hpp"

namespace pelmora::config {

bool is_https_on_allowed_web_host(const platform::Url& url) {
  return url.scheme == "https" && url.host && *url.host == std::string_view(kAllowedWebHost);
}

}  // namespace pelmora::config
