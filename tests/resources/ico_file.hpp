/*
 * Helpers that read a whole file as bytes and parse the directory of an .ico container. read_ico
 * checks the 6-byte header and the bounds of each 16-byte directory entry, then returns entries
 * whose image spans point into the caller's buffer, so that buffer must outlive them. le16 and
 * le32 do no bounds checks of their own, so they rely on sizes checked beforehand.
 */
#pragma once
// Reading of icon container files for the resource tests.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace pelmora::testing {

// Reads in binary mode so no bytes are translated; a file that cannot be opened yields an empty
// vector.
inline std::vector<std::uint8_t> read_binary_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Low byte first, so the bytes {0x34, 0x12} give 0x1234; the second byte is promoted to int before
// the shift.
inline std::uint16_t le16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// Two little-endian halves, with the one at `at` as the low half.
inline std::uint32_t le32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(le16(bytes, at)) | static_cast<std::uint32_t>(le16(bytes, at + 2)) << 16;
}

// True only when the first 8 bytes equal the PNG signature; anything shorter is false.
inline bool is_png(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  return bytes.size() >= sizeof kSignature && std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin());
}

struct IcoEntry {
  // Stored as a single byte, so 0 stands for 256.
  unsigned width;  // the stored 0 already read as 256
  unsigned height;
  unsigned planes;
  unsigned bit_count;
  std::span<const std::uint8_t> image;
};

// The directory of an .ico file; the images refer into `file`.
inline std::expected<std::vector<IcoEntry>, std::string> read_ico(std::span<const std::uint8_t> file) {
  // The first two fields must be 0 and 1; the image count sits at byte 4.
  if (file.size() < 6 || le16(file, 0) != 0 || le16(file, 2) != 1) return std::unexpected("not an icon file");
  const std::size_t count = le16(file, 4);
  // Each entry takes 16 bytes after the 6-byte header, so 3 images need 54 bytes.
  if (file.size() < 6 + 16 * count) return std::unexpected("directory cut short");
  std::vector<IcoEntry> entries;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + 16 * i;
    const std::size_t size = le32(file, at + 8);
    const std::size_t offset = le32(file, at + 12);
    // Testing offset first keeps file.size() - offset from wrapping around.
    if (offset > file.size() || size > file.size() - offset) return std::unexpected("image outside the file");
    // Width and height use the 0-as-256 rule; planes sits at +4 and bit count at +6 within the
    // entry.
    entries.push_back({file[at] == 0 ? 256u : file[at], file[at + 1] == 0 ? 256u : file[at + 1], le16(file, at + 4),
                       le16(file, at + 6), file.subspan(offset, size)});
  }
  return entries;
}

}  // namespace pelmora::testing
