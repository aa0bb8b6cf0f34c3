/*
 * Verifies that code_text maps each ErrorCode to the upper-case text the page receives, and that
 * the enumerators have values 0, 1, 2, … in declaration order.
 */
#include "services/error_code.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <string_view>
#include <utility>

namespace pelmora::services {
namespace {

TEST(ErrorCode, EachCodeGivesItsPageText) {
  using enum ErrorCode;
  // In declaration order, so that the table holds every code once.
  const std::pair<ErrorCode, std::string_view> table[] = {
      {invalid_external_url, "INVALID_EXTERNAL_URL"},
      {external_url_not_allowed, "EXTERNAL_URL_NOT_ALLOWED"},
      {external_open_failed, "EXTERNAL_OPEN_FAILED"},
      {invalid_session, "INVALID_SESSION"},
      {invalid_installation_id, "INVALID_INSTALLATION_ID"},
      {native_register_failed, "NATIVE_REGISTER_FAILED"},
      {state_lock_failed, "STATE_LOCK_FAILED"},
      {invalid_update_hash, "INVALID_UPDATE_HASH"},
      {invalid_update_url, "INVALID_UPDATE_URL"},
      {update_url_not_allowed, "UPDATE_URL_NOT_ALLOWED"},
      {update_client_failed, "UPDATE_CLIENT_FAILED"},
      {update_download_failed, "UPDATE_DOWNLOAD_FAILED"},
      {update_size_invalid, "UPDATE_SIZE_INVALID"},
      {update_hash_mismatch, "UPDATE_HASH_MISMATCH"},
      {update_write_failed, "UPDATE_WRITE_FAILED"},
      {current_exe_failed, "CURRENT_EXE_FAILED"},
      {update_launch_failed, "UPDATE_LAUNCH_FAILED"},
  };
  // 17 rows must equal update_launch_failed's value plus one. Together with row i holding value i,
  // this pins the enum at 0 to 16 with no gaps or repeats up to that code.
  ASSERT_EQ(std::size(table), static_cast<std::size_t>(update_launch_failed) + 1);
  for (std::size_t i = 0; i < std::size(table); ++i) {
    const auto& [code, text] = table[i];
    EXPECT_EQ(static_cast<std::size_t>(code), i) << text;
    EXPECT_EQ(code_text(code), text);
  }
}

}  // namespace
}  // namespace pelmora::services
