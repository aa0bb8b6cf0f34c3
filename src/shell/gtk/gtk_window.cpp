/*
 * Builds and drives a top-level GTK window that holds one web view. create applies the window
 * settings, adds the view from create_web_view and connects GTK signals with the raw object
 * pointer as their data; the destructor disconnects them before destroying the window. show, hide,
 * minimize, unminimize and set_focus go through on_main, which runs them at once on the main
 * thread or posts them to the backend otherwise. Delete, configure and focus signals become
 * WindowEvents passed to each registered handler by dispatch.
 */
#include "shell/gtk/gtk_window.hpp"

#include <cmath>

#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/web_view_setup.hpp"
#include "shell/gtk/window_icons.hpp"

namespace pelmora::shell::gtk {

GtkWebWindow::GtkWebWindow(GtkBackend& backend, std::string label) : backend_(backend), label_(std::move(label)) {}

// Disconnecting by data first keeps any signal raised during destruction from reaching this
// object, whose pointer every handler was given.
GtkWebWindow::~GtkWebWindow() {
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

std::expected<std::shared_ptr<Window>, Error> GtkWebWindow::create(GtkBackend& backend,
                                                                   const WindowSettings& settings) {
  // The constructor is private and a shared_ptr owns the object from the start, which on_main's
  // shared_from_this needs.
  std::shared_ptr<GtkWebWindow> self(new GtkWebWindow(backend, settings.label));
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!widget) return std::unexpected(Error{"cannot create the window " + settings.label});
  self->window_ = GTK_WINDOW(widget);
  GtkWindow* window = self->window_;

  gtk_window_set_title(window, settings.window_title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(std::lround(settings.width)),
                              static_cast<int>(std::lround(settings.height)));
  GdkGeometry geometry{};
  int hints = 0;
  // A side left unset gets 0 as its minimum: only min_width 300.4 gives a minimum of 300 by 0.
  if (settings.min_width || settings.min_height) {
    geometry.min_width = static_cast<int>(std::lround(settings.min_width.value_or(0)));
    geometry.min_height = static_cast<int>(std::lround(settings.min_height.value_or(0)));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (settings.max_width || settings.max_height) {
    // An unset side defaults to G_MAXSHORT, so a max_width alone leaves the height practically
    // unbounded.
    geometry.max_width = static_cast<int>(std::lround(settings.max_width.value_or(G_MAXSHORT)));
    geometry.max_height = static_cast<int>(std::lround(settings.max_height.value_or(G_MAXSHORT)));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  gtk_window_set_resizable(window, settings.resizable);
  gtk_window_set_decorated(window, settings.decorations);
  gtk_window_set_deletable(window, settings.closable);
  gtk_window_set_skip_taskbar_hint(window, settings.skip_taskbar);
  gtk_window_set_keep_above(window, settings.always_on_top);
  gtk_window_set_keep_below(window, settings.always_on_bottom);
  gtk_window_set_accept_focus(window, settings.focusable);
  if (settings.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  // gtk_window_set_icon_list takes its own references, so the list and the references it holds are
  // released right after.
  if (GList* icons = program_icon_list(backend.context().default_window_icon)) {
    gtk_window_set_icon_list(window, icons);
    g_list_free_full(icons, g_object_unref);
  }

  self->web_view_ = create_web_view(backend, settings);
  // The container takes the view's floating reference, so the view is destroyed with the window.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(self->web_view_));

  if (settings.center) {
    // GTK centres the client area; once the frame's size is known, centre the whole frame.
    g_signal_connect(widget, "map-event", G_CALLBACK(&GtkWebWindow::on_first_map), self.get());
  }
  g_signal_connect(widget, "delete-event", G_CALLBACK(&GtkWebWindow::on_delete), self.get());
  g_signal_connect(widget, "configure-event", G_CALLBACK(&GtkWebWindow::on_configure), self.get());
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(&GtkWebWindow::on_focus), self.get());
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(&GtkWebWindow::on_focus), self.get());

  // The page starts loading before the window is shown; with visible false it stays hidden until
  // show is called.
  webkit_web_view_load_uri(self->web_view_, settings.page_url.href.c_str());
  if (settings.maximized) gtk_window_maximize(window);
  if (settings.fullscreen) gtk_window_fullscreen(window);
  if (settings.visible) gtk_widget_show_all(widget);
  return self;
}

std::expected<void, Error> GtkWebWindow::on_main(std::function<void(GtkWindow*)> action) {
  if (backend_.on_main_thread()) {
    action(window_);
    return {};
  }
  // Off the main thread the action is posted and success is returned before it runs; the weak
  // pointer turns it into a no-op if the window is gone by then.
  std::weak_ptr<GtkWebWindow> weak = shared_from_this();
  backend_.post([weak, action = std::move(action)] {
    if (auto self = weak.lock()) action(self->window_);
  });
  return {};
}

std::expected<void, Error> GtkWebWindow::show() {
  return on_main([](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
}

std::expected<void, Error> GtkWebWindow::hide() {
  return on_main([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
}

std::expected<void, Error> GtkWebWindow::unminimize() {
  return on_main([](GtkWindow* w) { gtk_window_deiconify(w); });
}

std::expected<void, Error> GtkWebWindow::minimize() {
  return on_main([](GtkWindow* w) { gtk_window_iconify(w); });
}

std::expected<void, Error> GtkWebWindow::set_focus() {
  return on_main([](GtkWindow* w) { gtk_window_present(w); });
}

void GtkWebWindow::on_window_event(WindowEventHandler handler) { handlers_.push_back(std::move(handler)); }

// Returns true when any handler prevented the close; all handlers still run.
bool GtkWebWindow::dispatch(WindowEvent::Kind kind) {
  WindowEvent event(kind);
  // Handlers may add handlers; walk a copy.
  const auto handlers = handlers_;
  for (const auto& handler : handlers) handler(event);
  return event.close_prevented();
}

gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  // TRUE stops GTK's default delete handling, so a prevented close leaves the window open.
  return static_cast<GtkWebWindow*>(self)->dispatch(WindowEvent::Kind::close_requested) ? TRUE : FALSE;
}

gboolean GtkWebWindow::on_first_map(GtkWidget* widget, GdkEvent*, gpointer self) {
  // Disconnecting here makes the centring happen only on the first map.
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(&GtkWebWindow::on_first_map), self);
  // Moved once the map has been handled, when the frame's size is known.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        GtkWidget* widget = GTK_WIDGET(data);
        if (GdkWindow* gdk_window = gtk_widget_get_window(widget)) {
          GdkRectangle frame;
          gdk_window_get_frame_extents(gdk_window, &frame);
          GdkRectangle area;
          gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk_window), &area);
          // Centres the frame in the monitor's work area: a 1920-wide area at x 0 and an 800-wide
          // frame give x = (1920 - 800) / 2 = 560.
          gtk_window_move(GTK_WINDOW(widget), area.x + (area.width - frame.width) / 2,
                          area.y + (area.height - frame.height) / 2);
        }
        return G_SOURCE_REMOVE;
      },
      g_object_ref(widget), g_object_unref);
  return FALSE;
}

gboolean GtkWebWindow::on_configure(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkWebWindow*>(self)->dispatch(WindowEvent::Kind::resized);
  // FALSE, here and in on_focus, lets GTK's own handling of the event go on.
  return FALSE;
}

// Focus-in and focus-out both land here and dispatch the same focus_changed kind.
gboolean GtkWebWindow::on_focus(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkWebWindow*>(self)->dispatch(WindowEvent::Kind::focus_changed);
  return FALSE;
}

}  // namespace pelmora::shell::gtk
