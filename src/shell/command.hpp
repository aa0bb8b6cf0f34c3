#pragma once
// A page's command call as the program's command handler receives it.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/app.hpp"

namespace pelmora::shell {

// Answers a page's call exactly once. Dropping an unanswered channel rejects the call with the
// shell's own text, so a page never waits for ever nor sees an empty answer.
class ReplyChannel {
 public:
  // ok: whether the page's promise resolves (true) or rejects; json: the value, as JSON text.
  using Sink = std::function<void(bool ok, std::string json)>;

  explicit ReplyChannel(Sink sink);
  ReplyChannel(ReplyChannel&& other) noexcept;
  ReplyChannel& operator=(ReplyChannel&&) = delete;
  ReplyChannel(const ReplyChannel&) = delete;
  ~ReplyChannel();

  void resolve(const nlohmann::json& value);
  void reject(const nlohmann::json& value);
  // Success as a JSON string, or the error code as a JSON string.
  void reply_text(const std::expected<std::string, std::string>& result);
  // Success as JSON true/false, or the error code as a JSON string.
  void reply_bool(const std::expected<bool, std::string>& result);
  bool answered() const { return !sink_; }

 private:
  // Success as the value's JSON, failure as the error text as a JSON string.
  template <typename T>
  void reply_result(const std::expected<T, std::string>& result);
  void send(bool ok, std::string json);
  Sink sink_;
};

// The shell's own argument error, the rejection value of the call.
struct ArgumentError {
  nlohmann::json value;
};

class CommandRequest {
 public:
  CommandRequest(std::string command, nlohmann::json payload, AppHandle app, std::string window_label,
                 ReplyChannel reply);
  CommandRequest(CommandRequest&&) noexcept = default;

  const std::string& command() const { return command_; }
  const std::string& window_label() const { return window_label_; }
  const AppHandle& app() const { return app_; }
  ReplyChannel& reply() { return reply_; }

  // The value of `key` when it is a JSON string; otherwise the shell's argument error.
  std::expected<std::string, ArgumentError> read_text_argument(std::string_view key) const;

 private:
  std::string command_;
  nlohmann::json payload_;
  AppHandle app_;
  std::string window_label_;
  ReplyChannel reply_;
};

// The program's command handler: true when it took the call (answered now or later).
using CommandHandler = std::function<bool(CommandRequest&&)>;

}  // namespace pelmora::shell
