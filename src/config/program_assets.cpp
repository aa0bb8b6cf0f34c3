/*
 * Builds the local asset table from one compiled-in, Brotli-named placeholder page served at
 * "/index.html".
 */
#include "config/program_assets.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace pelmora::embedded {
extern const unsigned char placeholder_page_br[];
extern const std::size_t placeholder_page_br_size;
}  // namespace pelmora::embedded

namespace pelmora::config {

shell::AssetTable program_assets() {
  // The array is static, so the same entries, built once on the first call, back every table
  // returned afterwards.
  static const std::array<shell::AssetEntry, 1> entries{{
      {"/index.html",
       {reinterpret_cast<const std::uint8_t*>(embedded::placeholder_page_br), embedded::placeholder_page_br_size}},
  }};
  return shell::AssetTable(entries);
}

}  // namespace pelmora::config
