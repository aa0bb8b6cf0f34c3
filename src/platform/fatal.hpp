#pragma once
// A fatal stop: the report goes to standard error and the stopping thread ends. On a thread
// started with run_catching_fatal_stop the thread ends with a mark its starter can read;
// anywhere else the process ends with exit status 101.
#include <functional>
#include <string_view>

namespace pelmora::platform {

inline constexpr int kFatalExitStatus = 101;

[[noreturn]] void fatal_stop(std::string_view message);

// Runs `routine` on the calling thread; false when it ended in a fatal stop (already reported,
// naming `thread_name`).
bool run_catching_fatal_stop(std::string_view thread_name, const std::function<void()>& routine);

// Ends the process with `status` after flushing the standard streams, without running
// destructors of static objects that running detached tasks may still use.
[[noreturn]] void end_process(int status);

}  // namespace pelmora::platform
