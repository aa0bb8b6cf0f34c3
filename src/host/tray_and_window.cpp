/*
 * Sets up the tray icon, its menu and the main window's close behaviour, then starts notification
 * polling. Setup builds the "open" and "quit" items, puts them in a menu and builds the tray,
 * returning the first error; only a complete setup reaches the poll loop. The menu handler matches
 * those same item ids, and the window handler turns each close request into hiding or minimising.
 */
#include "host/tray_and_window.hpp"

#include "config/identity.hpp"
#include "shell/tray.hpp"

namespace pelmora::host {
namespace {

constexpr char kOpenLabel[] = "فتح بلمورا";
constexpr char kQuitLabel[] = "خروج نهائي";

}  // namespace

// Uses default seams, so the real menu constructors and the real poll-loop start are used.
std::expected<void, shell::Error> setup(const shell::AppHandle& app) { return setup_with(app, SetupSeams{}); }

// Handles are shared: whatever a failing step leaves behind is released on return.
std::expected<void, shell::Error> setup_with(const shell::AppHandle& app, const SetupSeams& seams) {
  // The ids "open" and "quit" must match those checked in handle_tray_menu_event; a mismatch
  // leaves the menu choice doing nothing.
  auto open_item = seams.new_menu_item("open", kOpenLabel, true, std::nullopt);
  if (!open_item) return std::unexpected(open_item.error());
  auto quit_item = seams.new_menu_item("quit", kQuitLabel, true, std::nullopt);
  if (!quit_item) return std::unexpected(quit_item.error());
  auto menu = seams.new_menu({*open_item, *quit_item});
  if (!menu) return std::unexpected(menu.error());

  shell::TrayIconBuilder tray(app);
  tray.tooltip(config::kProductName).menu(*menu).show_menu_on_left_click(true).on_menu_event(&handle_tray_menu_event);
  // The tray gets an icon only when the application has a default window icon; otherwise it is
  // built without one.
  if (const auto icon = app.default_window_icon()) tray.icon(*icon);
  if (auto built = tray.build(); !built) return std::unexpected(built.error());

  // Without a main window no close handler is attached, yet setup still goes on to start polling.
  if (auto window = app.get_webview_window(config::kMainWindowLabel)) {
    // Weak both ways: the application owns the window, which owns this handler.
    std::weak_ptr<shell::Window> weak = window;
    std::weak_ptr<shell::AppCore> core = app.core().weak_from_this();
    window->on_window_event([weak, core](shell::WindowEvent& event) {
      const auto held = weak.lock();
      const auto app_core = core.lock();
      // If the application core is gone, the flag is false and the window minimises rather than
      // hides.
      if (held) handle_main_window_event(*held, event, app_core && app_core->tray_icon_shown());
    });
  }

  // Reached only after every earlier step succeeded, so a failed setup never starts polling.
  seams.start_poll_loop(app);
  return {};
}

// Any id other than "open" and "quit" is ignored.
void handle_tray_menu_event(const shell::AppHandle& app, const shell::MenuEvent& event) {
  if (event.id == "open") {
    show_main_window(app);
  } else if (event.id == "quit") {
    app.exit(0);
  }
}

void show_main_window(const shell::AppHandle& app) {
  const auto window = app.get_webview_window(config::kMainWindowLabel);
  if (!window) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

void handle_main_window_event(shell::Window& window, shell::WindowEvent& event, bool tray_icon_shown) {
  if (event.kind() != shell::WindowEvent::Kind::close_requested) return;
  // The close is always cancelled, so the window is never destroyed through its close button.
  event.prevent_close();
  if (tray_icon_shown) {
    (void)window.hide();
  } else {
    (void)window.minimize();
  }
}

}  // namespace pelmora::host
