/*
 * Collects a tray icon's settings in a builder. On build it hands a copy of them to the backend
 * and registers the icon it makes with the application core.
 */
#include "shell/tray.hpp"

#include <atomic>

#include "shell/app.hpp"

namespace pelmora::shell {

TrayIconBuilder::TrayIconBuilder(const AppHandle& app) : core_(app.core().shared_from_this()) {
  // Shared by all builders. Each builder takes the next number, giving "tray-1", "tray-2" and so
  // on, even if it is never built.
  static std::atomic<unsigned> next_id{1};
  spec_.id = "tray-" + std::to_string(next_id++);
}

TrayIconBuilder& TrayIconBuilder::tooltip(std::string text) {
  spec_.tooltip = std::move(text);
  return *this;
}

TrayIconBuilder& TrayIconBuilder::menu(std::shared_ptr<const Menu> menu) {
  spec_.menu = std::move(menu);
  return *this;
}

TrayIconBuilder& TrayIconBuilder::show_menu_on_left_click(bool yes) {
  spec_.menu_on_left_click = yes;
  return *this;
}

TrayIconBuilder& TrayIconBuilder::on_menu_event(MenuEventHandler handler) {
  spec_.on_menu_event = std::move(handler);
  return *this;
}

TrayIconBuilder& TrayIconBuilder::icon(const IconImage& image) {
  const std::size_t expected = std::size_t{image.pixel_width} * image.pixel_height * 4;
  // Uses the same rule as a window icon: 4 bytes per pixel and no zero side. Anything else keeps
  // the earlier icon, if there was one.
  if (image.pixel_width == 0 || image.pixel_height == 0 || image.rgba.size() != expected) return *this;
  spec_.icon = image;
  return *this;
}

std::expected<std::shared_ptr<TrayIcon>, Error> TrayIconBuilder::build() {
  // A weak pointer keeps the icon's callback from holding the core alive, and events that come
  // after the core is gone are dropped.
  std::weak_ptr<AppCore> weak = core_;
  // Copied now, so a later on_menu_event call on this builder does not change an icon already
  // built.
  MenuEventHandler handler = spec_.on_menu_event;
  auto on_menu = [weak, handler](const MenuEvent& event) {
    auto core = weak.lock();
    if (core && handler) handler(core->handle(), event);
  };
  auto icon = core_->backend().create_tray_icon(spec_, std::move(on_menu));
  if (!icon) return std::unexpected(icon.error());
  // Only an icon the backend made is recorded with the core.
  core_->add_tray_icon(*icon);
  return *icon;
}

}  // namespace pelmora::shell
