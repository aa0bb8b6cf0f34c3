/*
 * Reports a fatal stop on standard error, then ends either the whole process or, under
 * run_catching_fatal_stop, only the routine. A thread-local pointer to the catching thread's name
 * chooses the path, and fatal_stop throws a private marker that only run_catching_fatal_stop
 * catches.
 */
#include "platform/fatal.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace pelmora::platform {
namespace {

struct FatalStopped {};

thread_local const std::string* catching_thread_name = nullptr;

void write_report(std::string_view thread_name, std::string_view message) {
  std::string report = "thread '";
  report += thread_name;
  report += "' stopped: ";
  report += message;
  report += '\n';
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void fatal_stop(std::string_view message) {
  if (catching_thread_name != nullptr) {
    write_report(*catching_thread_name, message);
    throw FatalStopped{};
  }
  write_report("main", message);
  end_process(kFatalExitStatus);
}

bool run_catching_fatal_stop(std::string_view thread_name, const std::function<void()>& routine) {
  const std::string name(thread_name);
  const std::string* previous = catching_thread_name;
  catching_thread_name = &name;
  bool completed = true;
  try {
    routine();
  } catch (const FatalStopped&) {
    completed = false;
  }
  catching_thread_name = previous;
  return completed;
}

void end_process(int status) {
  // _exit skips atexit handlers and static destructors, so the standard streams are flushed here
  // first.
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace pelmora::platform
