/*
 * Writes a file for its owner only and puts it in place with one rename. The bytes go to a fresh
 * name beside the target, created exclusively; the file is set to mode 0700 and closed, then
 * renamed over the target. Every step works relative to one open descriptor of the folder, so all
 * of them act on the same folder. Any failure after creation removes the fresh file.
 */
#include "platform/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

namespace pelmora::platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now, so that a failing close (a delayed write error) is seen.
  bool close() {
    // fd_ becomes -1 first so the destructor does not close the descriptor again.
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// A name no other writer is likely to pick; O_EXCL settles the rest.
std::string fresh_name(std::string_view name) {
  static std::atomic<std::uint64_t> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdef";
  // The counter in the top bits keeps one process's names apart even if the generator repeated;
  // the 16 hex digits are written low nibble first.
  std::uint64_t value = random() ^ (counter.fetch_add(1) << 48);
  std::string text = ".";
  text += name;
  text += ".part-";
  for (int i = 0; i < 16; ++i, value >>= 4) text += kDigits[value & 0xF];
  return text;
}

bool write_all(int fd, std::span<const char> data) {
  while (!data.empty()) {
    // A short write is followed by another for the rest; EINTR retries.
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data = data.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

std::filesystem::path temporary_folder() {
  const char* value = std::getenv("TMPDIR");
  if (value != nullptr && *value != '\0') return std::filesystem::path(value);
  return std::filesystem::path("/tmp");
}

std::expected<std::filesystem::path, std::error_code> replace_with_private_executable(
    const std::filesystem::path& folder, std::string_view name, std::span<const std::span<const char>> pieces) {
  // The name must be a single component, since a slash or . or .. would leave the folder.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  const FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0) return std::unexpected(last_error());

  std::string part;
  FileDescriptor file;
  // Up to 16 fresh names are tried; only EEXIST moves on to the next one, and any other error ends
  // at once.
  for (int attempt = 0; attempt < 16 && file.get() < 0; ++attempt) {
    part = fresh_name(name);
    // O_EXCL never follows a link at the final name component.
    const int fd = ::openat(directory.get(), part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0 && errno != EEXIST) return std::unexpected(last_error());
    file.reset(fd);
  }
  if (file.get() < 0) return std::unexpected(std::make_error_code(std::errc::file_exists));

  std::error_code error;
  // The umask may have taken bits away; the installer has to be runnable by its owner.
  if (::fchmod(file.get(), 0700) != 0) error = last_error();
  for (const auto piece : pieces) {
    if (error) break;
    if (!write_all(file.get(), piece)) error = last_error();
  }
  // A close error counts only when nothing failed before, so the first error is the one reported.
  if (!file.close() && !error) error = last_error();
  // renameat within the one directory replaces name in a single step.
  if (!error && ::renameat(directory.get(), part.c_str(), directory.get(), std::string(name).c_str()) != 0) {
    error = last_error();
  }
  // On failure only the fresh name is removed; the target is untouched, since the rename is the
  // last step.
  if (error) {
    ::unlinkat(directory.get(), part.c_str(), 0);
    return std::unexpected(error);
  }
  std::error_code ignored;
  // If no absolute path can be made, the folder as given is used.
  std::filesystem::path full = std::filesystem::absolute(folder, ignored);
  if (full.empty()) full = folder;
  return full / std::filesystem::path(std::string(name));
}

}  // namespace pelmora::platform
