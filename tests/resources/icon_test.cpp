/*
 * Checks the icon assets. The first test requires icon.ico's directory to hold six 32-bit PNG
 * images of sizes 32, 16, 24, 48, 64 and 256, in that order. The second requires the bundle PNGs
 * to decode to the size in their names. The third requires the default window icon's pixels to
 * equal, byte for byte, the decoded 32-pixel image from the .ico. decode_png turns PNG bytes into
 * tightly packed RGBA through a gdk-pixbuf loader, and each test compares that result with the
 * expected sizes or pixels.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "config/icon_pixels.hpp"
#include "resources/ico_file.hpp"
#include "support/paths.hpp"

namespace {

using pelmora::testing::read_binary_file;
using pelmora::testing::read_ico;

// Once decode_png fills it, rgba holds width * height * 4 bytes, four per pixel in R, G, B, A
// order.
struct Decoded {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<std::uint8_t> rgba;  // rows top to bottom, no row padding
};

// Decodes a PNG with gdk-pixbuf, which keeps alpha unpremultiplied.
std::expected<Decoded, std::string> decode_png(std::span<const std::uint8_t> png) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  // A failure to create the loader returns the loader's own error text.
  if (loader == nullptr) return std::unexpected(error->message);
  // This result is kept only when the loader closes cleanly but yields no pixbuf.
  std::expected<Decoded, std::string> result = std::unexpected("no image");
  // The loader must be closed after writing to finish decoding. When the write fails, the || skips
  // the close, and the write's error is reported.
  if (!gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) || !gdk_pixbuf_loader_close(loader, &error)) {
    result = std::unexpected(error->message);
    g_error_free(error);
  } else if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
    // Only 8-bit, four-channel images with alpha are accepted, so each pixel below is exactly four
    // bytes.
    if (gdk_pixbuf_get_n_channels(pixbuf) != 4 || !gdk_pixbuf_get_has_alpha(pixbuf) ||
        gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
      result = std::unexpected("not 8-bit RGBA");
    } else {
      Decoded out{static_cast<unsigned>(gdk_pixbuf_get_width(pixbuf)),
                  static_cast<unsigned>(gdk_pixbuf_get_height(pixbuf)),
                  {}};
      const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
      // The rowstride may exceed width * 4 because of row padding. Copying only width * 4 bytes
      // per row drops that padding; for example, a 32-pixel row gives 128 bytes.
      const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
      for (std::size_t y = 0; y < out.height; ++y)
        out.rgba.insert(out.rgba.end(), pixels + y * stride, pixels + y * stride + out.width * 4);
      result = std::move(out);
    }
  }
  // The pixbuf belongs to the loader, so releasing the loader also releases it. The copied bytes
  // in result stay valid.
  g_object_unref(loader);
  return result;
}

std::string icon_path(const char* name) { return pelmora::testing::source_dir() + "/icons/" + name; }

TEST(IconFile, DirectoryHoldsSixPngImagesInOrder) {
  const auto file = read_binary_file(icon_path("icon.ico"));
  const auto entries = read_ico(file);
  ASSERT_TRUE(entries) << entries.error();
  // The directory order under test puts 32 first, not in ascending order.
  const unsigned sizes[] = {32, 16, 24, 48, 64, 256};
  ASSERT_EQ(entries->size(), std::size(sizes));
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const auto& entry = (*entries)[i];
    EXPECT_EQ(entry.width, sizes[i]);
    EXPECT_EQ(entry.height, sizes[i]);
    EXPECT_EQ(entry.planes, 1u);
    EXPECT_EQ(entry.bit_count, 32u);
    ASSERT_TRUE(pelmora::testing::is_png(entry.image));
    const auto decoded = decode_png(entry.image);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, sizes[i]);
    EXPECT_EQ(decoded->height, sizes[i]);
  }
}

TEST(IconFile, BundlePngsHaveTheirNamedSizes) {
  const struct {
    const char* name;
    unsigned size;
  } cases[] = {{"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decode_png(read_binary_file(icon_path(c.name)));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, c.size);
    EXPECT_EQ(decoded->height, c.size);
  }
}

TEST(DefaultWindowIcon, EqualsTheIcoFiles32PixelImage) {
  const auto file = read_binary_file(icon_path("icon.ico"));
  const auto entries = read_ico(file);
  ASSERT_TRUE(entries) << entries.error();
  // The 32x32 entry is found by size rather than by position.
  const auto entry =
      std::find_if(entries->begin(), entries->end(), [](const auto& e) { return e.width == 32 && e.height == 32; });
  ASSERT_NE(entry, entries->end());
  const auto decoded = decode_png(entry->image);
  ASSERT_TRUE(decoded) << decoded.error();

  const auto pixels = pelmora::config::default_window_icon_pixels();
  // 4096 bytes is 32 * 32 pixels * 4 bytes.
  ASSERT_EQ(pixels.size(), 4096u);
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), decoded->rgba.begin(), decoded->rgba.end()));
  // Two calls return the same data pointer, so the function hands out one stored buffer rather
  // than building new pixels on each call.
  EXPECT_EQ(pixels.data(), pelmora::config::default_window_icon_pixels().data());
  // The corners lie outside the rounded square: an icon flattened onto a background would fail here.
  EXPECT_EQ(pixels[3], 0);
  // Byte 3 is the alpha of the top-left pixel, and byte 4095 is the alpha of the bottom-right
  // pixel.
  EXPECT_EQ(pixels[4095], 0);
}

}  // namespace
