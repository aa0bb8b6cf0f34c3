#pragma once
// What the application core needs from a desktop backend (GTK, or memory in tests).
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "shell/app_context.hpp"
#include "shell/error.hpp"
#include "shell/notification.hpp"
#include "shell/tray.hpp"
#include "shell/window.hpp"

namespace pelmora::shell {

// A page's call as a backend delivers it: which window, the URL of the page (frame) that called,
// the command key, the arguments as JSON text, and where the answer goes.
struct InvokeMessage {
  std::string window_label;
  std::string webview_label;
  std::string page_url;
  std::string command;
  std::string payload_json;
};

using InvokeSink = std::function<void(InvokeMessage message, std::function<void(bool ok, std::string json)> reply)>;

class Backend {
 public:
  virtual ~Backend() = default;

  // Creates the event loop on the calling thread (the main thread) and the core facilities.
  virtual std::expected<void, Error> initialise(const AppContext& context, InvokeSink invoke) = 0;
  virtual std::expected<std::shared_ptr<Window>, Error> create_window(const WindowSettings& settings) = 0;
  virtual std::expected<std::shared_ptr<TrayIcon>, Error> create_tray_icon(
      TraySpec wanted, std::function<void(const MenuEvent&)> on_menu) = 0;
  virtual std::shared_ptr<NotificationSink> notification_sink() = 0;

  // Runs the event loop; `on_ready` runs once on it when it is ready. Returns the exit code
  // of the request that ended the loop.
  virtual int run(std::function<void()> on_ready) = 0;
  // Ends the loop with `code`; callable from any thread. False when no loop can receive it.
  virtual bool request_exit(int code) = 0;
  // Runs `work` on the main thread.
  virtual void post(std::function<void()> work) = 0;
  virtual bool on_main_thread() const = 0;
};

}  // namespace pelmora::shell
