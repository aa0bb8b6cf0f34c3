/*
 * Turns a page's call into an admission decision: the page URL is classed as local or remote, and
 * the grants' verdict on command, window, web view and origin comes back as a refusal text or
 * none.
 */
#include "shell/admission.hpp"

#include "shell/local_origin.hpp"

namespace pelmora::shell {

PageOrigin classify_page(std::string_view page_url) {
  if (is_local_origin_url(page_url)) return PageOrigin::local();
  return PageOrigin::remote(std::string(page_url));
}

std::optional<std::string> check_admission(const CommandAuthority& authority, const InvokeMessage& message) {
  auto admitted = admit_command_call(authority, message.command, message.window_label, message.webview_label,
                                     classify_page(message.page_url));
  if (!admitted) return std::move(admitted.error());
  return std::nullopt;
}

}  // namespace pelmora::shell
