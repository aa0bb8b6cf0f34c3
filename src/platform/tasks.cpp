#include "platform/tasks.hpp"

#include <mutex>
#include <system_error>
#include <thread>

namespace pelmora::platform {
namespace {

std::mutex& hook_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void(std::chrono::milliseconds)>& sleep_hook() {
  static std::function<void(std::chrono::milliseconds)> hook;
  return hook;
}

}  // namespace

bool spawn_detached(std::function<void()> task) noexcept {
  try {
    std::thread(std::move(task)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void sleep_for(std::chrono::milliseconds duration) {
  std::function<void(std::chrono::milliseconds)> hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = sleep_hook();
  }
  if (hook) {
    hook(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

void set_sleep_hook(std::function<void(std::chrono::milliseconds)> hook) {
  std::lock_guard lock(hook_mutex());
  sleep_hook() = std::move(hook);
}

}  // namespace pelmora::platform
