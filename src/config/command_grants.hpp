#pragma once
// The resolved command grants and the command authority built from them.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "shell/acl/command_authority.hpp"

namespace pelmora::config {

// The window label that every grant covers.
inline constexpr char kGrantedWindowLabel[] = "main";

// "https://" + the allowed web host + "/*": every page of the remote front end.
std::string front_end_origin_pattern();

// The form in which the grants are written; the program carries only the table they resolve to.
struct Capability {
  std::string capability_id;
  std::vector<std::string> window_patterns;
  bool local = false;
  std::vector<std::string> remote_urls;
  std::vector<std::string> permission_refs;
};

// `front-end-access` and `local-access`.
std::vector<Capability> capabilities();

// The grant table that the capabilities give over `manifests`: 96 keys, built in ascending key
// order with every pattern compiled. A pattern that does not compile or a reference that names no
// permission ends the building with its description.
std::expected<shell::ResolvedGrants, std::string> build_resolved_grants(const shell::ManifestMap& manifests);

// The manifests and the resolved grants joined into the authority that the shell consults.
// Runs on the configuration thread.
std::expected<shell::CommandAuthority, std::string> build_command_authority();

}  // namespace pelmora::config
