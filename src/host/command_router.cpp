#include "host/command_router.hpp"

#include <array>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "host/open_external.hpp"
#include "platform/tasks.hpp"
#include "services/background_state.hpp"
#include "services/error_code.hpp"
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

// Reads the text arguments `keys` in order, each only once the one before it was read; the first
// that fails answers the call with the shell's own argument error and the command does not run.
// Otherwise `command` runs on the texts and its result is the answer: true, or the code's text.
template <std::size_t N, typename Command>
void run_with_text_arguments(shell::CommandRequest& call, const std::string_view (&keys)[N], Command command) {
  std::array<std::string, N> texts;
  for (std::size_t i = 0; i < N; ++i) {
    auto text = call.read_text_argument(keys[i]);
    if (!text) return call.reply().reject(text.error().value);
    texts[i] = std::move(*text);
  }
  const auto result = std::apply(command, texts);
  if (!result) return call.reply().reply_bool(std::unexpected(std::string(services::code_text(result.error()))));
  if constexpr (std::is_void_v<typename std::remove_cvref_t<decltype(result)>::value_type>) {
    call.reply().reply_bool(true);
  } else {
    call.reply().reply_bool(*result);
  }
}

}  // namespace

void register_background_task(shell::CommandRequest call, const platform::HttpsClientSettings& client_settings) {
  const auto state = call.app().state<services::BackgroundState>();
  if (!state) return call.reply().reject(nlohmann::json("state not managed: BackgroundState"));
  run_with_text_arguments(call, {"token", "installationId"},
                          [&state, &client_settings](std::string_view token, std::string_view id) {
                            return services::pelmora_register_background(*state, token, id, client_settings);
                          });
}

void install_windows_update_task(shell::CommandRequest call, const services::UpdateSeams& seams) {
  const shell::AppHandle app = call.app();
  run_with_text_arguments(call, {"url", "sha256"}, [&app, &seams](std::string_view url, std::string_view sha256) {
    return services::pelmora_install_windows_update(app, url, sha256, seams);
  });
}

namespace {

// The worker exists before the call is handed over, so a call no thread can take is still ours to
// answer, with the command's own code. The task then owns the call, reply channel included.
template <typename Body>
void run_on_worker(shell::CommandRequest&& request, const CommandSeams& seams, services::ErrorCode refused, Body body) {
  shell::CommandRequest call = std::move(request);
  auto worker = seams.start_worker();
  if (!worker) return call.reply().reply_bool(std::unexpected(std::string(services::code_text(refused))));
  std::move(*worker).run([call = std::move(call), body = std::move(body)]() mutable { body(std::move(call)); });
}

bool route_command(shell::CommandRequest&& request, const CommandSeams& seams) {
  const std::string_view command = select_command(request.command());
  if (command.empty()) return false;

  if (command == kAppVersion) {
    shell::CommandRequest call = std::move(request);
    call.reply().reply_text(std::string("1.0.0"));
    return true;
  }
  if (command == kOpenExternal) {
    shell::CommandRequest call = std::move(request);
    run_with_text_arguments(call, {"url"}, [](std::string_view url) { return pelmora_open_external(url); });
    return true;
  }
  if (command == kRegisterBackground) {
    run_on_worker(std::move(request), seams, services::ErrorCode::native_register_failed,
                  [client_settings = seams.push_client](shell::CommandRequest call) {
                    register_background_task(std::move(call), client_settings);
                  });
    return true;
  }
  if (command == kInstallWindowsUpdate) {
    run_on_worker(
        std::move(request), seams, services::ErrorCode::update_download_failed,
        [update = seams.update](shell::CommandRequest call) { install_windows_update_task(std::move(call), update); });
    return true;
  }
  return false;
}

}  // namespace

bool handle_command(shell::CommandRequest&& request) {
  static const CommandSeams real;
  return route_command(std::move(request), real);
}

shell::CommandHandler command_handler(CommandSeams seams) {
  return
      [seams = std::move(seams)](shell::CommandRequest&& request) { return route_command(std::move(request), seams); };
}

}  // namespace pelmora::host
