#pragma once
// Notification-area icons on Linux desktops. Sessions with a StatusNotifierItem watcher on the
// session bus (KDE, GNOME's tray extension, most Wayland panels) get an indicator item; the rest
// get an XEmbed status icon. Everything here runs on the main thread.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "shell/gtk/glib_ptr.hpp"
#include "shell/tray.hpp"

namespace pelmora::shell::gtk {

enum class TrayKind { status_notifier_item, xembed };

inline constexpr char kStatusNotifierWatcher[] = "org.kde.StatusNotifierWatcher";

// Whether the session bus has a StatusNotifierItem watcher; XEmbed when the bus cannot tell.
TrayKind choose_tray_kind();

// The per-user folder that holds the indicator's image file, made private to the user.
std::expected<std::string, Error> tray_image_folder(const std::string& identifier);

using MenuSink = std::function<void(const MenuEvent&)>;

// A GTK menu built from a shell menu; each item's activation goes to the sink with its id.
class GtkTrayMenu {
 public:
  GtkTrayMenu(const Menu* menu, MenuSink sink);
  ~GtkTrayMenu();
  GtkTrayMenu(const GtkTrayMenu&) = delete;
  GtkTrayMenu& operator=(const GtkTrayMenu&) = delete;

  GtkMenu* widget() const { return menu_.get(); }

 private:
  GObjectPtr<GtkMenu> menu_;
};

// The XEmbed icon: tooltip, in-memory image, the menu on a left or right click. It keeps the
// program's own window class: renaming the icon once GTK has realized it re-creates its window
// with a configure request still counted, which GTK reports as a critical when the tray maps it.
class StatusIconTray : public TrayIcon {
 public:
  StatusIconTray(const TraySpec& wanted, MenuSink sink);
  ~StatusIconTray() override;

  const std::string& id() const override { return id_; }
  // Embedded in an XEmbed tray.
  bool shown() const override;
  void remove() override;

  GtkStatusIcon* status_icon() const { return icon_.get(); }
  GtkMenu* menu() const { return menu_.widget(); }

 private:
  void pop_up(guint button, guint32 time);
  static gboolean on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static void on_popup_menu(GtkStatusIcon*, guint button, guint32 time, gpointer self);

  std::string id_;
  bool menu_on_left_click_;
  GtkTrayMenu menu_;
  GObjectPtr<GtkStatusIcon> icon_;
};

// The StatusNotifierItem: its image goes through a PNG file, and the tooltip text is carried as
// the item's title, which hosts show in its place.
class IndicatorTray : public TrayIcon {
 public:
  static std::expected<std::shared_ptr<IndicatorTray>, Error> create(const TraySpec& wanted,
                                                                     const std::string& identifier, MenuSink sink);
  ~IndicatorTray() override;

  const std::string& id() const override { return id_; }
  // Registered with the session's watcher, whose host shows it.
  bool shown() const override { return indicator_ && connected_; }
  void remove() override;

  AppIndicator* indicator() const { return indicator_.get(); }
  GtkMenu* menu() const { return menu_.widget(); }
  // Empty when the item has no image.
  const std::string& image_file() const { return image_file_; }

 private:
  IndicatorTray(const TraySpec& wanted, MenuSink sink);
  static void on_connection_changed(AppIndicator*, gboolean connected, gpointer self);

  std::string id_;
  GtkTrayMenu menu_;
  GObjectPtr<AppIndicator> indicator_;
  bool connected_ = false;
  std::string image_file_;
};

std::expected<std::shared_ptr<TrayIcon>, Error> create_gtk_tray_icon(TrayKind kind, const TraySpec& wanted,
                                                                     const std::string& identifier, MenuSink sink);

}  // namespace pelmora::shell::gtk
