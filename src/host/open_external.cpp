/*
 * Opens a browser only for the allowed web host's login page. The text is trimmed and parsed,
 * checked for HTTPS on that host with path "/login" or "/login.html", then handed as a command
 * line to a process starter. Each stage has its own error code, and any start failure collapses
 * into one code.
 */
#include "host/open_external.hpp"

#include "config/allowed_web_host.hpp"
#include "platform/powershell_command.hpp"
#include "platform/text.hpp"
#include "platform/url/url.hpp"

namespace pelmora::host {
namespace {

bool is_allowed_login_address(const platform::Url& url) {
  return config::is_https_on_allowed_web_host(url) && (url.path == "/login" || url.path == "/login.html");
}

}  // namespace

// Every process error maps to the same code, so callers cannot tell one start failure from
// another.
services::ErrorCode external_open_error(const platform::ProcessError& /*error*/) {
  return services::ErrorCode::external_open_failed;
}

std::expected<void, services::ErrorCode> pelmora_open_external(std::string_view url) {
  return pelmora_open_external(url, platform::start_detached_process);
}

std::expected<void, services::ErrorCode> pelmora_open_external(std::string_view url,
                                                               const platform::ProcessStarter& start) {
  const auto parsed = platform::parse_url(platform::trim_text(url));
  if (!parsed) return std::unexpected(services::ErrorCode::invalid_external_url);
  if (!is_allowed_login_address(*parsed)) return std::unexpected(services::ErrorCode::external_url_not_allowed);

  // The command line is built from the parsed href, not from the caller's raw text.
  const platform::CommandLine command = platform::open_link_command_line(parsed->href);
  if (const auto started = start(command.program, command.arguments); !started) {
    return std::unexpected(external_open_error(started.error()));
  }
  return {};
}

}  // namespace pelmora::host
