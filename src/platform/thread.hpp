#pragma once
// A named thread with a chosen stack size, whose fatal stop its starter can see.
#include <pthread.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace pelmora::platform {

class StartedThread {
 public:
  StartedThread(StartedThread&& other) noexcept;
  StartedThread& operator=(StartedThread&&) = delete;
  ~StartedThread();

  // Waits without a time limit; false when the routine ended in a fatal stop.
  bool join();

 public:
  struct Shared;

 private:
  friend std::expected<StartedThread, std::string> start_thread(std::string name, std::size_t stack_size,
                                                                std::function<void()> routine);
  StartedThread(pthread_t thread, std::shared_ptr<Shared> shared);

  pthread_t thread_{};
  bool joinable_ = false;
  std::shared_ptr<Shared> shared_;
};

// The error is the system's diagnostic text.
std::expected<StartedThread, std::string> start_thread(std::string name, std::size_t stack_size,
                                                       std::function<void()> routine);

}  // namespace pelmora::platform
