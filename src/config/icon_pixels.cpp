/*
 * Exposes the compiled-in default window icon bytes as a read-only span whose length is the stored
 * size constant.
 */
#include "config/icon_pixels.hpp"

#include <cstddef>
#include <type_traits>

namespace pelmora::embedded {
extern const unsigned char default_window_icon_rgba[];
extern const std::size_t default_window_icon_rgba_size;
}  // namespace pelmora::embedded

namespace pelmora::config {

// The span of std::uint8_t is built straight from the unsigned char array, which compiles only
// because the two types are the same.
static_assert(std::is_same_v<std::uint8_t, unsigned char>);

std::span<const std::uint8_t> default_window_icon_pixels() {
  return {embedded::default_window_icon_rgba, embedded::default_window_icon_rgba_size};
}

}  // namespace pelmora::config
