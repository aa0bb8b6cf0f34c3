// Any bytes: the reader must answer without a crash, and what it accepts must be UTF-8 text
// that survives being written and read again.
#include "platform/json_writer.hpp"
#include "platform/utf8.hpp"
#include "services/poll_response.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelmora;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The reader takes raw bytes as a string_view, so input with NUL bytes or invalid UTF-8 reaches
  // it unchanged.
  const auto reply = services::parse_poll_response(bytes);
  if (!reply) {
    // A refusal must still explain itself: an error whose description is empty counts as a
    // failure.
    if (reply.error().description.empty()) std::abort();
    return 0;
  }
  // Rebuilds the accepted reply in the shape the reader takes, each notification written as a
  // two-element array of title then body, so that reading it back must give the same list.
  std::string written = R"({"notifications":[)";
  for (std::size_t i = 0; i < reply->notifications.size(); ++i) {
    const auto& notification = reply->notifications[i];
    if (!platform::utf8::is_valid(notification.title) || !platform::utf8::is_valid(notification.body)) std::abort();
    if (i > 0) written += ',';
    written += '[';
    platform::append_json_string(written, notification.title);
    written += ',';
    platform::append_json_string(written, notification.body);
    written += ']';
  }
  written += "]}";
  const auto again = services::parse_poll_response(written);
  if (!again || again->notifications.size() != reply->notifications.size()) std::abort();
  for (std::size_t i = 0; i < again->notifications.size(); ++i) {
    if (again->notifications[i].title != reply->notifications[i].title ||
        again->notifications[i].body != reply->notifications[i].body) {
      std::abort();
    }
  }
  // The same input with one byte added after it must be refused, so text trailing an accepted
  // reply is never ignored.
  if (services::parse_poll_response(std::string(bytes) + "x")) std::abort();
  return 0;
}
