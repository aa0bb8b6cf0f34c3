// Files and links dragged onto the main window from another window, with the real pointer: the page
// stays where it is.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/gtk/glib_ptr.hpp"
#include "support/temp_folder.hpp"
#include "web_view_driver.hpp"

namespace pelmora {
namespace {

using shell::gtk::GCharPtr;
using shell::gtk::GErrorPtr;
using shell::gtk::GLibPtr;
using shell::gtk::GStrvPtr;
using shell::gtk::out;

// A position in screen coordinates, in pixels.
struct Point {
  int x, y;
};

// The screen position of a widget's centre.
Point centre_of(GtkWidget* widget) {
  // gdk_window_get_origin gives the screen position of the widget's GdkWindow, and the allocation
  // is added to it; a view allocated at 0 with width 1280 inside a window at x 400 gives a centre
  // x of 1040.
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
  GtkAllocation area;
  gtk_widget_get_allocation(widget, &area);
  return {x + area.x + area.width / 2, y + area.y + area.height / 2};
}

// A small window of this process that offers `uri` as a file or link to drag.
class DragSource {
 public:
  // The window is kept above the others, and its event box is the drag source: button 1 only, copy
  // only, offering the URI targets with info 0.
  explicit DragSource(std::string uri) : uri_(std::move(uri)) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 200, 120);
    gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
    box_ = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(box_), gtk_label_new("drag me"));
    gtk_container_add(GTK_CONTAINER(window_), box_);
    const GLibPtr<GtkTargetList, gtk_target_list_unref> targets(gtk_target_list_new(nullptr, 0));
    gtk_target_list_add_uri_targets(targets.get(), 0);
    gtk_drag_source_set(box_, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_source_set_target_list(box_, targets.get());
    // The callbacks get this as their user data, so copying is deleted; destroying the window in
    // the destructor also destroys the box and its signal handlers.
    g_signal_connect(box_, "drag-data-get", G_CALLBACK(&DragSource::on_get), this);
    g_signal_connect(box_, "drag-end", G_CALLBACK(&DragSource::on_end), this);
    // Placed at 20,20, so it stays clear of the main window, which the test moves to 400,150.
    gtk_window_move(GTK_WINDOW(window_), 20, 20);
    gtk_widget_show_all(window_);
  }
  DragSource(const DragSource&) = delete;
  DragSource& operator=(const DragSource&) = delete;
  ~DragSource() { gtk_widget_destroy(window_); }

  GtkWidget* widget() const { return box_; }
  bool ended() const { return ended_; }
  bool asked_for_data() const { return asked_; }

 private:
  // Runs when the drop target asks for the data. It hands over a list of one URI, ended by the
  // null pointer that gtk_selection_data_set_uris requires.
  static void on_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer self) {
    auto* source = static_cast<DragSource*>(self);
    source->asked_ = true;
    gchar* uris[] = {source->uri_.data(), nullptr};
    gtk_selection_data_set_uris(data, uris);
  }
  // Set when the drag finishes on either side; the test uses it to know the drop took place.
  static void on_end(GtkWidget*, GdkDragContext*, gpointer self) { static_cast<DragSource*>(self)->ended_ = true; }

  std::string uri_;
  GtkWidget* window_ = nullptr;
  GtkWidget* box_ = nullptr;
  bool ended_ = false;
  bool asked_ = false;
};

// Presses the first button on `from`, drags to `to` and lets go, as a person would; runs the main
// loop meanwhile so that both ends of the drag are served.
::testing::AssertionResult drag_with_pointer(Point from, Point to) {
  // Formats a point as the "x y" pair that xdotool mousemove takes.
  const auto at = [](Point p) { return std::to_string(p.x) + " " + std::to_string(p.y); };
  // Presses on the source, moves it 15 pixels to start the drag, passes over the midpoint, then
  // moves to the target and 8 pixels past it before letting go. The pauses and --sync give GTK
  // time to handle each step, so the target sees motion and then the drop.
  const std::string script = "mousemove --sync " + at(from) + " sleep 0.3 mousedown 1 sleep 0.2 mousemove --sync " +
                             at({from.x + 15, from.y + 15}) + " sleep 0.3 mousemove --sync " +
                             at({(from.x + to.x) / 2, (from.y + to.y) / 2}) + " sleep 0.3 mousemove --sync " + at(to) +
                             " sleep 0.5 mousemove --sync " + at({to.x + 8, to.y + 8}) +
                             " sleep 0.5 mouseup 1 sleep 0.3";
  GStrvPtr argv;
  if (!g_shell_parse_argv(("xdotool " + script).c_str(), nullptr, out(argv), nullptr)) {
    return ::testing::AssertionFailure() << "bad xdotool script";
  }
  GPid pid = 0;
  GErrorPtr error;
  // Not reaping the child is required for g_child_watch_add_full to observe the exit; xdotool is
  // looked up on PATH.
  if (!g_spawn_async(nullptr, argv.get(), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid,
                     out(error))) {
    return ::testing::AssertionFailure() << "xdotool did not start: " << error->message;
  }
  // Shared with the watch, which outlives this call when xdotool hangs.
  struct Exit {
    bool done = false;
    int status = -1;
  };
  // The watch holds its own heap-allocated shared_ptr, freed by the destroy function when the
  // watch is removed. If waiting gives up first, the callback still writes into a live Exit.
  const auto xdotool = std::make_shared<Exit>();
  g_child_watch_add_full(
      G_PRIORITY_DEFAULT, pid,
      [](GPid child, gint wait_status, gpointer data) {
        Exit& seen = **static_cast<std::shared_ptr<Exit>*>(data);
        seen.done = true;
        seen.status = wait_status;
        // Releases the child's pid once its exit status has been recorded.
        g_spawn_close_pid(child);
      },
      new std::shared_ptr<Exit>(xdotool), [](gpointer data) { delete static_cast<std::shared_ptr<Exit>*>(data); });
  // wait_until runs the main loop while it waits, so the drag source and the web view both handle
  // their events as xdotool moves the pointer.
  if (!wait_until([&] { return xdotool->done; })) return ::testing::AssertionFailure() << "xdotool did not finish";
  // This is the raw wait status, so it is non-zero both when xdotool exits with an error and when
  // it is killed by a signal.
  if (xdotool->status != 0) return ::testing::AssertionFailure() << "xdotool failed with " << xdotool->status;
  return ::testing::AssertionSuccess();
}

TEST(OutsideDrops, AFileOrALinkDroppedOnTheWindowLeavesThePageInPlace) {
  testing::TempFolder folder;
  const std::string file = folder.path() / "dropped.html";
  testing::write_file(file, "<!doctype html><title>dropped</title><p>a dropped file");
  const GCharPtr file_uri(g_filename_to_uri(file.c_str(), nullptr, nullptr));
  // Two drops are made: a local HTML file, as a file URI, and a web link.
  const std::vector<std::string> dropped = {file_uri.get(), "https://example.invalid/dropped-link"};

  shell::AppContext context = local_page_context();
  shell::gtk::GtkBackend backend{built_extension()};
  // The sink answers every command with true; this test does not depend on the bridge.
  ASSERT_TRUE(backend.initialise(context, [](shell::InvokeMessage, auto reply) { reply(true, "true"); }));
  auto window = backend.create_window(context.config.window_configs.at(0));
  ASSERT_TRUE(window.has_value()) << window.error().description;
  WebKitWebView* view = web_view_of(*window);
  ASSERT_NE(view, nullptr);
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  // Moved away from the drag source's window at 20,20, so that the two windows do not overlap.
  gtk_window_move(GTK_WINDOW(toplevel), 400, 150);
  ASSERT_TRUE(load(view, kLocalPage));
  // A value held only in the current document; any navigation to another document would lose it.
  ASSERT_EQ(run_in_page(view, "window.marker = 'the first document'; return marker;"), "\"the first document\"");

  for (const std::string& uri : dropped) {
    SCOPED_TRACE(uri);
    // A new source for each URI, destroyed at the end of each pass, so each drag starts from a
    // fresh window.
    DragSource source(uri);
    ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(source.widget()); }));
    // A condition that is never true turns wait_until into a pause that keeps the main loop
    // running; its false result is ignored on purpose.
    wait_until([] { return false; }, 0.5);  // let the window manager place both windows
    ASSERT_TRUE(drag_with_pointer(centre_of(source.widget()), centre_of(GTK_WIDGET(view))));
    // The drag really reached the window and ended there.
    ASSERT_TRUE(wait_until([&] { return source.ended(); }, 10));
    wait_until([] { return false; }, 2.0);  // time for a load the drop might have started

    // Both the address and the marker are checked, so neither a load of the dropped URI nor a
    // reload of the same page can go unnoticed.
    EXPECT_STREQ(webkit_web_view_get_uri(view), kLocalPage);
    EXPECT_EQ(run_in_page(view, "return window.marker;"), "\"the first document\"");
  }
}

}  // namespace
}  // namespace pelmora
