#pragma once
// This program's configuration on the in-memory backend, for tests of what runs beside the window.
#include <memory>
#include <optional>

#include "services/background_state.hpp"
#include "shell/app.hpp"
#include "shell/notification.hpp"

namespace pelmora::testing {

// Manages `state` and shows notifications through `sink`; nothing when the shell refuses to build.
std::optional<shell::AppHandle> memory_app(std::shared_ptr<services::BackgroundState> state,
                                           std::shared_ptr<shell::NotificationSink> sink);

}  // namespace pelmora::testing
