#pragma once
// The desktop-notification facility ("notification" plugin).
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "shell/error.hpp"

namespace pelmora::shell {

struct NotificationData {
  std::optional<std::string> title;
  std::optional<std::string> body;
};

inline NotificationData new_notification_data() { return {}; }

// Where notifications go: the desktop's notification service, or memory in tests.
class NotificationSink {
 public:
  virtual ~NotificationSink() = default;
  // May block its caller a few seconds at most; never called on the main thread by the program.
  virtual std::expected<void, Error> show(const NotificationData& data) = 0;
};

// The facility's managed state, found through the application handle.
class Notifier {
 public:
  explicit Notifier(std::shared_ptr<NotificationSink> sink) : sink_(std::move(sink)) {}
  std::expected<void, Error> show_desktop_notification(const NotificationData& data) const { return sink_->show(data); }

 private:
  std::shared_ptr<NotificationSink> sink_;
};

}  // namespace pelmora::shell
