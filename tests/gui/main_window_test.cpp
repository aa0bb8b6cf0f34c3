// The real main window under Xvfb with a window manager that applies size hints.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "config/icon_pixels.hpp"
#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/window_icons.hpp"
#include "support/paths.hpp"

#include "config/build_app_context.hpp"
#include "config/program_assets.hpp"
#include "shell/app.hpp"
#include "shell/default_backend.hpp"
#include "shell/gtk/gtk_window.hpp"

namespace pelmora {
namespace {

// The offsets start at 9999, so if the window is never measured the check of at most 2 pixels
// fails.
struct Observed {
  std::string title;
  int width = 0, height = 0;
  int shrunk_width = 0, shrunk_height = 0;
  int centre_offset_x = 9999, centre_offset_y = 9999;
  std::string uri;
};

// Polls the main loop until `done` holds or about `seconds` pass.
bool wait_until(const std::function<bool()>& done, double seconds) {
  // The deadline is in microseconds of monotonic time: 0.5 seconds gives 500000.
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
  // done is checked before the deadline, so it is always tested at least once. Each pass runs one
  // main loop iteration without blocking and then sleeps 10 ms.
  while (!done()) {
    if (g_get_monotonic_time() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(10000);
  }
  return true;
}

TEST(MainWindow, OpensCentredAtItsSizeWithItsTitleOnThePageAddress) {
  Observed seen;
  shell::Builder builder;
  builder.setup([&seen](const shell::AppHandle& app) -> std::expected<void, shell::Error> {
    auto window = std::dynamic_pointer_cast<shell::gtk::GtkWebWindow>(app.get_webview_window("main"));
    if (!window) return std::unexpected(shell::Error{"no main window"});
    GtkWindow* gtk_window = window->gtk_window();
    // The setup may run before the window is mapped, so the title and size are read once it is, or
    // after 60 s.
    wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk_window)); }, 60);
    seen.title = gtk_window_get_title(gtk_window);
    gtk_window_get_size(gtk_window, &seen.width, &seen.height);

    // The window manager places the window a moment after it is mapped; a busy machine takes longer.
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(gtk_window));
    // Compares the centre of the frame, decorations included, with the centre of the monitor's
    // work area, allowing 2 pixels; a frame at x 320 of width 1280 on a work area of width 1920
    // gives an offset of 0.
    const auto centred = [&] {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk_window, &frame);
      GdkRectangle screen;
      gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk_window), &screen);
      seen.centre_offset_x = (frame.x + frame.width / 2) - (screen.x + screen.width / 2);
      seen.centre_offset_y = (frame.y + frame.height / 2) - (screen.y + screen.height / 2);
      return std::abs(seen.centre_offset_x) <= 2 && std::abs(seen.centre_offset_y) <= 2;
    };
    // The result is ignored: the expectations after run_until_exit check the offsets this lambda
    // last stored.
    wait_until(centred, 30);

    const char* uri = webkit_web_view_get_uri(window->web_view());
    // A view with no address yet gives a null pointer, which is stored as an empty string.
    seen.uri = uri ? uri : "";

    // Ask for less than the minimum; the window manager keeps it at the minimum.
    gtk_window_resize(gtk_window, 500, 400);
    // Waits up to 30 s for the size to change from the first reading. A window manager that keeps
    // the window at its size leaves this to time out, and the last reading below still holds.
    wait_until(
        [&] {
          gtk_window_get_size(gtk_window, &seen.shrunk_width, &seen.shrunk_height);
          return seen.shrunk_width != seen.width || seen.shrunk_height != seen.height;
        },
        30);
    // A window manager that lets it shrink further may take a moment more to do so.
    wait_until([] { return false; }, 0.5);
    // This final reading is the one the expectations check, against the minimum of 900 by 600.
    gtk_window_get_size(gtk_window, &seen.shrunk_width, &seen.shrunk_height);
    app.exit(0);
    return {};
  });
  // The cast to GtkWebWindow only succeeds when the default backend is the GTK one; otherwise the
  // setup returns an error.
  auto app = builder.build(config::build_app_context(config::program_assets()), shell::make_default_backend());
  ASSERT_TRUE(app.has_value()) << app.error().description;
  EXPECT_EQ(app->run_until_exit(), 0);

  // The title is compared as its UTF-8 bytes.
  EXPECT_EQ(seen.title, "\xD8\xA8\xD9\x84\xD9\x85\xD9\x88\xD8\xB1\xD8\xA7");
  EXPECT_EQ(seen.width, 1280);
  EXPECT_EQ(seen.height, 820);
  EXPECT_LE(std::abs(seen.centre_offset_x), 2);
  EXPECT_LE(std::abs(seen.centre_offset_y), 2);
  EXPECT_EQ(seen.uri, config::page_url_text());
  EXPECT_EQ(seen.shrunk_width, 900);
  EXPECT_EQ(seen.shrunk_height, 600);
}

// Every image of _NET_WM_ICON by size, each pixel as the window manager reads it (ARGB).
std::map<std::pair<int, int>, std::vector<std::uint32_t>> net_wm_icon(GdkWindow* window) {
  std::map<std::pair<int, int>, std::vector<std::uint32_t>> images;
  GdkAtom type = GDK_NONE;
  gint format = 0;
  gint length = 0;
  shell::gtk::GFreePtr<guchar> data;
  // Reads the whole property, up to G_MAXLONG, as CARDINAL values. If the window has no such
  // property, the map comes back empty.
  if (!gdk_property_get(window, gdk_atom_intern_static_string("_NET_WM_ICON"),
                        gdk_atom_intern_static_string("CARDINAL"), 0, G_MAXLONG, FALSE, &type, &format, &length,
                        shell::gtk::out(data))) {
    return images;
  }
  // Format 32 comes as C longs, whatever their width.
  const auto* values = reinterpret_cast<const unsigned long*>(data.get());
  // length is in bytes, so with 8-byte longs a single 16 by 16 image, 2 + 256 values, arrives as
  // 2064 bytes and gives a count of 258. Any format other than 32 gives no values.
  const std::size_t count = format == 32 ? static_cast<std::size_t>(length) / sizeof(unsigned long) : 0;
  // Each image is its width and its height followed by width times height pixels; the loop needs
  // at least both size values to go on.
  for (std::size_t at = 0; at + 2 <= count;) {
    const auto width = static_cast<int>(values[at]);
    const auto height = static_cast<int>(values[at + 1]);
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    at += 2;
    // Stops at a size that is not positive or at pixels that would run past the data. Comparing
    // with count - at cannot overflow, because at never passes count here.
    if (width <= 0 || height <= 0 || pixels > count - at) break;
    // The map is keyed by size, so a second image of a size already seen has its pixels added
    // after the first image's.
    auto& image = images[{width, height}];
    for (std::size_t i = 0; i < pixels; ++i) image.push_back(static_cast<std::uint32_t>(values[at + i]));
    at += pixels;
  }
  return images;
}

TEST(MainWindow, CarriesTheProgramsIconInEverySize) {
  std::map<std::pair<int, int>, std::vector<std::uint32_t>> icon;
  shell::Builder builder;
  builder.setup([&icon](const shell::AppHandle& app) -> std::expected<void, shell::Error> {
    auto window = std::dynamic_pointer_cast<shell::gtk::GtkWebWindow>(app.get_webview_window("main"));
    if (!window) return std::unexpected(shell::Error{"no main window"});
    GtkWidget* widget = GTK_WIDGET(window->gtk_window());
    // Waits up to 10 s for the window to be mapped before reading its property.
    wait_until([&] { return gtk_widget_get_mapped(widget); }, 10);
    icon = net_wm_icon(gtk_widget_get_window(widget));
    app.exit(0);
    return {};
  });
  auto app = builder.build(config::build_app_context(config::program_assets()), shell::make_default_backend());
  ASSERT_TRUE(app.has_value()) << app.error().description;
  EXPECT_EQ(app->run_until_exit(), 0);

  // The sizes of the executable's icon group and of the bundle's icons.
  std::vector<std::pair<int, int>> sizes;
  // A map keeps its keys in order, so the sizes come out from smallest to largest, and the
  // comparison with expected also checks for duplicates.
  for (const auto& [size, pixels] : icon) sizes.push_back(size);
  const std::vector<std::pair<int, int>> expected{{16, 16}, {24, 24},   {32, 32},  {48, 48},
                                                  {64, 64}, {128, 128}, {256, 256}};
  EXPECT_EQ(sizes, expected);

  // The 32 x 32 image is the program's own default window icon, pixel for pixel.
  const auto rgba = config::default_window_icon_pixels();
  ASSERT_EQ(rgba.size(), 32u * 32u * 4u);
  const auto& shown = icon[{32, 32}];
  ASSERT_EQ(shown.size(), 32u * 32u);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const std::uint8_t* p = &rgba[i * 4];
    // Repacks RGBA bytes as ARGB: red 0x11, green 0x22, blue 0x33 and alpha 0xFF give 0xFF112233.
    const std::uint32_t argb = std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
    if (shown[i] != argb) ++differing;
  }
  EXPECT_EQ(differing, 0u);
}

TEST(IconFileImages, TakesTheEntriesThatDecodeAndSkipsTheRest) {
  // The icon is read from the source tree. If the file cannot be read, the vector is empty and the
  // size check below stops the test.
  std::ifstream in(testing::source_dir() + "/icons/icon.ico", std::ios::binary);
  const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Six bytes of header and at least one 16-byte directory entry must be present for the cases
  // below to edit.
  ASSERT_GT(file.size(), 6u + 16u);
  // Each case starts from a fresh copy of the file with one change applied.
  auto with = [&file](const std::function<void(std::vector<std::uint8_t>&)>& change) {
    std::vector<std::uint8_t> bytes(file.begin(), file.end());
    change(bytes);
    return bytes;
  };
  // Writes a 32-bit value in little-endian byte order, the byte order of the icon directory.
  auto set32 = [](std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  // Directory entries start right after the 6-byte header. Within an entry, the image's size is at
  // +8 and its offset at +12; bytes 2 and 4 of the header hold the type and the low byte of the
  // entry count.
  const std::size_t first_entry = 6;
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    unsigned images;
  } cases[] = {
      {"the file as built", with([](auto&) {}), 6},
      {"too short for its header", {0, 0, 1}, 0},
      {"not an icon (type 2 is a cursor)", with([](auto& b) { b[2] = 2; }), 0},
      {"first entry's image beyond the end",
       with([&](auto& b) { set32(b, first_entry + 12, static_cast<std::uint32_t>(b.size())); }), 5},
      {"first entry's size past the end", with([&](auto& b) { set32(b, first_entry + 8, 0xFFFFFFF0u); }), 5},
      {"first entry's image not PNG", with([&](auto& b) { b[b[first_entry + 12] | b[first_entry + 13] << 8] = 0; }), 5},
      {"a directory longer than the file", with([](auto& b) { b[4] = 0xFF; }), 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The caller owns the returned list and its objects, so each element is released with
    // g_object_unref.
    GList* images = shell::gtk::icon_file_images(c.bytes);
    EXPECT_EQ(g_list_length(images), c.images);
    g_list_free_full(images, g_object_unref);
  }
}

}  // namespace
}  // namespace pelmora
