/*
 * Implements the one-shot answer channel for a page call and the request object a command handler
 * receives. A ReplyChannel passes at most one answer to its sink. If it is destroyed unanswered,
 * it sends an error itself, so every call gets exactly one reply.
 */
#include "shell/command.hpp"

namespace pelmora::shell {

ReplyChannel::ReplyChannel(Sink sink) : sink_(std::move(sink)) {}

// The moved-from channel is emptied so that its destructor sends nothing.
ReplyChannel::ReplyChannel(ReplyChannel&& other) noexcept : sink_(std::move(other.sink_)) { other.sink_ = nullptr; }

ReplyChannel::~ReplyChannel() {
  if (sink_) send(false, nlohmann::json("the command ended without an answer").dump());
}

void ReplyChannel::send(bool ok, std::string json) {
  if (!sink_) return;
  // The sink is taken out before it is called, so a nested or later send finds it empty and does
  // nothing.
  Sink sink = std::move(sink_);
  sink_ = nullptr;
  sink(ok, std::move(json));
}

void ReplyChannel::resolve(const nlohmann::json& value) {
  // Compact output; invalid UTF-8 in strings is replaced rather than thrown on.
  send(true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void ReplyChannel::reject(const nlohmann::json& value) {
  send(false, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

template <typename T>
void ReplyChannel::reply_result(const std::expected<T, std::string>& result) {
  if (result) {
    resolve(nlohmann::json(*result));
  } else {
    reject(nlohmann::json(result.error()));
  }
}

void ReplyChannel::reply_text(const std::expected<std::string, std::string>& result) { reply_result(result); }

void ReplyChannel::reply_bool(const std::expected<bool, std::string>& result) { reply_result(result); }

CommandRequest::CommandRequest(std::string command, nlohmann::json payload, AppHandle app, std::string window_label,
                               ReplyChannel reply)
    : command_(std::move(command)),
      payload_(std::move(payload)),
      app_(std::move(app)),
      window_label_(std::move(window_label)),
      reply_(std::move(reply)) {}

// Checks in order that the payload is an object, the key is present and the value is a string;
// each failure is an argument error naming the key and the command.
std::expected<std::string, ArgumentError> CommandRequest::read_text_argument(std::string_view key) const {
  const auto fail = [&](std::string_view why) {
    return std::unexpected(ArgumentError{nlohmann::json("invalid argument \"" + std::string(key) + "\" of command " +
                                                        command_ + ": " + std::string(why))});
  };
  if (!payload_.is_object()) return fail("the arguments are not a JSON object");
  const auto found = payload_.find(key);
  if (found == payload_.end()) return fail("missing");
  if (!found->is_string()) return fail("expected a string");
  return found->get<std::string>();
}

}  // namespace pelmora::shell
