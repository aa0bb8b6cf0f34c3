#pragma once
// The notification-area icon with its menu, and the main window that hides instead of closing.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/poll_loop_start.hpp"
#include "shell/app.hpp"
#include "shell/menu.hpp"
#include "shell/window.hpp"

namespace pelmora::host {

// What setup takes from outside; tests replace pieces to reach each failure.
struct SetupSeams {
  std::function<std::expected<std::shared_ptr<const shell::MenuItem>, shell::Error>(std::string, std::string, bool,
                                                                                    std::optional<std::string>)>
      new_menu_item = &shell::new_menu_item;
  std::function<std::expected<std::shared_ptr<const shell::Menu>, shell::Error>(
      std::vector<std::shared_ptr<const shell::MenuItem>>)>
      new_menu = &shell::new_menu;
  std::function<void(const shell::AppHandle&)> start_poll_loop = &start_notification_poll_loop;
};

// Start-up step, called once on the main thread after the window "main" exists.
std::expected<void, shell::Error> setup(const shell::AppHandle& app);
std::expected<void, shell::Error> setup_with(const shell::AppHandle& app, const SetupSeams& seams);

// Runs on the main thread for every choice in the tray menu.
void handle_tray_menu_event(const shell::AppHandle& app, const shell::MenuEvent& event);

// Shows, restores and focuses the window "main", looked up anew; failures are ignored.
void show_main_window(const shell::AppHandle& app);

// Runs on the main thread for every event of the window "main": a close request hides it, or
// minimises it while the desktop shows no tray icon, where a hidden window could not come back.
void handle_main_window_event(shell::Window& window, shell::WindowEvent& event, bool tray_icon_shown);

}  // namespace pelmora::host
