/*
 * Checks the token and installation id, registers them with the push service on a fresh client,
 * and on acceptance stores the trimmed pair in BackgroundState. The poll loop copies that stored
 * pair each cycle. The lengths are measured after trimming, so a token with 7 bytes left is
 * refused as invalid_session before any network use.
 */
#include "services/register_background.hpp"

#include <utility>

#include "platform/text.hpp"
#include "services/push_protocol.hpp"
#include "services/push_request.hpp"

namespace pelmora::services {

std::expected<bool, ErrorCode> pelmora_register_background(BackgroundState& state, std::string_view token,
                                                           std::string_view installation_id,
                                                           const platform::HttpsClientSettings& client_settings) {
  std::string session_token(platform::trim_text(token));
  std::string id(platform::trim_text(installation_id));
  if (session_token.size() < kSessionTokenMinBytes || session_token.size() > kSessionTokenMaxBytes) {
    return std::unexpected(ErrorCode::invalid_session);
  }
  if (id.size() < kInstallationIdMinBytes || id.size() > kInstallationIdMaxBytes) {
    return std::unexpected(ErrorCode::invalid_installation_id);
  }

  // A client that cannot even be built cannot register either.
  auto client = platform::HttpsClient::create(client_settings);
  if (!client) return std::unexpected(ErrorCode::native_register_failed);
  // The reply body is not requested here; only the status decides.
  const PushOutcome outcome = send_push_request(*client, session_token, write_register_request(id), false);
  if (outcome.kind != PushOutcomeKind::accepted) return std::unexpected(ErrorCode::native_register_failed);

  // The lock is taken only after the exchange, so it is never held during the network wait. A
  // poisoned lock still fails the call even though the service accepted the registration.
  auto guard = state.lock();
  if (guard.poisoned()) return std::unexpected(ErrorCode::state_lock_failed);
  // Replaces any earlier registration, and the next poll cycle picks it up.
  guard.registration() = Registration{std::move(session_token), std::move(id)};
  return true;
}

}  // namespace pelmora::services
