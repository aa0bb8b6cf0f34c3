#include "services/push_request.hpp"

#include <utility>

namespace pelmora::services {

PushOutcome send_push_request(platform::HttpsClient& client, std::string_view session_token, std::string body,
                              bool read_body) {
  platform::HttpRequest request;
  request.method = platform::HttpMethod::post;
  request.url = push_service_address();
  request.headers = {{std::string(kContentTypeHeader), std::string(kJsonContentType)},
                     {std::string(kSessionTokenHeader), std::string(session_token)}};
  request.body = std::move(body);
  request.time_limit = client.time_limit().value_or(kPushTimeLimit);
  // The session token rides on every hop of a redirect: it must not leave the push service.
  request.redirects = platform::RedirectScope::same_origin;

  PushOutcome outcome;
  bool replied = false;
  bool reading = false;
  const auto ended = client.send_streaming(
      request,
      [&](int status, std::optional<std::uint64_t> announced_length) {
        replied = true;
        outcome.status = status;
        outcome.kind = status >= 200 && status <= 299 ? PushOutcomeKind::accepted : PushOutcomeKind::refused;
        reading = outcome.kind == PushOutcomeKind::accepted && read_body;
        // A reply that announces an empty body has nothing to skip; going on keeps the
        // connection open for the next exchange.
        return reading || announced_length == 0;
      },
      [&](std::span<const char> data) {
        if (reading) outcome.body.append(data.data(), data.size());
        return reading;
      });

  if (!replied) return PushOutcome{};
  if (reading) {
    outcome.body_read_ok = ended.has_value() && *ended == platform::StreamEnd::completed;
    if (!outcome.body_read_ok) outcome.body.clear();
  }
  return outcome;
}

}  // namespace pelmora::services
