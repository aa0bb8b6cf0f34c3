#pragma once
// The files of an application's local origin, compiled in Brotli-compressed.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace pelmora::shell {

struct AssetEntry {
  std::string_view path;
  std::span<const std::uint8_t> stored;  // a complete Brotli stream
};

// A whole Brotli stream decompressed in pieces of up to 4,096 bytes; none when it is invalid or cut short.
std::optional<std::vector<std::uint8_t>> decompress_asset(std::span<const std::uint8_t> stored);

class AssetTable {
 public:
  // Refers to `entries`, which outlive it (compiled-in data); allocates nothing.
  explicit AssetTable(std::span<const AssetEntry> entries = {}) : asset_entries_(entries) {}

  // Start hook of the shell; nothing to do.
  void on_start() const {}

  // The decompressed file at exactly `path`, or none when there is no such file or its stream is bad.
  std::optional<std::vector<std::uint8_t>> read(std::string_view path) const;

  // Every entry with its stored (compressed) bytes, in table order.
  std::span<const AssetEntry> entries() const { return asset_entries_; }

  // Global hashes followed by the page's; no content policy is configured, so always empty.
  std::span<const std::string_view> policy_hashes(std::string_view path) const;

 private:
  std::span<const AssetEntry> asset_entries_;
};

}  // namespace pelmora::shell
