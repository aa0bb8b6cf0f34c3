/*
 * Finds programs and starts them without a shell, either waiting for their exit status or
 * detached. Both starters resolve the program with find_program and build the argument vector
 * before forking with _Fork. The child resets its signals, marks every descriptor from 3 up
 * close-on-exec and calls execv. A close-on-exec pipe tells the parent how exec went: end of file
 * means the program was loaded, while an int read from it is the errno the child sent before
 * exiting with 127.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace pelmora::platform {
namespace {

constexpr std::string_view kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";

ProcessError system_error(int error_number, std::string description) {
  return ProcessError{std::error_code(error_number, std::system_category()), std::move(description)};
}

std::string_view search_path_variable() {
  const char* value = std::getenv("PATH");
  // An unset PATH falls back to a fixed list; a set but empty one searches no folder.
  return value != nullptr ? std::string_view(value) : kDefaultSearchPath;
}

// 0 when `candidate` is an executable regular file, else the reason it is not.
int check_executable(const std::filesystem::path& candidate) {
  struct stat info {};
  if (::stat(candidate.c_str(), &info) != 0) return errno;
  // Something that exists but is not a regular file, such as a folder, counts as EACCES.
  if (!S_ISREG(info.st_mode)) return EACCES;
  if (::access(candidate.c_str(), X_OK) != 0) return errno;
  return 0;
}

class Pipe {
 public:
  Pipe() = default;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    close_read();
    close_write();
  }
  bool open() { return ::pipe2(fds_, O_CLOEXEC) == 0; }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void close_read() { close_fd(fds_[0]); }
  void close_write() { close_fd(fds_[1]); }

 private:
  static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fds_[2] = {-1, -1};
};

// Everything the child needs, made before forking: after the fork only async-signal-safe calls run.
struct ExecImage {
  std::string path;
  std::vector<std::string> storage;
  std::vector<char*> argv;
};

ExecImage make_image(const std::filesystem::path& path, std::string_view program,
                     const std::vector<std::string>& arguments) {
  ExecImage image;
  image.path = path.string();
  // argv[0] is the program name as given, not the resolved path, and argv ends with the null
  // pointer that execv needs.
  image.storage.reserve(arguments.size() + 1);
  image.storage.emplace_back(program);
  image.storage.insert(image.storage.end(), arguments.begin(), arguments.end());
  for (std::string& text : image.storage) image.argv.push_back(text.data());
  image.argv.push_back(nullptr);
  return image;
}

void report_errno_and_exit(int error_fd, int error_number) {
  [[maybe_unused]] const ssize_t written = ::write(error_fd, &error_number, sizeof error_number);
  ::_exit(127);
}

// Runs in the forked child: a clean signal state, only the standard handles carried over.
[[noreturn]] void exec_child(const ExecImage& image, int error_fd) {
  // Handlers go back to their defaults so the program does not inherit ignored or caught signals.
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) ::signal(signal_number, SIG_DFL);
  // The empty mask unblocks every signal, and descriptors from 3 up, the report pipe among them,
  // are marked to close on exec, so only the standard handles reach the program.
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execv(image.path.c_str(), image.argv.data());
  // Reached only when execv returned, that is, failed.
  report_errno_and_exit(error_fd, errno);
  ::_exit(127);
}

pid_t wait_for(pid_t pid, int* status) {
  pid_t result;
  do {
    result = ::waitpid(pid, status, 0);
  } while (result < 0 && errno == EINTR);
  return result;
}

// Reads the child's report: 0 once the program is loaded (the pipe closes on exec), else its errno.
int read_exec_report(int read_fd) {
  int error_number = 0;
  ssize_t count;
  do {
    count = ::read(read_fd, &error_number, sizeof error_number);
  } while (count < 0 && errno == EINTR);
  // Reading 0 bytes is end of file: exec closed the pipe, so the start succeeded.
  return count == static_cast<ssize_t>(sizeof error_number) ? error_number : 0;
}

ProcessError start_error(std::string_view program, int error_number) {
  return system_error(error_number, "cannot start " + std::string(program));
}

}  // namespace

std::expected<std::filesystem::path, ProcessError> find_program(std::string_view program,
                                                                const std::filesystem::path& own_folder,
                                                                std::string_view search_path) {
  if (program.empty()) return std::unexpected(system_error(ENOENT, "empty program name"));
  // A name with a slash is used as it stands, without checks.
  if (program.find('/') != std::string_view::npos) return std::filesystem::path(program);

  int reason = ENOENT;
  const auto try_folder = [&](const std::filesystem::path& folder) -> bool {
    const int result = check_executable(folder / program);
    // EACCES is kept over ENOENT, so a present but unrunnable program is reported as such.
    if (result == EACCES) reason = EACCES;
    return result == 0;
  };
  // The running program's own folder is tried before the search path.
  if (!own_folder.empty() && try_folder(own_folder)) return own_folder / program;
  while (!search_path.empty()) {
    const std::size_t colon = search_path.find(':');
    const std::string_view entry = search_path.substr(0, colon);
    // "/a::/b" gives /a, then an empty entry that is skipped, then /b.
    search_path = colon == std::string_view::npos ? std::string_view() : search_path.substr(colon + 1);
    if (!entry.empty() && try_folder(std::filesystem::path(entry))) return std::filesystem::path(entry) / program;
  }
  return std::unexpected(system_error(reason, std::string(program) + " not found"));
}

std::expected<std::filesystem::path, ProcessError> find_program(std::string_view program) {
  std::filesystem::path own_folder;
  if (const auto self = current_executable_path()) own_folder = self->parent_path();
  return find_program(program, own_folder, search_path_variable());
}

std::expected<std::filesystem::path, ProcessError> find_program_on_path(std::string_view program) {
  return find_program(program, {}, search_path_variable());
}

std::expected<void, ProcessError> start_detached_process(std::string_view program,
                                                         const std::vector<std::string>& arguments) {
  const auto path = find_program(program);
  if (!path) return std::unexpected(path.error());
  const ExecImage image = make_image(*path, program, arguments);

  Pipe report;
  if (!report.open()) return std::unexpected(start_error(program, errno));
  // The intermediate child ends at once, so the program is adopted by init and never becomes
  // a zombie of ours.
  const pid_t intermediate = ::_Fork();
  if (intermediate < 0) return std::unexpected(start_error(program, errno));
  if (intermediate == 0) {
    // The program is forked from the intermediate child, which exits right after.
    const pid_t child = ::_Fork();
    if (child < 0) report_errno_and_exit(report.write_end(), errno);
    if (child == 0) exec_child(image, report.write_end());
    ::_exit(0);
  }
  // The parent drops its write end so the read sees end of file once the program execs or its
  // child exits.
  report.close_write();
  int status = 0;
  // The intermediate child exits at once, so this wait does not block on the program.
  wait_for(intermediate, &status);
  const int error_number = read_exec_report(report.read_end());
  if (error_number != 0) return std::unexpected(start_error(program, error_number));
  return {};
}

std::expected<int, ProcessError> run_process(std::string_view program, const std::vector<std::string>& arguments) {
  const auto path = find_program(program);
  if (!path) return std::unexpected(path.error());
  const ExecImage image = make_image(*path, program, arguments);

  Pipe report;
  if (!report.open()) return std::unexpected(start_error(program, errno));
  const pid_t child = ::_Fork();
  if (child < 0) return std::unexpected(start_error(program, errno));
  if (child == 0) exec_child(image, report.write_end());
  report.close_write();
  // The report is read before waiting, so a failed exec is told apart from a program that itself
  // exits with 127.
  const int error_number = read_exec_report(report.read_end());
  int status = 0;
  if (wait_for(child, &status) < 0)
    return std::unexpected(system_error(errno, "cannot wait for " + std::string(program)));
  if (error_number != 0) return std::unexpected(start_error(program, error_number));
  // A signal gives 128 plus its number: SIGKILL, 9, gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

std::expected<std::filesystem::path, ProcessError> current_executable_path() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(ProcessError{error, "cannot read the running program's path"});
  // A program file replaced while running reads back with this mark; its old path is the one wanted.
  constexpr std::string_view kDeleted = " (deleted)";
  const std::string text = path.string();
  // The mark is cut off only when no file by the marked name exists.
  if (text.ends_with(kDeleted) && !std::filesystem::exists(path, error)) {
    path = text.substr(0, text.size() - kDeleted.size());
  }
  return path;
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace pelmora::platform
