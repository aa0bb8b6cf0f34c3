#pragma once
#include <cstdint>
#include <span>

namespace pelmora::config {
std::span<const std::uint8_t> default_window_icon_pixels();
}  // namespace pelmora::config
