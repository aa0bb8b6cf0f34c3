/*
 * Maps each ErrorCode to the fixed upper-case text that a failing command answers with. Each text
 * is its enumerator's name upper-cased, and the views point at string literals, so they stay valid
 * for the whole run.
 */
#include "services/error_code.hpp"

namespace pelmora::services {

std::string_view code_text(ErrorCode code) {
  switch (code) {
    case ErrorCode::invalid_external_url: return "INVALID_EXTERNAL_URL";
    case ErrorCode::external_url_not_allowed: return "EXTERNAL_URL_NOT_ALLOWED";
    case ErrorCode::external_open_failed: return "EXTERNAL_OPEN_FAILED";
    case ErrorCode::invalid_session: return "INVALID_SESSION";
    case ErrorCode::invalid_installation_id: return "INVALID_INSTALLATION_ID";
    case ErrorCode::native_register_failed: return "NATIVE_REGISTER_FAILED";
    case ErrorCode::state_lock_failed: return "STATE_LOCK_FAILED";
    case ErrorCode::invalid_update_hash: return "INVALID_UPDATE_HASH";
    case ErrorCode::invalid_update_url: return "INVALID_UPDATE_URL";
    case ErrorCode::update_url_not_allowed: return "UPDATE_URL_NOT_ALLOWED";
    case ErrorCode::update_client_failed: return "UPDATE_CLIENT_FAILED";
    case ErrorCode::update_download_failed: return "UPDATE_DOWNLOAD_FAILED";
    case ErrorCode::update_size_invalid: return "UPDATE_SIZE_INVALID";
    case ErrorCode::update_hash_mismatch: return "UPDATE_HASH_MISMATCH";
    case ErrorCode::update_write_failed: return "UPDATE_WRITE_FAILED";
    case ErrorCode::current_exe_failed: return "CURRENT_EXE_FAILED";
    case ErrorCode::update_launch_failed: return "UPDATE_LAUNCH_FAILED";
  }
  // Reached only for a value outside the enumerators, which then gets an empty view.
  return {};
}

}  // namespace pelmora::services
