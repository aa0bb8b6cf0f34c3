/*
 * Turns a poll reply body into a PollResponse with a hand-written descent over JsonReader. read
 * starts at the outer value, which leads to the notification list, then to each notification, then
 * to its two texts. Each level stops and returns false as soon as the reader's fail records a
 * problem, so the first problem unwinds every level. read then turns the reader's failure
 * description into the error. Unknown members are skipped, while these are rejected: a known field
 * given twice, a missing field, a wrong type, a wrong array length, or anything other than white
 * space after the value.
 */
#include "services/poll_response.hpp"

#include <string>

#include "platform/json_reader.hpp"

namespace pelmora::services {
namespace {

// The reply's shape over the strict JSON reader.
class PollReader {
 public:
  explicit PollReader(std::string_view bytes) : json_(bytes) {}

  // A reply is accepted only when the outer value reads and only white space follows it. For
  // example, `{"notifications":[]} x` is rejected as trailing characters.
  std::expected<PollResponse, PollReadError> read() {
    PollResponse response;
    if (read_poll_response(response)) {
      json_.skip_white_space();
      if (json_.at_end()) return response;
      json_.fail("trailing characters after the reply");
    }
    return std::unexpected(PollReadError{json_.describe_failure()});
  }

 private:
  // The outer value: an object holding "notifications", or an array holding only them.
  bool read_poll_response(PollResponse& response) {
    json_.skip_white_space();
    if (json_.at_end()) return json_.fail("empty reply, expected " + std::string(describe_poll_response()));
    if (json_.at('{')) {
      json_.step();
      bool seen = false;
      // The callback runs once for each member key. "notifications" may appear among other members
      // in any order, but a second copy is rejected even when it is identical.
      const bool read = json_.read_members([&](std::string_view key) {
        if (key != "notifications") return json_.skip_value();
        if (seen) return json_.fail("duplicate field `notifications`");
        seen = true;
        return read_notification_array(response.notifications);
      });
      if (!read) return false;
      if (!seen) return json_.fail("missing field `notifications`");
      return true;
    }
    // In the array form the list is the only element: `[[...]]` is accepted, `[]` reports length
    // 0, and `[[],[]]` reports more than 1 element.
    if (json_.at('[')) {
      json_.step();
      json_.skip_white_space();
      if (json_.at(']')) {
        return json_.fail("invalid length 0, expected " + std::string(describe_poll_response()) + " with 1 element");
      }
      if (!read_notification_array(response.notifications)) return false;
      json_.skip_white_space();
      if (json_.at(',')) {
        return json_.fail("more than 1 element, expected " + std::string(describe_poll_response()) + " with 1 element");
      }
      return json_.close_array();
    }
    return json_.wrong_type(describe_poll_response());
  }

  bool read_notification_array(std::vector<PollNotification>& notifications) {
    json_.skip_white_space();
    // The list itself must be a JSON array. An object or a string here is reported as a wrong
    // type.
    if (!json_.at('[')) return json_.wrong_type("a sequence");
    json_.step();
    return read_notification_elements(notifications);
  }

  // Every element is read, and the first bad one rejects the whole reply.
  bool read_notification_elements(std::vector<PollNotification>& notifications) {
    json_.skip_white_space();
    if (json_.at(']')) {
      json_.step();
      return true;
    }
    for (;;) {
      // The slot is appended before it is read, so a failure can leave a partial entry behind. The
      // whole reply is rejected anyway in that case.
      if (!read_poll_notification(notifications.emplace_back())) return false;
      json_.skip_white_space();
      if (json_.at_end()) return json_.fail("unexpected end of reply in a list");
      if (json_.at(']')) {
        json_.step();
        return true;
      }
      if (!json_.at(',')) return json_.fail("expected `,` or `]`");
      json_.step();
      json_.skip_white_space();
      // Catches `[a,]`, which strict JSON forbids.
      if (json_.at(']')) return json_.fail("trailing comma");
    }
  }

  bool read_poll_notification(PollNotification& notification) {
    json_.skip_white_space();
    // The object form needs both "title" and "body", in any order, with other keys skipped.
    if (json_.at('{')) {
      json_.step();
      bool seen_title = false;
      bool seen_body = false;
      const bool read = json_.read_members([&](std::string_view key) {
        if (key == "title") {
          if (seen_title) return json_.fail("duplicate field `title`");
          seen_title = true;
          return read_notification_text(notification.title);
        }
        if (key == "body") {
          if (seen_body) return json_.fail("duplicate field `body`");
          seen_body = true;
          return read_notification_text(notification.body);
        }
        return json_.skip_value();
      });
      if (!read) return false;
      if (!seen_title) return json_.fail("missing field `title`");
      if (!seen_body) return json_.fail("missing field `body`");
      return true;
    }
    // The pair form holds exactly two strings: `["t","b"]` is read, `["t"]` reports length 1, and
    // `["t","b","x"]` reports more than 2 elements.
    if (json_.at('[')) {
      json_.step();
      const std::string expected = std::string(describe_poll_notification()) + " with 2 elements";
      json_.skip_white_space();
      if (json_.at(']')) return json_.fail("invalid length 0, expected " + expected);
      if (!read_notification_text(notification.title)) return false;
      json_.skip_white_space();
      if (json_.at(']')) return json_.fail("invalid length 1, expected " + expected);
      // Catches a missing separator such as `["t" "b"]`.
      if (!json_.at(',')) return json_.fail("expected `,`");
      json_.step();
      if (!read_notification_text(notification.body)) return false;
      json_.skip_white_space();
      if (json_.at(',')) return json_.fail("more than 2 elements, expected " + expected);
      return json_.close_array();
    }
    return json_.wrong_type(describe_poll_notification());
  }

  bool read_notification_text(std::string& text) {
    json_.skip_white_space();
    // Only a JSON string is accepted. A null or a number as a title fails the whole reply.
    if (!json_.at('"')) return json_.wrong_type("a string");
    std::string_view read;
    if (!json_.read_string(platform::JsonStringUse::text, read)) return false;
    // The text is copied into the notification, so the notification owns it.
    text.assign(read);
    return true;
  }

  // Holds the position and the recorded failure, which every method here shares.
  platform::JsonReader json_;
};

}  // namespace

std::expected<PollResponse, PollReadError> parse_poll_response(std::string_view bytes) {
  return PollReader(bytes).read();
}

std::string_view describe_poll_response() { return "struct PollResponse"; }

std::string_view describe_poll_notification() { return "struct PollNotification"; }

}  // namespace pelmora::services
