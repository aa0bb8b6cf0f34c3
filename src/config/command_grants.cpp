/*
 * Turns the compiled-in capabilities into a command authority. Each capability's permission
 * references are resolved against the manifests into sets of allowed and denied command keys. Each
 * key then gets one planned grant per origin the capability names: local, and each remote URL. The
 * plans are compiled into window glob patterns and URL patterns and stored as the granted and
 * denied maps. Any reference that doesn't resolve, or pattern that doesn't compile, returns an
 * error text instead of an authority.
 */
#include "config/command_grants.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "config/build_hosts.hpp"
#include "config/permission_manifests.hpp"

namespace pelmora::config {
namespace {

constexpr std::string_view kDefaultSetSuffix = ":default";

// The program's commands go by their bare names; the others by "plugin:", the group (the
// manifest key without "core:"), "|" and the name.
std::string command_key(std::string_view manifest_key, std::string_view command) {
  if (manifest_key == kAppManifestKey) return std::string(command);
  std::string_view group = manifest_key;
  if (group.starts_with("core:")) group.remove_prefix(5);
  std::string key = "plugin:";
  key += group;
  key += '|';
  key += command;
  return key;
}

// Sets, so a command reached through two references of one capability is planned only once for it.
struct Commands {
  std::set<std::string> allowed;
  std::set<std::string> denied;
};

class RefResolver {
 public:
  explicit RefResolver(const shell::ManifestMap& manifests) : manifests_(manifests) {}

  // A capability's reference: "<manifest>:default", "<manifest>:<permission>", or a permission of
  // the program's own manifest.
  std::expected<void, std::string> capability_ref(std::string_view ref, Commands& out) const {
    // For example, "core:default" names the default set of manifest "core".
    if (ref.ends_with(kDefaultSetSuffix))
      return default_set(ref.substr(0, ref.size() - kDefaultSetSuffix.size()), out, 0);
    // Splits at the last colon, so "a:b:c" means permission "c" in manifest "a:b".
    if (const auto colon = ref.rfind(':'); colon != std::string_view::npos) {
      return permission(ref.substr(0, colon), ref.substr(colon + 1), out);
    }
    return permission(kAppManifestKey, ref, out);
  }

 private:
  // Entries ending in ":default" recurse into that manifest's default set, and the others are
  // permissions of this manifest. The depth limit ends the search once nesting reaches 9, which
  // also stops sets that refer to each other.
  std::expected<void, std::string> default_set(std::string_view manifest_key, Commands& out, int depth) const {
    const auto manifest = manifests_.find(manifest_key);
    if (manifest == manifests_.end() || !manifest->second.default_set) {
      return std::unexpected("no default permission set in manifest \"" + std::string(manifest_key) + "\"");
    }
    if (depth > 8) return std::unexpected("default permission sets refer to each other without end");
    for (const std::string& ref : manifest->second.default_set->permission_refs) {
      const std::string_view entry = ref;
      auto done = entry.ends_with(kDefaultSetSuffix)
                      ? default_set(entry.substr(0, entry.size() - kDefaultSetSuffix.size()), out, depth + 1)
                      : permission(manifest_key, entry, out);
      // Stops at the first failure. Keys inserted so far stay in `out`, but the caller gives up
      // the whole build.
      if (!done) return done;
    }
    return {};
  }

  std::expected<void, std::string> permission(std::string_view manifest_key, std::string_view id, Commands& out) const {
    const auto manifest = manifests_.find(manifest_key);
    if (manifest == manifests_.end()) return std::unexpected("no manifest \"" + std::string(manifest_key) + "\"");
    const auto found = manifest->second.permissions.find(id);
    if (found == manifest->second.permissions.end()) {
      return std::unexpected("no permission \"" + std::string(id) + "\" in manifest \"" + std::string(manifest_key) +
                             "\"");
    }
    // Allowed and denied commands are filled separately, so one key can appear in both sets.
    for (const std::string& command : found->second.allowed_commands)
      out.allowed.insert(command_key(manifest_key, command));
    for (const std::string& command : found->second.denied_commands)
      out.denied.insert(command_key(manifest_key, command));
    return {};
  }

  const shell::ManifestMap& manifests_;
};

// Points into a capability and its remote_urls, so a plan must not outlive the vector it was made
// from.
struct PlannedGrant {
  const Capability* capability;
  const std::string* remote_url;  // none for a local grant
};

using Plan = std::map<std::string, std::vector<PlannedGrant>, std::less<>>;

// Adds the local grant first when capability.local is set, then one grant per remote URL. A local
// capability with one URL therefore gives each key 2 entries.
void plan_grants(Plan& plan, const std::set<std::string>& keys, const Capability& capability) {
  for (const std::string& key : keys) {
    std::vector<PlannedGrant>& list = plan[key];
    if (capability.local) list.push_back({&capability, nullptr});
    for (const std::string& url : capability.remote_urls) list.push_back({&capability, &url});
  }
}

// Each planned entry becomes one CommandGrant with its own compiled window patterns. A capability
// shared by many keys is compiled again for each key.
std::expected<shell::GrantMap, std::string> compile_plan(const Plan& plan) {
  shell::GrantMap map;
  for (const auto& [key, planned] : plan) {
    std::vector<shell::CommandGrant> grants;
    grants.reserve(planned.size());
    for (const PlannedGrant& entry : planned) {
      shell::CommandGrant grant;
      for (const std::string& text : entry.capability->window_patterns) {
        auto pattern = shell::compile_glob_pattern(text);
        if (!pattern) return std::unexpected(pattern.error());
        grant.window_patterns.push_back(std::move(*pattern));
      }
      if (entry.remote_url) {
        auto pattern = shell::compile_url_pattern(*entry.remote_url);
        if (!pattern) return std::unexpected(pattern.error());
        grant.origin = shell::RemoteOrigin{std::move(*pattern), *entry.remote_url};
      } else {
        grant.origin = shell::LocalOrigin{};
      }
      grants.push_back(std::move(grant));
    }
    shell::insert_command_grants(map, key, std::move(grants));
  }
  return map;
}

}  // namespace

std::string front_end_origin_pattern() { return std::string("https://") + kAllowedWebHost + "/*"; }

std::vector<Capability> capabilities() {
  return {
      Capability{"front-end-access",
                 {kGrantedWindowLabel},
                 true,
                 {front_end_origin_pattern()},
                 {"core:default", kNativeBridgePermission}},
      Capability{"local-access", {kGrantedWindowLabel}, true, {}, {"core:default"}},
  };
}

std::expected<shell::ResolvedGrants, std::string> build_resolved_grants(const shell::ManifestMap& manifests) {
  std::vector<Capability> ordered = capabilities();
  // Sorted by id, so "front-end-access" is planned before "local-access", and grant order within a
  // key doesn't follow the list's order.
  std::ranges::sort(ordered, {}, &Capability::capability_id);
  const RefResolver resolver(manifests);
  Plan granted;
  Plan denied;
  for (const Capability& capability : ordered) {
    Commands commands;
    for (const std::string& ref : capability.permission_refs) {
      if (auto done = resolver.capability_ref(ref, commands); !done) return std::unexpected(done.error());
    }
    plan_grants(granted, commands.allowed, capability);
    // Denied keys receive the same window patterns and origins as the capability's allowed ones.
    plan_grants(denied, commands.denied, capability);
  }
  shell::ResolvedGrants resolved;
  auto granted_map = compile_plan(granted);
  if (!granted_map) return std::unexpected(granted_map.error());
  auto denied_map = compile_plan(denied);
  if (!denied_map) return std::unexpected(denied_map.error());
  resolved.granted_commands = std::move(*granted_map);
  resolved.denied_grants = std::move(*denied_map);
  resolved.app_commands_checked = true;
  return resolved;
}

// Grants are resolved while the manifests are still held here. Only after that are the manifests
// moved into the authority.
std::expected<shell::CommandAuthority, std::string> build_command_authority() {
  shell::ManifestMap manifests = build_permission_manifests();
  auto grants = build_resolved_grants(manifests);
  if (!grants) return std::unexpected(grants.error());
  return shell::new_command_authority(std::move(manifests), std::move(*grants));
}

}  // namespace pelmora::config
