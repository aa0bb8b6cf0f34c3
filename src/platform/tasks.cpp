/*
 * Runs tasks on detached threads through a promise: start_worker starts a thread that blocks on
 * the future until run, or the Worker's destructor, sets a value.
 */
#include "platform/tasks.hpp"

#include <system_error>
#include <thread>

namespace pelmora::platform {

Worker::~Worker() {
  // An empty Task releases the waiting thread, which then ends without running anything.
  if (handoff_) handoff_->set_value(Task{});
}

void Worker::run(Task task) && {
  handoff_->set_value(std::move(task));
  handoff_.reset();
}

std::optional<Worker> start_worker() noexcept {
  try {
    std::promise<Task> handoff;
    std::thread([work = handoff.get_future()]() mutable {
      Task task = work.get();
      if (task) task();
    }).detach();
    return Worker(std::move(handoff));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

bool spawn_detached(Task task) noexcept {
  auto worker = start_worker();
  if (!worker) return false;
  std::move(*worker).run(std::move(task));
  return true;
}

void sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace pelmora::platform
