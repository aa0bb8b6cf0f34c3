#pragma once
// pelmora_install_windows_update: downloads an installer from the allowed web host, checks its size and
// SHA-256, saves it in the temporary folder, hands it to a hidden script that runs it and starts the
// program again, and ends the program.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/https_client.hpp"
#include "platform/private_file.hpp"
#include "platform/process.hpp"
#include "services/error_code.hpp"
#include "shell/app.hpp"

namespace pelmora::services {

// Inclusive bounds on an installer's size, announced and received alike.
struct UpdateSizeBounds {
  std::uint64_t min = 100000;
  std::uint64_t max = 209715200;  // 200 MiB

  bool contains(std::uint64_t size) const { return size >= min && size <= max; }
};

inline constexpr std::chrono::seconds kUpdateTimeLimit{120};

// "Pelmora-Update-1.0.0-", the process id in decimal, ".exe".
std::string installer_file_name(std::uint32_t process_id);

// One code per failing system step; the system error is dropped.
ErrorCode client_build_error(const platform::HttpError& error);
ErrorCode write_error(const std::error_code& error);
ErrorCode current_exe_error(const platform::ProcessError& error);
ErrorCode launch_error(const platform::ProcessError& error);

// What the command takes from the system; tests replace parts of it.
struct UpdateSeams {
  std::function<std::filesystem::path()> temporary_folder = &platform::temporary_folder;
  std::function<std::expected<std::filesystem::path, platform::ProcessError>()> current_executable =
      &platform::current_executable_path;
  platform::ProcessStarter start_process = &platform::start_detached_process;
  UpdateSizeBounds bounds{};
  // A new client per call; its time limit covers connecting, waiting for the reply and reading
  // its whole body.
  platform::HttpsClientSettings client{.time_limit = kUpdateTimeLimit};
};

// Runs on a worker task; blocks for the download. Success: the installer has been started and the
// program asked to end with exit code 0. Failure: its code. Once one call has started an
// installer, every other call on the same application writes and starts nothing, the program
// being about to end: one that has not begun its download answers UPDATE_LAUNCH_FAILED at once; one
// already downloading runs on to the download's end, then answers its failure or UPDATE_LAUNCH_FAILED.
// The application's Updater (services/updater.hpp) holds that state; an application without one
// answers UPDATE_LAUNCH_FAILED once the arguments are valid, downloading nothing.
std::expected<bool, ErrorCode> pelmora_install_windows_update(const shell::AppHandle& app, std::string_view url,
                                                              std::string_view sha256);
std::expected<bool, ErrorCode> pelmora_install_windows_update(const shell::AppHandle& app, std::string_view url,
                                                              std::string_view sha256, const UpdateSeams& seams);

}  // namespace pelmora::services
