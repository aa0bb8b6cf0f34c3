#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "shell/app_context.hpp"

namespace pelmora::config {

// MAJOR.MINOR.PATCH with optional -PRE-RELEASE and +BUILD parts, as semantic versioning defines them.
std::expected<shell::SemanticVersion, std::string> parse_semantic_version(std::string_view text);

}  // namespace pelmora::config
