#pragma once
#include "platform/url/url.hpp"

namespace pelmora::config {

// The host rule shared by the link opener and the update: scheme exactly "https" and a host equal,
// byte for byte, to the build's allowed web host. Port, user, query and fragment are not looked at.
bool is_https_on_allowed_web_host(const platform::Url& url);

}  // namespace pelmora::config
