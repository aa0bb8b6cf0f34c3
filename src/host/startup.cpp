#include "host/startup.hpp"

#include <cstdio>
#include <optional>

#include "config/program_assets.hpp"
#include "host/command_router.hpp"
#include "host/tray_and_window.hpp"
#include "platform/fatal.hpp"
#include "services/background_state.hpp"
#include "services/updater.hpp"
#include "shell/app.hpp"
#include "shell/notification_plugin.hpp"

namespace pelmora::host {

// Registers the shared states, the notification plugin, the command handler and the setup step on
// the builder before anything runs, because build consumes them all at once.
void run_with(StartupSeams seams) {
  shell::Builder builder;
  builder.manage(std::make_shared<services::BackgroundState>());
  builder.manage(std::make_shared<services::Updater>());
  builder.plugin(shell::notification_plugin());
  builder.invoke_handler(&handle_command);
  builder.setup(&setup);

  shell::AssetTable assets = config::program_assets();

  std::optional<shell::AppContext> context;
  // The context is built on a separate thread with an 8 MiB stack; capturing it by reference works
  // because the thread is joined before the context is read.
  auto thread = seams.start_thread(
      kConfigurationThreadName, kConfigurationStackSize,
      [&context, &seams, assets]() mutable { context.emplace(seams.build_context(std::move(assets))); });
  if (!thread) platform::fatal_stop("unable to create thread with 8MiB stack: " + thread.error());
  // A failed join or a build that produced no context writes the failure line to stderr and ends
  // with the fatal exit status.
  if (!thread->join() || !context) {
    std::fputs(kConfigurationFailedLine, stderr);
    platform::end_process(platform::kFatalExitStatus);
  }

  // The context is moved into the shell, so it is used only once.
  auto app = builder.build(std::move(*context), seams.make_backend());
  if (!app) platform::fatal_stop("error while running Pelmora: " + app.error().description);
  app->run();
}

}  // namespace pelmora::host
