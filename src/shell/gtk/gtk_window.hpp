/*
 * Declares the GTK window behind the shell's Window interface; it is made only through create, so
 * a shared_ptr always owns it.
 */
#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <vector>

#include "shell/app_context.hpp"
#include "shell/window.hpp"

namespace pelmora::shell::gtk {

class GtkBackend;

// A top-level window holding one web view.
class GtkWebWindow : public Window, public std::enable_shared_from_this<GtkWebWindow> {
 public:
  static std::expected<std::shared_ptr<Window>, Error> create(GtkBackend& backend, const WindowSettings& settings);
  ~GtkWebWindow() override;

  const std::string& label() const override { return label_; }
  std::expected<void, Error> show() override;
  std::expected<void, Error> hide() override;
  std::expected<void, Error> unminimize() override;
  std::expected<void, Error> minimize() override;
  std::expected<void, Error> set_focus() override;
  void on_window_event(WindowEventHandler handler) override;

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return web_view_; }

 private:
  GtkWebWindow(GtkBackend& backend, std::string label);
  // Runs the action on the GTK window, posting it to the main thread when called from another
  // thread.
  std::expected<void, Error> on_main(std::function<void(GtkWindow*)> action);
  bool dispatch(WindowEvent::Kind kind);

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_first_map(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus(GtkWidget*, GdkEvent*, gpointer self);

  GtkBackend& backend_;
  std::string label_;
  // Raw pointers: the window is destroyed in the destructor, and the web view belongs to the
  // window's container.
  GtkWindow* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  // Handlers are only ever appended; dispatch walks a copy of this list.
  std::vector<WindowEventHandler> handlers_;
};

}  // namespace pelmora::shell::gtk
