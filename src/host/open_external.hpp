#pragma once
// pelmora_open_external: opens a login page of the allowed web host in the user's browser.
#include <expected>
#include <string_view>

#include "platform/process.hpp"
#include "services/error_code.hpp"

namespace pelmora::host {

// The code for a failed process start; the system error is dropped.
services::ErrorCode external_open_error(const platform::ProcessError& error);

// Runs on the thread that delivers the page's call; returns without waiting for the started process.
std::expected<void, services::ErrorCode> pelmora_open_external(std::string_view url);

// The same, starting the process through `start`.
std::expected<void, services::ErrorCode> pelmora_open_external(std::string_view url,
                                                               const platform::ProcessStarter& start);

}  // namespace pelmora::host
