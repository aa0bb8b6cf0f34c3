/*
 * initialise() must run first, on the thread that later calls run(). It records that thread as the
 * main one and sets the context, sink, web context and notification sink that the other members
 * and accessors read.
 */
#pragma once
// The desktop backend on GTK3 and WebKitGTK. Runs its event loop on the main thread.
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "shell/backend.hpp"
#include "shell/gtk/glib_ptr.hpp"

namespace pelmora::shell::gtk {

struct GtkBackendOptions {
  // Folder of the web-process extension; by default "webext" beside the running program.
  std::optional<std::string> web_extension_dir;
};

class GtkBackend : public Backend {
 public:
  explicit GtkBackend(GtkBackendOptions options = {});
  ~GtkBackend() override;

  std::expected<void, Error> initialise(const AppContext& context, InvokeSink invoke) override;
  std::expected<std::shared_ptr<Window>, Error> create_window(const WindowSettings& settings) override;
  std::expected<std::shared_ptr<TrayIcon>, Error> create_tray_icon(
      TraySpec wanted, std::function<void(const MenuEvent&)> on_menu) override;
  std::shared_ptr<NotificationSink> notification_sink() override;
  int run(std::function<void()> on_ready) override;
  bool request_exit(int code) override;
  void post(std::function<void()> work) override;
  bool on_main_thread() const override;

  WebKitWebContext* web_context() const { return web_context_.get(); }
  const AppContext& context() const { return *context_; }
  const InvokeSink& invoke_sink() const { return invoke_; }

 private:
  GtkBackendOptions options_;
  // Set by initialise(). context() dereferences it, so it holds only after that call and while the
  // caller's AppContext lives.
  const AppContext* context_ = nullptr;
  InvokeSink invoke_;
  GObjectPtr<WebKitWebContext> web_context_;
  std::thread::id main_thread_;
  // Atomic because request_exit() reads it from any thread. The posted quit clears it, so only the
  // first request sets the code.
  std::atomic<bool> running_{false};
  std::atomic<int> exit_code_{0};
  std::function<void()> on_ready_;
  std::shared_ptr<NotificationSink> notifications_;
};

}  // namespace pelmora::shell::gtk
