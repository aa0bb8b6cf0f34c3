/*
 * Builds this program's app on the in-memory backend. The builder manages the given background
 * state and a Notifier around the sink, then builds from the app context made from the program's
 * assets. The result is the app's handle, or nothing when building fails.
 */
#include "support/memory_app.hpp"

#include <utility>

#include "config/build_app_context.hpp"
#include "config/program_assets.hpp"
#include "shell/memory/memory_backend.hpp"

namespace pelmora::testing {

std::optional<shell::AppHandle> memory_app(std::shared_ptr<services::BackgroundState> state,
                                           std::shared_ptr<shell::NotificationSink> sink) {
  shell::Builder builder;
  builder.manage(std::move(state));
  builder.manage(std::make_shared<shell::Notifier>(std::move(sink)));
  auto built =
      builder.build(config::build_app_context(config::program_assets()), std::make_unique<shell::MemoryBackend>());
  if (!built) return std::nullopt;
  return built->handle();
}

}  // namespace pelmora::testing
