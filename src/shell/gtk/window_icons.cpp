/*
 * Turns the program's icon data into GdkPixbuf images for its windows. Raw RGBA pixels become a
 * pixbuf, an icon file's directory yields the PNG images it holds, and a compiled-in PNG is
 * decoded on its own. program_icon_list gathers all three sources in priority order and keeps the
 * first image of each width and height, so the icon the program names wins over compiled-in ones
 * of the same size. Every pixbuf handed back carries one reference that the caller owns.
 */
#include "shell/gtk/window_icons.hpp"

#include <cstddef>
#include <cstdint>

#include "shell/gtk/glib_ptr.hpp"

namespace pelmora::embedded {
extern const unsigned char program_icon_group[];
extern const std::size_t program_icon_group_size;
extern const unsigned char program_icon_128[];
extern const std::size_t program_icon_128_size;
}  // namespace pelmora::embedded

namespace pelmora::shell::gtk {
namespace {

// An icon file starts with a 6-byte header (reserved field, type, image count), followed by one
// 16-byte directory entry per image.
constexpr std::size_t kHeaderSize = 6;
constexpr std::size_t kEntrySize = 16;

// Reads `width` bytes from `at`, lowest byte first: bytes 0x34 0x12 with width 2 give 0x1234. The
// caller checks the range beforehand.
std::uint32_t little_endian(std::span<const unsigned char> bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= std::uint32_t{bytes[at + i]} << (8 * i);
  return value;
}

GdkPixbuf* decode_png(std::span<const unsigned char> png) {
  const GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return nullptr;
  const bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr);
  // Closing is needed in every case; a failed close means a broken image.
  if (!gdk_pixbuf_loader_close(loader.get(), nullptr) || !written) return nullptr;
  // The loader's own image, which goes with it.
  return retain(gdk_pixbuf_loader_get_pixbuf(loader.get())).release();
}

bool same_size(GdkPixbuf* a, GdkPixbuf* b) {
  return gdk_pixbuf_get_width(a) == gdk_pixbuf_get_width(b) && gdk_pixbuf_get_height(a) == gdk_pixbuf_get_height(b);
}

}  // namespace

GdkPixbuf* pixbuf_from(const IconImage& image) {
  // Rows are tightly packed at 4 bytes per pixel, so a 16×16 image needs exactly 1024 bytes; any
  // other length is refused.
  const std::size_t expected = std::size_t{image.pixel_width} * image.pixel_height * 4;
  if (image.pixel_width == 0 || image.pixel_height == 0 || image.rgba.size() != expected) return nullptr;
  // The pixbuf takes its own reference to the bytes, so dropping this one on return leaves the
  // pixels alive.
  const GLibPtr<GBytes, g_bytes_unref> bytes(g_bytes_new(image.rgba.data(), image.rgba.size()));
  return gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.pixel_width),
                                   static_cast<int>(image.pixel_height), static_cast<int>(image.pixel_width * 4));
}

GList* icon_file_images(std::span<const unsigned char> ico) {
  // Only files whose reserved field is 0 and whose type is 1 (an icon, not a cursor) are read.
  if (ico.size() < kHeaderSize || little_endian(ico, 0, 2) != 0 || little_endian(ico, 2, 2) != 1) return nullptr;
  const std::size_t count = little_endian(ico, 4, 2);
  GList* images = nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    // Entry 2 starts at 6 + 2·16 = 38 and needs bytes up to 54. A count larger than the file holds
    // stops at the first entry that runs past the end.
    const std::size_t entry = kHeaderSize + i * kEntrySize;
    if (entry + kEntrySize > ico.size()) break;
    const std::size_t size = little_endian(ico, entry + 8, 4);
    const std::size_t offset = little_endian(ico, entry + 12, 4);
    // The size is compared with the room left after the offset, so offset + size is never computed
    // and cannot overflow.
    if (offset > ico.size() || size > ico.size() - offset) continue;
    // Entries that do not decode as PNG are dropped, and the loop goes on.
    if (GdkPixbuf* image = decode_png(ico.subspan(offset, size))) images = g_list_append(images, image);
  }
  return images;
}

GList* program_icon_list(const std::optional<IconImage>& default_icon) {
  GList* candidates = nullptr;
  if (GdkPixbuf* named = default_icon ? pixbuf_from(*default_icon) : nullptr) {
    candidates = g_list_append(candidates, named);
  }
  candidates =
      g_list_concat(candidates, icon_file_images({embedded::program_icon_group, embedded::program_icon_group_size}));
  if (GdkPixbuf* large = decode_png({embedded::program_icon_128, embedded::program_icon_128_size})) {
    candidates = g_list_append(candidates, large);
  }
  // One image per size, the first of each size.
  GList* images = nullptr;
  for (GList* each = candidates; each; each = each->next) {
    auto* image = GDK_PIXBUF(each->data);
    bool seen = false;
    // A candidate is a duplicate when a kept image has the same width and height.
    for (GList* kept = images; kept && !seen; kept = kept->next) seen = same_size(GDK_PIXBUF(kept->data), image);
    if (seen) {
      // A duplicate gives up its reference here, while a kept image moves its reference into
      // `images`.
      g_object_unref(image);
    } else {
      images = g_list_append(images, image);
    }
  }
  // Frees only the list nodes, because each pixbuf now belongs to `images` or has been released.
  g_list_free(candidates);
  return images;
}

}  // namespace pelmora::shell::gtk
