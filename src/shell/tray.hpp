#pragma once
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/app_context.hpp"
#include "shell/error.hpp"
#include "shell/menu.hpp"

namespace pelmora::shell {
class AppCore;
}

namespace pelmora::shell {

class AppHandle;

using MenuEventHandler = std::function<void(const AppHandle&, const MenuEvent&)>;

// What a backend needs to put an icon into the notification area.
struct TraySpec {
  std::string id;
  std::optional<std::string> tooltip;
  std::shared_ptr<const Menu> menu;
  bool menu_on_left_click = true;
  std::optional<IconImage> icon;
  MenuEventHandler on_menu_event;
};

// A built tray icon; the shell keeps it until the program ends and removes it on the way out.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual const std::string& id() const = 0;
  // Whether the desktop shows the icon now: a session without a tray takes the icon without error
  // and never shows it. Runs on the main thread.
  virtual bool shown() const = 0;
  virtual void remove() = 0;
};

class TrayIconBuilder {
 public:
  explicit TrayIconBuilder(const AppHandle& app);
  TrayIconBuilder& tooltip(std::string text);
  TrayIconBuilder& menu(std::shared_ptr<const Menu> menu);
  TrayIconBuilder& show_menu_on_left_click(bool yes);
  TrayIconBuilder& on_menu_event(MenuEventHandler handler);
  // An image that cannot be used leaves the builder as it was.
  TrayIconBuilder& icon(const IconImage& image);
  std::expected<std::shared_ptr<TrayIcon>, Error> build();

 private:
  std::shared_ptr<AppCore> core_;
  TraySpec spec_;
};

}  // namespace pelmora::shell
