#pragma once
// The catalogue of named permissions compiled into the program.
#include "shell/acl/permission_manifest.hpp"

namespace pelmora::config {

// The manifest key of the program's own commands.
inline constexpr char kAppManifestKey[] = "__app-acl__";
// The one permission of the program's manifest that allows all four of its commands.
inline constexpr char kNativeBridgePermission[] = "pelmora-native-bridge";

// All twelve manifests, each map built in ascending key order. Runs on the configuration thread.
shell::ManifestMap build_permission_manifests();

}  // namespace pelmora::config
