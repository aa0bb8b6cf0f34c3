/*
 * Checks the permission manifests that build_permission_manifests produces: twelve keyed manifests
 * with fixed counts of permissions, default-set entries and named commands. The tests also pin
 * that optional fields stay absent rather than empty, that the program's manifest iterates its ids
 * in sorted order while its bridge permission and each default set keep their written order, and
 * that each rule permission allows or denies one command whose dashed name forms its id. The map
 * is built once in a static and shared by all tests.
 */
#include "config/permission_manifests.hpp"

#include <gtest/gtest.h>

#include <set>

namespace pelmora::config {
namespace {

// Built on first use and kept, so each test reads the same map.
const shell::ManifestMap& manifests() {
  static const shell::ManifestMap built = build_permission_manifests();
  return built;
}

// Turns command names such as internal_toggle_devtools into the dashed form used in permission
// ids.
std::string dashed(std::string text) {
  for (char& c : text) c = c == '_' ? '-' : c;
  return text;
}

// The map iterates keys in byte order, so __app-acl__ precedes core (underscore sorts below
// lowercase letters) and notification comes last. A default_entries of -1 marks a manifest without
// a default set. commands counts distinct names across the allowed and denied lists.
TEST(PermissionManifests, TwelveManifestsInByteOrderWithTheirCounts) {
  struct Row {
    const char* key;
    std::size_t permissions;
    int default_entries;  // -1: no default set
    std::size_t commands;
  };
  const Row rows[] = {
      {"__app-acl__", 9, -1, 4},    {"core", 0, 9, 0},
      {"core:app", 30, 8, 15},      {"core:event", 8, 4, 4},
      {"core:image", 10, 5, 5},     {"core:menu", 44, 22, 22},
      {"core:path", 16, 8, 8},      {"core:resources", 2, 1, 1},
      {"core:tray", 24, 12, 12},    {"core:webview", 36, 4, 18},
      {"core:window", 156, 28, 78}, {"notification", 32, 16, 16},
  };
  ASSERT_EQ(manifests().size(), std::size(rows));
  std::size_t permissions = 0, entries = 0, commands = 0;
  // manifest advances in step with rows; the size ASSERT above guarantees it never passes end.
  auto manifest = manifests().begin();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    ASSERT_EQ(manifest->first, row.key);
    const shell::PermissionManifest& m = manifest->second;
    EXPECT_EQ(m.permissions.size(), row.permissions);
    if (row.default_entries < 0) {
      EXPECT_FALSE(m.default_set.has_value());
    } else {
      ASSERT_TRUE(m.default_set.has_value());
      EXPECT_EQ(m.default_set->permission_refs.size(), static_cast<std::size_t>(row.default_entries));
      entries += m.default_set->permission_refs.size();
    }
    // A set counts each command once even when both its allow- and deny- permissions name it; for
    // example, core:app's 30 permissions name 15 commands.
    std::set<std::string> named;
    for (const auto& [id, permission] : m.permissions) {
      named.insert(permission.allowed_commands.begin(), permission.allowed_commands.end());
      named.insert(permission.denied_commands.begin(), permission.denied_commands.end());
    }
    EXPECT_EQ(named.size(), row.commands);
    permissions += m.permissions.size();
    commands += named.size();
    ++manifest;
  }
  // These totals are sums over the rows, e.g. 9+0+30+8+10+44+16+2+24+36+156+32 = 367, so changing
  // a row means changing its total too.
  EXPECT_EQ(permissions, 367u);
  EXPECT_EQ(entries, 117u);
  EXPECT_EQ(commands, 183u);
}

// Absent optional fields must stay nullopt rather than become empty values, while the default
// set's description is an empty string that is present.
TEST(PermissionManifests, AbsentFieldsStayDistinctFromEmptyOnes) {
  for (const auto& [key, manifest] : manifests()) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(manifest.permission_sets.empty());
    EXPECT_FALSE(manifest.scope_schema.has_value());
    if (manifest.default_set) {
      EXPECT_EQ(manifest.default_set->set_id, "default");
      EXPECT_EQ(manifest.default_set->description, "");  // present, and empty
    }
    for (const auto& [id, permission] : manifest.permissions) {
      // Each permission's own id must equal the key it is stored under.
      EXPECT_EQ(permission.permission_id, id);
      EXPECT_FALSE(permission.description.has_value()) << id;
      EXPECT_FALSE(permission.allowed_scopes.has_value()) << id;
      EXPECT_FALSE(permission.denied_scopes.has_value()) << id;
      EXPECT_FALSE(permission.platforms.has_value()) << id;
      EXPECT_FALSE(permission.version.has_value()) << id;
    }
  }
}

// Permission ids come out in byte order, so allow- ids precede deny- ids and pelmora-native-bridge
// comes last. The bridge's allowed_commands vector keeps its written order instead, with
// register_background first.
TEST(PermissionManifests, ProgramManifestKeepsItsIdOrderAndTheBridgeItsStoredOrder) {
  const shell::PermissionManifest& app = manifests().at("__app-acl__");
  std::vector<std::string> ids;
  for (const auto& [id, permission] : app.permissions) ids.push_back(id);
  EXPECT_EQ(ids,
            (std::vector<std::string>{
                "allow-pelmora-app-version", "allow-pelmora-install-windows-update", "allow-pelmora-open-external",
                "allow-pelmora-register-background", "deny-pelmora-app-version", "deny-pelmora-install-windows-update",
                "deny-pelmora-open-external", "deny-pelmora-register-background", "pelmora-native-bridge"}));
  const shell::Permission& bridge = app.permissions.at("pelmora-native-bridge");
  EXPECT_EQ(bridge.allowed_commands,
            (std::vector<std::string>{"pelmora_register_background", "pelmora_app_version",
                                      "pelmora_install_windows_update", "pelmora_open_external"}));
  EXPECT_TRUE(bridge.denied_commands.empty());
}

// core has no permissions of its own; its default set names other manifests' defaults by prefixed
// id, in written order rather than sorted.
TEST(PermissionManifests, DefaultSetsKeepTheirStoredOrder) {
  const auto& core = manifests().at("core");
  EXPECT_TRUE(core.permissions.empty());
  EXPECT_EQ(core.default_set->permission_refs,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_EQ(manifests().at("core:app").default_set->permission_refs,
            (std::vector<std::string>{"allow-version", "allow-name", "allow-toolkit-version", "allow-identifier",
                                      "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
                                      "allow-supports-multiple-windows"}));
  // The first entries are not the alphabetically first ones (core:path starts with
  // allow-resolve-directory rather than allow-basename), which shows the stored order was kept.
  const std::pair<const char*, const char*> firsts[] = {
      {"core:event", "allow-listen"},
      {"core:image", "allow-new"},
      {"core:menu", "allow-new"},
      {"core:path", "allow-resolve-directory"},
      {"core:resources", "allow-close"},
      {"core:tray", "allow-new"},
      {"core:webview", "allow-get-all-webviews"},
      {"core:window", "allow-get-all-windows"},
      {"notification", "allow-is-permission-granted"},
  };
  for (const auto& [key, first] : firsts)
    EXPECT_EQ(manifests().at(key).default_set->permission_refs.front(), first) << key;

  // Every entry names an allow- permission of its own manifest; notification's set holds all of them.
  for (const auto& [key, manifest] : manifests()) {
    // core is skipped because its entries point into other manifests.
    if (key == "core" || !manifest.default_set) continue;
    for (const std::string& ref : manifest.default_set->permission_refs) {
      EXPECT_TRUE(ref.starts_with("allow-") && manifest.permissions.contains(ref)) << key << " " << ref;
    }
  }
  // Sixteen distinct refs, the same as the 16 entries counted in the table, so none of them
  // repeats.
  EXPECT_EQ(std::set<std::string>(manifests().at("notification").default_set->permission_refs.begin(),
                                  manifests().at("notification").default_set->permission_refs.end())
                .size(),
            16u);
}

// __app-acl__ is left out because its bridge names four commands; core is left out because it has
// no permissions. The id prefix picks the list that must hold the single command and requires the
// other list to be empty. Command names must contain no dash, so that dashed() maps each one to
// exactly one id.
TEST(PermissionManifests, EveryRuleManifestPermissionNamesItsOneCommand) {
  std::size_t checked = 0;
  for (const auto& [key, manifest] : manifests()) {
    if (key == "__app-acl__" || key == "core") continue;
    for (const auto& [id, permission] : manifest.permissions) {
      SCOPED_TRACE(key + " " + id);
      const bool allow = id.starts_with("allow-");
      const auto& named = allow ? permission.allowed_commands : permission.denied_commands;
      const auto& other = allow ? permission.denied_commands : permission.allowed_commands;
      ASSERT_EQ(named.size(), 1u);
      EXPECT_TRUE(other.empty());
      EXPECT_EQ(named.front().find('-'), std::string::npos);
      EXPECT_EQ(id, (allow ? "allow-" : "deny-") + dashed(named.front()));
      ++checked;
    }
  }
  // 358 = 367 permissions in all, minus the 9 of __app-acl__ and the 0 of core.
  EXPECT_EQ(checked, 358u);

  // Spot checks: a name with several underscores, a deny permission, and the same allow-new id
  // naming the same command in three manifests.
  const auto& devtools = manifests().at("core:webview").permissions.at("allow-internal-toggle-devtools");
  EXPECT_EQ(devtools.allowed_commands, std::vector<std::string>{"internal_toggle_devtools"});
  const auto& version = manifests().at("core:app").permissions.at("deny-toolkit-version");
  EXPECT_EQ(version.denied_commands, std::vector<std::string>{"toolkit_version"});
  for (const char* key : {"core:image", "core:menu", "core:tray"}) {
    EXPECT_EQ(manifests().at(key).permissions.at("allow-new").allowed_commands, std::vector<std::string>{"new"});
  }
}

}  // namespace
}  // namespace pelmora::config
