#pragma once
// Detached tasks: each runs on a worker thread of its own and may block on I/O; nothing waits for it.
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <utility>

namespace pelmora::platform {

// Move-only, so that a task owns what it needs without sharing it.
using Task = std::move_only_function<void()>;

// A thread of its own, already started and waiting for the one task it is given: whoever holds
// work keeps it until a thread exists to take it. Dropped unused, the worker ends at once.
class Worker {
 public:
  Worker(Worker&& other) noexcept : handoff_(std::exchange(other.handoff_, std::nullopt)) {}
  Worker& operator=(Worker&&) = delete;
  ~Worker();

  // Runs `task` on the worker and lets go of it.
  void run(Task task) &&;

 private:
  explicit Worker(std::promise<Task> handoff) : handoff_(std::move(handoff)) {}
  friend std::optional<Worker> start_worker() noexcept;

  std::optional<std::promise<Task>> handoff_;
};

// A started worker; nothing when no thread could be started.
std::optional<Worker> start_worker() noexcept;

// Runs `task` on a worker of its own. False when no thread could be started; `task` is then
// dropped without running.
bool spawn_detached(Task task) noexcept;

// Waits for `duration` on the calling worker.
void sleep_for(std::chrono::milliseconds duration);

}  // namespace pelmora::platform
