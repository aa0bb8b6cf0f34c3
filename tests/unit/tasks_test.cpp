/*
 * Checks the worker that start_worker makes. A task it runs, even one with a move-only capture,
 * must execute on a thread other than the test's. Dropping the worker must end that thread. Thread
 * counts are read from the entries of /proc/self/task, so these checks rely on Linux procfs.
 */
#include "platform/tasks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <iterator>
#include <memory>
#include <thread>

namespace pelmora::platform {
namespace {

using namespace std::chrono_literals;

// Counts the calling process's threads as the number of entries under /proc/self/task, where each
// entry is one thread.
std::ptrdiff_t thread_count() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return std::distance(begin(tasks), end(tasks));
}

TEST(Worker, RunsAMoveOnlyTaskOnAThreadOfItsOwn) {
  auto worker = start_worker();
  ASSERT_TRUE(worker.has_value());
  std::promise<std::thread::id> ran_on;
  auto answered = ran_on.get_future();
  // The unique_ptr capture makes the lambda move-only, so run must accept a non-copyable callable;
  // it is called on the worker as an rvalue.
  std::move(*worker).run([owned = std::make_unique<int>(7), &ran_on] { ran_on.set_value(std::this_thread::get_id()); });
  // A bounded wait keeps a worker that never runs the task from hanging the test.
  ASSERT_EQ(answered.wait_for(10s), std::future_status::ready);
  EXPECT_NE(answered.get(), std::this_thread::get_id());
}

// The program never drops one, but a dropped worker must not linger waiting for work.
TEST(Worker, ADroppedWorkerEndsItsThread) {
  const auto before = thread_count();
  {
    auto worker = start_worker();
    ASSERT_TRUE(worker.has_value());
    auto moved = std::move(*worker);
    EXPECT_EQ(thread_count(), before + 1);
  }
  // A thread does not end the moment its worker is dropped, so the count is polled every 5ms for
  // up to 10s before the final check.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (thread_count() > before && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(thread_count(), before);
}

}  // namespace
}  // namespace pelmora::platform
