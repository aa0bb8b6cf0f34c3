#pragma once
// Starting other programs, and facts about the running one.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace pelmora::platform {

struct ProcessError {
  std::error_code code;
  std::string description;
};

// A program to start, by name, and its arguments in order; no other option of the process is set.
struct CommandLine {
  std::string program;
  std::vector<std::string> arguments;
};

// Where `program` would be started from: a name holding a '/' is taken as it is; any other name is
// looked for in `own_folder`, then in each folder of `search_path` (a PATH-style list; empty
// entries are skipped, so the current folder is never searched). Only executable regular files count.
std::expected<std::filesystem::path, ProcessError> find_program(std::string_view program,
                                                                const std::filesystem::path& own_folder,
                                                                std::string_view search_path);

// The same lookup with the running program's folder and the PATH variable.
std::expected<std::filesystem::path, ProcessError> find_program(std::string_view program);

// The same lookup on the PATH variable alone.
std::expected<std::filesystem::path, ProcessError> find_program_on_path(std::string_view program);

// Starts `program` (found by find_program) with `arguments`, the environment and the standard
// handles of this process, and nothing else inherited. Returns once the program has been loaded
// or has failed to load; the child is never waited for and leaves no zombie behind.
std::expected<void, ProcessError> start_detached_process(std::string_view program,
                                                         const std::vector<std::string>& arguments);

// Starts a program without waiting for it: start_detached_process, or what a test puts in its place.
using ProcessStarter = std::function<std::expected<void, ProcessError>(std::string_view program,
                                                                       const std::vector<std::string>& arguments)>;

// Starts `program` (found by find_program) like start_detached_process and waits for it to end.
// Gives its exit status; a child ended by a signal gives 128 plus the signal's number.
std::expected<int, ProcessError> run_process(std::string_view program, const std::vector<std::string>& arguments);

// The full path of the running executable, symbolic links resolved.
std::expected<std::filesystem::path, ProcessError> current_executable_path();

std::uint32_t current_process_id();

}  // namespace pelmora::platform
