/*
 * Sends desktop notifications as synchronous calls on the session bus. show() sends on the calling
 * thread, or from the main thread hands the work to a detached worker, so the object must already
 * be owned by a shared_ptr. send() spends one deadline across all its steps. It asks the service
 * for its capabilities until it gets an answer, caches whether bodies take markup under the mutex,
 * escapes the body when they do, then calls Notify with the time left.
 */
#include "shell/gtk/desktop_notifications.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <system_error>

#include "platform/utf8.hpp"
#include "shell/gtk/glib_ptr.hpp"

namespace pelmora::shell::gtk {
namespace {

constexpr char kObjectPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";

using Clock = std::chrono::steady_clock;

// Clamps at zero once the deadline has passed, so a late step gets 0 rather than a negative count,
// and send() takes 0 as out of time.
int milliseconds_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<decltype(left)>(left, 0));
}

Error error_from(const GErrorPtr& error, const char* what) {
  return Error{std::string(what) + ": " + (error ? error->message : "unknown failure")};
}

// Asks the service what it supports; nullopt when it did not answer in time.
std::optional<bool> reads_body_markup(GDBusConnection* bus, const std::string& service, int timeout_ms) {
  const GVariantPtr reply(g_dbus_connection_call_sync(bus, service.c_str(), kObjectPath, kInterface, "GetCapabilities",
                                                      nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
                                                      timeout_ms, nullptr, nullptr));
  // With no reply nothing is cached, so the next send() asks again.
  if (!reply) return std::nullopt;
  // The array is ours; the strings in it belong to the reply.
  const gchar** strings = nullptr;
  // "^a&s" gives a new array of pointers into the reply's own strings, so only the array is
  // g_free'd and the reply must outlive the loop.
  g_variant_get(reply.get(), "(^a&s)", &strings);
  const GFreePtr<const gchar*> capabilities(strings);
  bool markup = false;
  for (const gchar** each = capabilities.get(); each && *each; ++each) {
    if (g_str_equal(*each, "body-markup")) markup = true;
  }
  return markup;
}

}  // namespace

std::expected<void, Error> DesktopNotifications::show(const NotificationData& data) {
  if (std::this_thread::get_id() != settings_.main_thread) return send(data);
  try {
    // The worker's result is dropped; the caller learns only whether the thread started. The
    // captured shared reference keeps the object alive until the worker ends.
    std::thread([self = shared_from_this(), data] { (void)self->send(data); }).detach();
  } catch (const std::system_error& failure) {
    return std::unexpected(Error{std::string("cannot start a thread for the notification: ") + failure.what()});
  }
  return {};
}

std::expected<void, Error> DesktopNotifications::send(const NotificationData& data) {
  // For example, with the 3000 ms default, a capability question that takes 1200 ms leaves Notify
  // about 1800 ms.
  const Clock::time_point deadline = Clock::now() + settings_.answer_timeout;
  GErrorPtr error;
  const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, out(error)));
  if (!bus) return std::unexpected(error_from(error, "no session bus"));

  std::optional<bool> markup;
  {
    // Detached workers may run send() at the same time, so the cache is read under the lock, but
    // the bus calls run outside it.
    std::lock_guard lock(mutex_);
    markup = body_markup_;
  }
  if (!markup) {
    markup = reads_body_markup(bus.get(), settings_.service, milliseconds_left(deadline));
    if (markup) {
      std::lock_guard lock(mutex_);
      body_markup_ = markup;
    }
  }

  // A missing title or body becomes an empty string.
  const std::string summary = platform::utf8::make_valid(data.title.value_or(""));
  std::string body = platform::utf8::make_valid(data.body.value_or(""));
  // A service that reads markup would otherwise swallow "<" and "&" in plain text.
  if (markup.value_or(false)) {
    body = GCharPtr(g_markup_escape_text(body.c_str(), -1)).get();
  }

  const int timeout_ms = milliseconds_left(deadline);
  // A capability question that used up the deadline means no Notify is sent at all.
  if (timeout_ms == 0) return std::unexpected(Error{"the notification service did not answer in time"});
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(settings_.desktop_entry.c_str()));
  const gchar* const no_actions[] = {nullptr};
  // Floating: the call takes it.
  GVariant* arguments = g_variant_new("(susss^asa{sv}i)", settings_.app_name.c_str(), 0u, "", summary.c_str(),
                                      body.c_str(), no_actions, &hints, -1);
  // Notify's arguments in order: app name, replaces-id 0 for a new notification, no icon, summary,
  // body, no actions, hints, and expire timeout -1, which leaves the duration to the service.
  const GVariantPtr reply(g_dbus_connection_call_sync(bus.get(), settings_.service.c_str(), kObjectPath, kInterface,
                                                      "Notify", arguments, G_VARIANT_TYPE("(u)"),
                                                      G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, out(error)));
  if (!reply) return std::unexpected(error_from(error, "the notification service refused"));
  return {};
}

}  // namespace pelmora::shell::gtk
