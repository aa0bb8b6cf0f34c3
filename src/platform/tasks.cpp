#include "platform/tasks.hpp"

#include <system_error>
#include <thread>

namespace pelmora::platform {

bool spawn_detached(std::function<void()> task) noexcept {
  try {
    std::thread(std::move(task)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace pelmora::platform
