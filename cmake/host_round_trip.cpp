// Configure-time check: exit status 0 when the URL parser leaves the host name given as the
// argument exactly as it is.
#include <string>
#include <string_view>

#include "platform/url/url.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string_view host = argv[1];
  const auto url = pelmora::platform::parse_url("https://" + std::string(host) + "/");
  return url && url->host && *url->host == host ? 0 : 1;
}
