#pragma once
#include "shell/app_context.hpp"

namespace pelmora::config {

// Builds the whole compiled-in configuration. Runs once, on the configuration thread; a compiled-in
// text that fails to parse is a fatal stop of that thread.
shell::AppContext build_app_context(shell::AssetTable assets);

// The address of the remote front end's page: https, the allowed web host, "/community-games".
std::string page_url_text();

}  // namespace pelmora::config
