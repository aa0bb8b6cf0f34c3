#include "config/icon_pixels.hpp"

#include <array>

namespace pelmora::config {
// Temporary: replaced by the compiled-in icon.
std::span<const std::uint8_t> default_window_icon_pixels() {
  static const std::array<std::uint8_t, 4096> pixels{};
  return pixels;
}
}  // namespace pelmora::config
