#pragma once
// pelmora_open_external: opens a login page of the allowed web host in the user's browser.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "services/error_code.hpp"

namespace pelmora::host {

struct ProcessCommand {
  std::string program;
  std::vector<std::string> arguments;
};

// The hidden command line that hands `link`, a serialised address, to the desktop.
ProcessCommand open_external_command(std::string_view link);

// The code for a failed process start; the system error is dropped.
services::ErrorCode external_open_error(const platform::ProcessError& error);

using ProcessStarter =
    std::function<std::expected<void, platform::ProcessError>(std::string_view, const std::vector<std::string>&)>;

// Runs on the thread that delivers the page's call; returns without waiting for the started process.
std::expected<void, services::ErrorCode> pelmora_open_external(std::string_view url);

// The same, starting the process through `start`.
std::expected<void, services::ErrorCode> pelmora_open_external(std::string_view url, const ProcessStarter& start);

}  // namespace pelmora::host
