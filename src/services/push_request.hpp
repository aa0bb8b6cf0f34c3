#pragma once
// One exchange with the push service: a POST of a ready JSON body, carrying the session token.
#include <chrono>
#include <string>
#include <string_view>

#include "platform/https_client.hpp"
#include "services/push_protocol.hpp"

namespace pelmora::services {

enum class PushOutcomeKind {
  failed,    // no reply: no connection, TLS failure, time limit, or a header the client refused
  refused,   // a reply whose status is outside 200..299; its body is not read
  accepted,  // a reply whose status is 200..299
};

struct PushOutcome {
  PushOutcomeKind kind = PushOutcomeKind::failed;
  int status = 0;             // the reply's status; 0 when there was no reply
  std::string body;           // the accepted reply's whole body, when it was asked for and read whole
  bool body_read_ok = false;  // the body was asked for and read whole (false: reading it failed)
};

// Sends `body` with the headers Content-Type (application/json) and X-Community-Token
// (`session_token`, byte for byte) within the client's time limit, 10 seconds when it sets none,
// reading the accepted reply's body only when `read_body` is set. Runs on a worker task; blocks.
PushOutcome send_push_request(platform::HttpsClient& client, std::string_view session_token, std::string body,
                              bool read_body);

}  // namespace pelmora::services
