#pragma once
// Files that only their owner may read, write or run, put in place whole.
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

namespace pelmora::platform {

// The user's temporary folder: $TMPDIR when it is set and not empty, else /tmp.
std::filesystem::path temporary_folder();

// Writes `pieces`, in order, as the file `name` in `folder`, with mode 0700. The bytes go to a new file
// of a fresh name in the same folder, which then takes the place of `name` in one rename: whatever stood
// at `name` (a file, a symbolic link) is replaced and never followed or written through, and nobody
// sees the file half-written. On failure nothing new is left behind. Gives the file's path.
std::expected<std::filesystem::path, std::error_code> replace_with_private_executable(
    const std::filesystem::path& folder, std::string_view name, std::span<const std::span<const char>> pieces);

}  // namespace pelmora::platform
