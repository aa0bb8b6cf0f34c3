#pragma once
#include <cstdint>
#include <span>

namespace pelmora::config {

inline constexpr std::uint32_t kDefaultWindowIconWidth = 32;
inline constexpr std::uint32_t kDefaultWindowIconHeight = 32;

// The default window icon: 32 x 32 pixels, RGBA (not premultiplied), rows top to bottom.
// Refers to the compiled-in bytes; nothing is copied.
std::span<const std::uint8_t> default_window_icon_pixels();

}  // namespace pelmora::config
