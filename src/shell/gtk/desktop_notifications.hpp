#pragma once
// Desktop notifications through the freedesktop notification service on the session bus.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "shell/notification.hpp"

namespace pelmora::shell::gtk {

inline constexpr char kNotificationService[] = "org.freedesktop.Notifications";

class DesktopNotifications : public NotificationSink, public std::enable_shared_from_this<DesktopNotifications> {
 public:
  struct Settings {
    std::string app_name;
    std::string desktop_entry;
    // show() never waits on this thread.
    std::thread::id main_thread;
    // A service that has stopped answering holds a caller no longer than this.
    std::chrono::milliseconds answer_timeout{3000};
    std::string service = kNotificationService;
  };

  explicit DesktopNotifications(Settings settings) : settings_(std::move(settings)) {}

  // Off the main thread: sends the notification and waits for the service's answer at most
  // `answer_timeout`. On the main thread: hands it to a thread of its own and answers at once.
  std::expected<void, Error> show(const NotificationData& data) override;

 private:
  std::expected<void, Error> send(const NotificationData& data);

  Settings settings_;
  std::mutex mutex_;
  // Whether the service reads markup in bodies; learnt from its first answer.
  std::optional<bool> body_markup_;
};

}  // namespace pelmora::shell::gtk
