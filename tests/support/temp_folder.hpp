#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pelmora::testing {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes `text` to `path`, replacing what was there.
void write_file(const std::filesystem::path& path, std::string_view text);

// Writes a shell script with `body` after its "#!/bin/sh" line and makes it executable.
void write_script(const std::filesystem::path& path, std::string_view body);

// The file's content once it exists, or nothing when it has not appeared within `limit`.
std::optional<std::string> wait_for_file(const std::filesystem::path& path,
                                         std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace pelmora::testing
