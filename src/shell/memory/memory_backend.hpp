#pragma once
// A backend that keeps windows, tray icons and notifications in memory, so start-up, handlers
// and commands run in tests without a display.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/backend.hpp"

namespace pelmora::shell {

class MemoryWindow : public Window {
 public:
  explicit MemoryWindow(WindowSettings settings) : settings_(std::move(settings)) {}

  const std::string& label() const override { return settings_.label; }
  std::expected<void, Error> show() override;
  std::expected<void, Error> hide() override;
  std::expected<void, Error> unminimize() override;
  std::expected<void, Error> minimize() override;
  std::expected<void, Error> set_focus() override;
  void on_window_event(WindowEventHandler handler) override;

  // What a user or the window manager would do.
  void request_close();
  void lose_focus();
  void send_event(WindowEvent::Kind kind);

  const WindowSettings& settings() const { return settings_; }
  bool visible() const { return visible_; }
  bool minimized() const { return minimized_; }
  bool focused() const { return focused_; }
  bool destroyed() const { return destroyed_; }
  // Makes every operation fail from now on.
  void fail_operations() { fail_ = true; }
  // Makes one operation ("show", "hide", "unminimize", "minimize", "set_focus") fail from now on.
  void fail_operation(std::string name) { failing_.insert(std::move(name)); }

 private:
  WindowSettings settings_;
  std::vector<WindowEventHandler> handlers_;
  bool visible_ = true;
  bool minimized_ = false;
  bool focused_ = true;
  bool destroyed_ = false;
  bool fail_ = false;
  std::set<std::string, std::less<>> failing_;

  bool fails(std::string_view operation) const { return fail_ || failing_.contains(operation); }
};

class MemoryTrayIcon : public TrayIcon {
 public:
  MemoryTrayIcon(TraySpec wanted, std::function<void(const MenuEvent&)> on_menu)
      : spec_(std::move(wanted)), on_menu_(std::move(on_menu)) {}
  const std::string& id() const override { return spec_.id; }
  bool shown() const override { return shown_ && !removed_; }
  void remove() override { removed_ = true; }

  const TraySpec& wanted() const { return spec_; }
  bool removed() const { return removed_; }
  // The desktop has a tray for the icon, or not (shown from the start).
  void set_shown(bool shown) { shown_ = shown; }
  // The user picks a menu item.
  void choose(const std::string& id) { on_menu_(MenuEvent{id}); }

 private:
  TraySpec spec_;
  std::function<void(const MenuEvent&)> on_menu_;
  bool shown_ = true;
  bool removed_ = false;
};

class MemoryNotificationSink : public NotificationSink {
 public:
  std::expected<void, Error> show(const NotificationData& data) override;
  std::vector<NotificationData> shown() const;
  void set_failing(bool failing);

 private:
  mutable std::mutex mutex_;
  std::vector<NotificationData> shown_;
  bool failing_ = false;
};

class MemoryBackend : public Backend {
 public:
  struct Failures {
    std::optional<std::string> initialise;
    std::optional<std::string> create_window;
    std::optional<std::string> create_tray_icon;
    bool notification_service_missing = false;
  };

  MemoryBackend() = default;
  explicit MemoryBackend(Failures failures) : failures_(std::move(failures)) {}

  std::expected<void, Error> initialise(const AppContext& context, InvokeSink invoke) override;
  std::expected<std::shared_ptr<Window>, Error> create_window(const WindowSettings& settings) override;
  std::expected<std::shared_ptr<TrayIcon>, Error> create_tray_icon(
      TraySpec wanted, std::function<void(const MenuEvent&)> on_menu) override;
  std::shared_ptr<NotificationSink> notification_sink() override;
  int run(std::function<void()> on_ready) override;
  bool request_exit(int code) override;
  void post(std::function<void()> work) override;
  bool on_main_thread() const override;

  // Runs on the loop once `on_ready` has returned, as a user's actions would.
  void after_ready(std::function<void(MemoryBackend&)> script) { after_ready_ = std::move(script); }

  // A page's call, as the bridge would deliver it; the answer goes to `reply`.
  void invoke(InvokeMessage message, std::function<void(bool ok, std::string json)> reply);

  std::shared_ptr<MemoryWindow> window(const std::string& label) const;
  std::vector<std::shared_ptr<MemoryTrayIcon>> tray_icons() const;
  std::shared_ptr<MemoryNotificationSink> notifications() const { return notifications_; }
  // Every step this backend took, in order ("initialise", "window main", "tray", "ready", ...).
  std::vector<std::string> journal() const;
  // The code of the first exit asked for, if one was.
  std::optional<int> requested_exit() const;

 private:
  void note(std::string step);

  Failures failures_;
  InvokeSink invoke_;
  std::function<void(MemoryBackend&)> after_ready_;
  std::shared_ptr<MemoryNotificationSink> notifications_ = std::make_shared<MemoryNotificationSink>();
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::optional<int> exit_code_;
  bool running_ = false;
  std::thread::id main_thread_;
  std::map<std::string, std::shared_ptr<MemoryWindow>> windows_;
  std::vector<std::shared_ptr<MemoryTrayIcon>> tray_icons_;
  std::vector<std::string> journal_;
};

}  // namespace pelmora::shell
