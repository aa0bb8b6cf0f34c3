/*
 * Starts a pthread with a chosen stack size and name, runs its routine under
 * run_catching_fatal_stop, and lets join report whether the routine completed. A Shared block
 * owned jointly by the StartedThread and the new thread carries the name, routine and result. The
 * thread receives its share as a heap-allocated shared_ptr that it takes over and deletes.
 */
#include "platform/thread.hpp"

#include <cstring>

#include "platform/fatal.hpp"

namespace pelmora::platform {

struct StartedThread::Shared {
  std::string name;
  std::function<void()> routine;
  bool completed = false;
};

namespace {

void* thread_main(void* argument) {
  auto* shared = static_cast<std::shared_ptr<StartedThread::Shared>*>(argument);
  // Moving out before deleting keeps Shared alive while this thread runs, even after its
  // StartedThread is gone.
  std::shared_ptr<StartedThread::Shared> state = std::move(*shared);
  delete shared;
  // The kernel keeps 15 bytes of a thread's name.
  ::pthread_setname_np(::pthread_self(), state->name.substr(0, 15).c_str());
  // Read by join only after pthread_join returns, which orders this write before that read.
  state->completed = run_catching_fatal_stop(state->name, state->routine);
  return nullptr;
}

}  // namespace

StartedThread::StartedThread(pthread_t thread, std::shared_ptr<Shared> shared)
    : thread_(thread), joinable_(true), shared_(std::move(shared)) {}

StartedThread::StartedThread(StartedThread&& other) noexcept
    : thread_(other.thread_), joinable_(other.joinable_), shared_(std::move(other.shared_)) {
  // The moved-from object must neither join nor detach the same thread.
  other.joinable_ = false;
}

StartedThread::~StartedThread() {
  // A thread never joined is detached, so its resources are freed when it ends.
  if (joinable_) ::pthread_detach(thread_);
}

bool StartedThread::join() {
  if (!joinable_) return false;
  ::pthread_join(thread_, nullptr);
  joinable_ = false;
  return shared_->completed;
}

std::expected<StartedThread, std::string> start_thread(std::string name, std::size_t stack_size,
                                                       std::function<void()> routine) {
  auto shared = std::make_shared<StartedThread::Shared>();
  shared->name = std::move(name);
  shared->routine = std::move(routine);

  pthread_attr_t attributes;
  if (int error = ::pthread_attr_init(&attributes); error != 0) return std::unexpected(std::strerror(error));
  int error = ::pthread_attr_setstacksize(&attributes, stack_size);
  pthread_t thread{};
  // The thread's own reference, freed here only when no thread started; otherwise thread_main
  // deletes it.
  auto* argument = new std::shared_ptr<StartedThread::Shared>(shared);
  if (error == 0) error = ::pthread_create(&thread, &attributes, &thread_main, argument);
  ::pthread_attr_destroy(&attributes);
  if (error != 0) {
    delete argument;
    return std::unexpected(std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")");
  }
  return StartedThread(thread, std::move(shared));
}

}  // namespace pelmora::platform
