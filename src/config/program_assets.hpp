#pragma once
// This program's local-origin files: the placeholder page.
#include "shell/asset_table.hpp"

namespace pelmora::config {

// The compiled-in table; refers to compiled-in data only.
shell::AssetTable program_assets();

}  // namespace pelmora::config
