#pragma once
// The push service's poll reply and its reader.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora::services {

struct PollNotification {
  std::string title;  // UTF-8, possibly empty
  std::string body;   // UTF-8, possibly empty
};

struct PollResponse {
  std::vector<PollNotification> notifications;  // in reply order
};

struct PollReadError {
  std::string description;  // problem, expected shape, line and column; shown nowhere
};

// Reads a whole reply body in one pass: an object with "notifications", or a one-element array
// holding it; each notification an object with "title" and "body" or a [title, body] pair. Other
// members are checked to be well-formed JSON, at any depth, and otherwise passed over.
// Shares nothing between calls.
std::expected<PollResponse, PollReadError> parse_poll_response(std::string_view bytes);

// Names of the expected shapes in rejection descriptions.
std::string_view describe_poll_response();      // "struct PollResponse"
std::string_view describe_poll_notification();  // "struct PollNotification"

}  // namespace pelmora::services
