/*
 * Defines the notification plugin, whose setup fails when the backend has no notification service
 * and otherwise stores one Notifier in the state store.
 */
#include "shell/notification_plugin.hpp"

namespace pelmora::shell {

Plugin notification_plugin() {
  return Plugin{"notification", [](const AppHandle& app) -> std::expected<void, Error> {
                  auto sink = app.core().backend().notification_sink();
                  if (!sink) return std::unexpected(Error{"no notification service"});
                  app.core().states().manage<Notifier>(std::make_shared<Notifier>(std::move(sink)));
                  return {};
                }};
}

}  // namespace pelmora::shell
