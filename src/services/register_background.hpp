#pragma once
// The registration of this installation with the push service.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "platform/https_client.hpp"
#include "services/background_state.hpp"
#include "services/error_code.hpp"

namespace pelmora::services {

// Byte lengths allowed after trimming, both bounds included.
inline constexpr std::size_t kSessionTokenMinBytes = 8;
inline constexpr std::size_t kSessionTokenMaxBytes = 512;
inline constexpr std::size_t kInstallationIdMinBytes = 8;
inline constexpr std::size_t kInstallationIdMaxBytes = 200;

// Trims both texts, checks their lengths, registers them with the push service on a client of
// its own, built with `client_settings`, and, once accepted, stores them as the registration.
// true, or one error code. Runs on a worker task; blocks up to the client's time limit, 10 seconds
// when it sets none.
std::expected<bool, ErrorCode> pelmora_register_background(BackgroundState& state, std::string_view token,
                                                           std::string_view installation_id,
                                                           const platform::HttpsClientSettings& client_settings = {});

}  // namespace pelmora::services
