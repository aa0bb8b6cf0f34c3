#pragma once
// The failures that the program's own commands report. Host and services both answer with them, so
// they live at the lower of the two.
#include <string_view>

namespace pelmora::services {

enum class ErrorCode {
  invalid_external_url,
  external_url_not_allowed,
  external_open_failed,
  invalid_session,
  invalid_installation_id,
  native_register_failed,
  state_lock_failed,
  invalid_update_hash,
  invalid_update_url,
  update_url_not_allowed,
  update_client_failed,
  update_download_failed,
  update_size_invalid,
  update_hash_mismatch,
  update_write_failed,
  current_exe_failed,
  update_launch_failed,
};

// The upper-case text that the page's call is rejected with; all the page learns of the failure.
std::string_view code_text(ErrorCode code);

}  // namespace pelmora::services
