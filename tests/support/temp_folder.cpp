/*
 * Makes per-test folders and files. TempFolder creates a unique folder with mkdtemp and deletes it
 * recursively in its destructor. write_file replaces a file's content and throws on failure, and
 * write_script builds on it. wait_for_file polls for a file, which lets a test wait for output
 * written by another process.
 */
#include "support/temp_folder.hpp"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace pelmora::testing {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pelmora-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern becomes the path of the created folder.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // The stream is checked after writing, so a failed open or write both throw.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_script(const std::filesystem::path& path, std::string_view body) {
  write_file(path, "#!/bin/sh\n" + std::string(body) + "\n");
  // Adds read, write and execute for the owner and keeps the other permission bits.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
}

std::optional<std::string> wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // Checks every 10 ms until the file exists or the limit passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace pelmora::testing
