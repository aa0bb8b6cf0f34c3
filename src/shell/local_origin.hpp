#pragma once
// The program's local origin: the custom scheme that serves the compiled-in files.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/asset_table.hpp"

namespace pelmora::shell {

inline constexpr char kLocalScheme[] = "pelmora";

// Whether a page URL, as the web view serialises it, belongs to the local origin (scheme "pelmora",
// any letter case). Anything else, malformed text included, counts as remote.
bool is_local_origin_url(std::string_view page_url);

// The table path for a requested path: a folder ("/", "/docs/") means its index.html.
std::string local_asset_path(std::string_view request_path);

// Content type by file extension (case-insensitive); unknown extensions are plain bytes.
std::string_view content_type_for(std::string_view path);

struct LocalAsset {
  std::vector<std::uint8_t> bytes;
  std::string_view content_type;
};

// The file that a request of the local origin asks for; none when the table has no such file.
std::optional<LocalAsset> read_local_asset(const AssetTable* assets, std::string_view request_path);

}  // namespace pelmora::shell
