/*
 * Builds tray icons in one of two ways, chosen at run time. It uses an indicator item when the
 * session bus has a status notifier watcher, and otherwise a GtkStatusIcon for XEmbed trays. Both
 * use GtkTrayMenu, whose items pass their ids to the sink. The indicator form writes the icon as a
 * PNG into a private per-user folder, because hosts load it by name, and deletes that file on
 * removal. On both forms remove() is a no-op when repeated, and the destructor calls it.
 */
#include "shell/gtk/gtk_tray.hpp"

#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/window_icons.hpp"

namespace pelmora::shell::gtk {
namespace {

// Waits at most this long for the bus to say whether a watcher is there.
constexpr int kWatcherQueryTimeoutMs = 1000;

// One per menu item; the signal connection owns it and free_binding deletes it when the item goes.
struct ItemBinding {
  std::string id;
  MenuSink sink;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  const auto* binding = static_cast<const ItemBinding*>(data);
  // The handler may end the program or rebuild menus; keep our own copies.
  const MenuEvent event{binding->id};
  const MenuSink sink = binding->sink;
  if (sink) sink(event);
}

void free_binding(gpointer data, GClosure*) { delete static_cast<ItemBinding*>(data); }

// Encodes the image to PNG in memory, then writes it through a temporary file and rename with mode
// 0600, so a reader never sees a half-written file; false on any failure.
bool write_png(const IconImage& image, const std::string& path) {
  const GObjectPtr<GdkPixbuf> pixbuf(pixbuf_from(image));
  if (!pixbuf) return false;
  GCharPtr buffer;
  gsize size = 0;
  bool written = gdk_pixbuf_save_to_buffer(pixbuf.get(), out(buffer), &size, "png", nullptr, nullptr);
  written = written && g_file_set_contents_full(path.c_str(), buffer.get(), static_cast<gssize>(size),
                                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, nullptr);
  return written;
}

// X requests are buffered; the process may end right after a removal.
void flush_display() {
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

}  // namespace

// If the bus cannot be reached, or gives no answer within the timeout, XEmbed is used.
TrayKind choose_tray_kind() {
  const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return TrayKind::xembed;
  // The call takes the floating arguments.
  const GVariantPtr reply(
      g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", kStatusNotifierWatcher), G_VARIANT_TYPE("(b)"),
                                  G_DBUS_CALL_FLAGS_NONE, kWatcherQueryTimeoutMs, nullptr, nullptr));
  if (!reply) return TrayKind::xembed;
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  return owned ? TrayKind::status_notifier_item : TrayKind::xembed;
}

// A per-user folder under the runtime folder, made 0700 and checked before any image is written to
// it.
std::expected<std::string, Error> tray_image_folder(const std::string& identifier) {
  // The runtime folder when the session has one; GLib falls back to the user's cache folder.
  const std::string folder = std::string(g_get_user_runtime_dir()) + "/" + identifier;
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    return std::unexpected(Error{"cannot create " + folder + ": " + std::strerror(errno)});
  }
  struct stat info {};
  // lstat rather than stat: a symbolic link in place of the folder fails S_ISDIR and is refused,
  // and so is a folder owned by another user.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return std::unexpected(Error{folder + " is not a folder of this user"});
  }
  // An existing folder with other permissions is narrowed: mode 0755 gets a chmod to 0700, while
  // 0700 is left alone.
  if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    return std::unexpected(Error{"cannot make " + folder + " private: " + std::strerror(errno)});
  }
  return folder;
}

GtkTrayMenu::GtkTrayMenu(const Menu* menu, MenuSink sink) {
  // Ours from the start: adopting sinks the new widget's floating reference.
  menu_ = adopt(GTK_MENU(gtk_menu_new()));
  GtkWidget* widget = GTK_WIDGET(menu_.get());
  // A null menu gives an empty menu that can still be shown.
  if (menu) {
    for (const auto& item : menu->items) {
      GtkWidget* entry = gtk_menu_item_new_with_label(item->label.c_str());
      gtk_widget_set_sensitive(entry, item->enabled);
      // Each item holds its own copy of the id and sink; free_binding deletes it when the item is
      // destroyed.
      g_signal_connect_data(entry, "activate", G_CALLBACK(&on_item_activate), new ItemBinding{item->id, sink},
                            &free_binding, GConnectFlags{});
      gtk_menu_shell_append(GTK_MENU_SHELL(widget), entry);
    }
  }
  gtk_widget_show_all(widget);
}

// Destroying the widget drops its items and their bindings; menu_ then releases the reference that
// adopt took.
GtkTrayMenu::~GtkTrayMenu() { gtk_widget_destroy(GTK_WIDGET(menu_.get())); }

// GtkStatusIcon is deprecated in GTK3 but is still the only way onto XEmbed trays.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

StatusIconTray::StatusIconTray(const TraySpec& wanted, MenuSink sink)
    : id_(wanted.id), menu_on_left_click_(wanted.menu_on_left_click), menu_(wanted.menu.get(), std::move(sink)) {
  // With no icon, or one that cannot be converted, a blank status icon is made.
  if (const GObjectPtr<GdkPixbuf> pixbuf{wanted.icon ? pixbuf_from(*wanted.icon) : nullptr}) {
    icon_.reset(gtk_status_icon_new_from_pixbuf(pixbuf.get()));
  } else {
    icon_.reset(gtk_status_icon_new());
  }
  if (wanted.tooltip) gtk_status_icon_set_tooltip_text(icon_.get(), wanted.tooltip->c_str());
  // Both handlers get this as their data, which lets remove() disconnect them by that pointer.
  g_signal_connect(icon_.get(), "button-press-event", G_CALLBACK(&StatusIconTray::on_button_press), this);
  g_signal_connect(icon_.get(), "popup-menu", G_CALLBACK(&StatusIconTray::on_popup_menu), this);
  gtk_status_icon_set_visible(icon_.get(), TRUE);
}

StatusIconTray::~StatusIconTray() { remove(); }

void StatusIconTray::remove() {
  if (!icon_) return;
  // Disconnected first, so no press reaches a tray that is being torn down.
  g_signal_handlers_disconnect_by_data(icon_.get(), this);
  gtk_menu_popdown(menu_.widget());
  gtk_status_icon_set_visible(icon_.get(), FALSE);
  icon_.reset();
  flush_display();
}

// True only while a tray has embedded the icon; false after remove().
bool StatusIconTray::shown() const { return icon_ && gtk_status_icon_is_embedded(icon_.get()); }

void StatusIconTray::pop_up(guint button, guint32 time) {
  gtk_menu_popup(menu_.widget(), nullptr, nullptr, &gtk_status_icon_position_menu, icon_.get(), button, time);
}

gboolean StatusIconTray::on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  auto* tray = static_cast<StatusIconTray*>(self);
  // Double and triple presses come with other event types and are passed on.
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  // A right click always opens the menu; a left click opens it only when asked for. For example,
  // button 1 with menu_on_left_click_ false returns FALSE.
  if (event->button == GDK_BUTTON_SECONDARY || (event->button == GDK_BUTTON_PRIMARY && tray->menu_on_left_click_)) {
    tray->pop_up(event->button, event->time);
    return TRUE;
  }
  return FALSE;
}

// The status icon's own menu request; the menu opens with the button and time it gives.
void StatusIconTray::on_popup_menu(GtkStatusIcon*, guint button, guint32 time, gpointer self) {
  static_cast<StatusIconTray*>(self)->pop_up(button, time);
}

#pragma GCC diagnostic pop

IndicatorTray::IndicatorTray(const TraySpec& wanted, MenuSink sink)
    : id_(wanted.id), menu_(wanted.menu.get(), std::move(sink)) {}

std::expected<std::shared_ptr<IndicatorTray>, Error> IndicatorTray::create(const TraySpec& wanted,
                                                                           const std::string& identifier,
                                                                           MenuSink sink) {
  std::shared_ptr<IndicatorTray> tray(new IndicatorTray(wanted, std::move(sink)));
  // Hosts load the item's image by name from its theme folder, so the pixels go to a file.
  std::string folder;
  std::string image_name;
  // A failure with the folder or the file leaves folder and name empty, so the item is made
  // without an image instead of failing.
  if (wanted.icon) {
    if (auto made = tray_image_folder(identifier)) {
      // The process id keeps two running copies from writing the same file: id "main" with pid
      // 4242 gives main-4242.png.
      std::string name = wanted.id + "-" + std::to_string(::getpid());
      std::string path = *made + "/" + name + ".png";
      if (write_png(*wanted.icon, path)) {
        folder = std::move(*made);
        image_name = std::move(name);
        tray->image_file_ = std::move(path);
      }
    }
  }
  const std::string item_id = identifier + "-" + wanted.id;
  tray->indicator_.reset(
      folder.empty() ? app_indicator_new(item_id.c_str(), image_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
                     : app_indicator_new_with_path(item_id.c_str(), image_name.c_str(),
                                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str()));
  AppIndicator* indicator = tray->indicator_.get();
  if (!indicator) {
    // The written image is deleted, so a failed item leaves no file behind.
    if (!tray->image_file_.empty()) g_unlink(tray->image_file_.c_str());
    return std::unexpected(Error{"cannot create the status notifier item"});
  }
  // connected_ follows whether a host shows the item; remove() disconnects this handler.
  g_signal_connect(indicator, "connection-changed", G_CALLBACK(&IndicatorTray::on_connection_changed), tray.get());
  if (wanted.tooltip) app_indicator_set_title(indicator, wanted.tooltip->c_str());
  app_indicator_set_menu(indicator, tray->menu_.widget());
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

IndicatorTray::~IndicatorTray() { remove(); }

void IndicatorTray::on_connection_changed(AppIndicator*, gboolean connected, gpointer self) {
  static_cast<IndicatorTray*>(self)->connected_ = connected;
}

void IndicatorTray::remove() {
  if (!indicator_) return;
  g_signal_handlers_disconnect_by_data(indicator_.get(), this);
  // Passive hides the item from hosts before the reference is dropped.
  app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_PASSIVE);
  indicator_.reset();
  // The file is deleted last, once no item refers to it.
  if (!image_file_.empty()) g_unlink(image_file_.c_str());
}

// Only the indicator form can fail; otherwise a status icon is always returned.
std::expected<std::shared_ptr<TrayIcon>, Error> create_gtk_tray_icon(TrayKind kind, const TraySpec& wanted,
                                                                     const std::string& identifier, MenuSink sink) {
  if (kind == TrayKind::status_notifier_item) {
    auto tray = IndicatorTray::create(wanted, identifier, std::move(sink));
    if (!tray) return std::unexpected(tray.error());
    return std::shared_ptr<TrayIcon>(std::move(*tray));
  }
  return std::make_shared<StatusIconTray>(wanted, std::move(sink));
}

}  // namespace pelmora::shell::gtk
