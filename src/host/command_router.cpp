#include "host/command_router.hpp"

#include <memory>
#include <string_view>

#include "host/open_external.hpp"
#include "platform/tasks.hpp"
#include "services/install_update.hpp"
#include "services/register_background.hpp"

namespace pelmora::host {
namespace {

constexpr std::string_view kAppVersion = "pelmora_app_version";
constexpr std::string_view kOpenExternal = "pelmora_open_external";
constexpr std::string_view kRegisterBackground = "pelmora_register_background";
constexpr std::string_view kInstallWindowsUpdate = "pelmora_install_windows_update";

// Length first, then the whole name byte for byte.
std::string_view select_command(std::string_view name) {
  std::string_view candidate;
  switch (name.size()) {
    case kAppVersion.size(): candidate = kAppVersion; break;
    case kOpenExternal.size(): candidate = kOpenExternal; break;
    case kRegisterBackground.size(): candidate = kRegisterBackground; break;
    case kInstallWindowsUpdate.size(): candidate = kInstallWindowsUpdate; break;
    default: return {};
  }
  return name == candidate ? candidate : std::string_view{};
}

}  // namespace

bool handle_command(shell::CommandRequest&& request) {
  const std::string_view command = select_command(request.command());
  if (command.empty()) return false;

  if (command == kAppVersion) {
    shell::CommandRequest call = std::move(request);
    call.reply().reply_text(std::string("1.0.0"));
    return true;
  }
  if (command == kOpenExternal) {
    shell::CommandRequest call = std::move(request);
    auto url = call.read_text_argument("url");
    if (!url) {
      call.reply().reject(url.error().value);
      return true;
    }
    auto opened = pelmora_open_external(*url);
    call.reply().reply_bool(opened ? std::expected<bool, std::string>(true)
                                   : std::unexpected(std::string(services::code_text(opened.error()))));
    return true;
  }
  if (command == kRegisterBackground) {
    // The task owns the call, reply channel included, and answers it when the network work ends.
    auto call = std::make_shared<shell::CommandRequest>(std::move(request));
    platform::spawn_detached([call] { services::register_background_task(std::move(*call)); });
    return true;
  }
  if (command == kInstallWindowsUpdate) {
    auto call = std::make_shared<shell::CommandRequest>(std::move(request));
    platform::spawn_detached([call] { services::install_windows_update_task(std::move(*call)); });
    return true;
  }
  return false;
}

}  // namespace pelmora::host
