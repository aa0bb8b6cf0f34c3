// The real main window under Xvfb with a window manager that applies size hints.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "config/build_app_context.hpp"
#include "shell/app.hpp"
#include "shell/default_backend.hpp"
#include "shell/gtk/gtk_window.hpp"

namespace pelmora {
namespace {

struct Observed {
  std::string title;
  int width = 0, height = 0;
  int shrunk_width = 0, shrunk_height = 0;
  int centre_offset_x = 9999, centre_offset_y = 9999;
  std::string uri;
};

// Polls the main loop until `done` holds or about `seconds` pass.
bool wait_until(const std::function<bool()>& done, double seconds) {
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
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
    wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk_window)); }, 60);
    seen.title = gtk_window_get_title(gtk_window);
    gtk_window_get_size(gtk_window, &seen.width, &seen.height);

    // The window manager places the window a moment after it is mapped; a busy machine takes longer.
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(gtk_window));
    const auto centred = [&] {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk_window, &frame);
      GdkRectangle screen;
      gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk_window), &screen);
      seen.centre_offset_x = (frame.x + frame.width / 2) - (screen.x + screen.width / 2);
      seen.centre_offset_y = (frame.y + frame.height / 2) - (screen.y + screen.height / 2);
      return std::abs(seen.centre_offset_x) <= 2 && std::abs(seen.centre_offset_y) <= 2;
    };
    wait_until(centred, 30);

    const char* uri = webkit_web_view_get_uri(window->web_view());
    seen.uri = uri ? uri : "";

    // Ask for less than the minimum; the window manager keeps it at the minimum.
    gtk_window_resize(gtk_window, 500, 400);
    wait_until(
        [&] {
          gtk_window_get_size(gtk_window, &seen.shrunk_width, &seen.shrunk_height);
          return seen.shrunk_width != seen.width || seen.shrunk_height != seen.height;
        },
        30);
    // A window manager that lets it shrink further may take a moment more to do so.
    wait_until([] { return false; }, 0.5);
    gtk_window_get_size(gtk_window, &seen.shrunk_width, &seen.shrunk_height);
    app.exit(0);
    return {};
  });
  auto app = builder.build(config::build_app_context(config::AssetTable()), shell::make_default_backend());
  ASSERT_TRUE(app.has_value()) << app.error().description;
  EXPECT_EQ(app->run_until_exit(), 0);

  EXPECT_EQ(seen.title, "\xD8\xA8\xD9\x84\xD9\x85\xD9\x88\xD8\xB1\xD8\xA7");
  EXPECT_EQ(seen.width, 1280);
  EXPECT_EQ(seen.height, 820);
  EXPECT_LE(std::abs(seen.centre_offset_x), 2);
  EXPECT_LE(std::abs(seen.centre_offset_y), 2);
  EXPECT_EQ(seen.uri, config::page_url_text());
  EXPECT_EQ(seen.shrunk_width, 900);
  EXPECT_EQ(seen.shrunk_height, 600);
}

}  // namespace
}  // namespace pelmora
