#pragma once
// The notification-area icon with its menu, and the main window that hides instead of closing.
#include <expected>

#include "shell/app.hpp"
#include "shell/menu.hpp"
#include "shell/window.hpp"

namespace pelmora::host {

// Start-up step, called once on the main thread after the window "main" exists.
std::expected<void, shell::Error> setup(const shell::AppHandle& app);

// Runs on the main thread for every choice in the tray menu.
void handle_tray_menu_event(const shell::AppHandle& app, const shell::MenuEvent& event);

// Shows, restores and focuses the window "main", looked up anew; failures are ignored.
void show_main_window(const shell::AppHandle& app);

// Runs on the main thread for every event of the window "main": a close request hides it.
void handle_main_window_event(shell::Window& window, shell::WindowEvent& event);

}  // namespace pelmora::host
