#pragma once
// What the registration and the poll send to the push service.
#include <chrono>
#include <string>
#include <string_view>

namespace pelmora::services {

inline constexpr std::string_view kPushServicePath = "/functions/v1/community-social-push";
inline constexpr std::string_view kPushMethod = "POST";
inline constexpr std::string_view kContentTypeHeader = "Content-Type";
inline constexpr std::string_view kJsonContentType = "application/json";
inline constexpr std::string_view kSessionTokenHeader = "X-Community-Token";
// Covers the whole exchange, the reading of the reply body included.
inline constexpr std::chrono::seconds kPushTimeLimit{10};

// "https://" + the build's push service host + kPushServicePath.
std::string push_service_address();

// {"action":"native-register","deviceToken":id,"installationId":id,"platform":"windows"}
std::string write_register_request(std::string_view installation_id);

// {"action":"windows-poll","installationId":id}
std::string write_poll_request(std::string_view installation_id);

}  // namespace pelmora::services
