#pragma once
// Start-up: assembles the shell, builds the configuration on a thread of its own and runs.
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "config/build_app_context.hpp"
#include "platform/thread.hpp"
#include "shell/app_context.hpp"
#include "shell/backend.hpp"

namespace pelmora::host {

inline constexpr std::size_t kConfigurationStackSize = 8 * 1024 * 1024;
inline constexpr char kConfigurationThreadName[] = "generating the shell app context";
// Written when building the configuration ended in a fatal stop.
inline constexpr char kConfigurationFailedLine[] = "the shell's configuration context failed to be created\n";

// What start-up takes from outside; tests replace pieces to reach each failure. The backend has no
// default: this library links none, and run() gives the desktop one.
struct StartupSeams {
  std::function<std::expected<platform::StartedThread, std::string>(std::string, std::size_t, std::function<void()>)>
      start_thread = &platform::start_thread;
  std::function<shell::AppContext(shell::AssetTable)> build_context = &config::build_app_context;
  std::function<std::unique_ptr<shell::Backend>()> make_backend;
};

// Never returns: the process ends inside the event loop or in a fatal stop.
[[noreturn]] void run_with(StartupSeams seams);

// run_with the real configuration and the default desktop backend.
[[noreturn]] void run();

}  // namespace pelmora::host
