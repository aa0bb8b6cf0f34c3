#pragma once
// Detached tasks: each runs on a worker thread of its own and may block on I/O; nothing waits for it.
#include <chrono>
#include <functional>

namespace pelmora::platform {

// Starts `task` and detaches it at once. Any number may be in flight. False when no thread could
// be started; `task` is then dropped without running.
bool spawn_detached(std::function<void()> task) noexcept;

// Waits for `duration` on the calling worker.
void sleep_for(std::chrono::milliseconds duration);

}  // namespace pelmora::platform
