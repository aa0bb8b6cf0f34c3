/*
 * Checks the command authority that build_command_authority assembles from the permission
 * manifests: which command keys it grants, their order, and the origin, window pattern and scope
 * of each grant. One authority is built on first use and shared by all tests here, so a build
 * failure is reported once. The remaining tests cover the capability list, a resolution that fails
 * once a referenced manifest is removed, and the way insert_command_grants replaces an entry and
 * hands back the old one.
 */
#include "config/command_grants.hpp"

#include <gtest/gtest.h>

#include "config/build_hosts.hpp"
#include "config/permission_manifests.hpp"

namespace pelmora::config {
namespace {

// The lambda runs only on the first call and its result lives for the rest of the process, so
// every test in this file reads the same instance; EXPECT_TRUE prints the build's error text if
// construction fails.
const shell::CommandAuthority& authority() {
  static const shell::CommandAuthority built = [] {
    auto made = build_command_authority();
    EXPECT_TRUE(made) << made.error();
    return std::move(*made);
  }();
  return built;
}

// Written out independently of the manifests, group by group as the keys are listed for the grants.
const std::vector<std::string> kExpectedKeys = {
    "pelmora_app_version",
    "pelmora_install_windows_update",
    "pelmora_open_external",
    "pelmora_register_background",
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    "plugin:app|toolkit_version",
    "plugin:app|version",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|theme",
    "plugin:window|title",
};

// Keys are collected by walking granted_commands, so the comparison checks both which keys exist
// and the map's iteration order. The second check ensures the expected listing is itself sorted,
// so a mismatch points at the authority rather than at a misordered list.
TEST(CommandGrants, NinetySixKeysInByteOrder) {
  std::vector<std::string> keys;
  for (const auto& [key, grants] : authority().granted_commands) keys.push_back(key);
  EXPECT_EQ(keys, kExpectedKeys);
  EXPECT_TRUE(std::ranges::is_sorted(kExpectedKeys));  // the listing itself is in byte order
}

// Keys without the plugin: prefix are the program's own commands and carry two grants, local then
// remote; plugin: keys carry a third, local grant. The total follows from the key list: 4 program
// keys × 2 + 92 plugin keys × 3 = 8 + 276 = 284.
TEST(CommandGrants, ProgramCommandsHoldLocalThenRemoteAndShellCommandsAThirdLocal) {
  // The remote pattern is the https scheme, the allowed web host and a wildcard path. Comparing it
  // with front_end_origin_pattern ties the grants to the same host constant.
  const std::string front_end = std::string("https://") + kAllowedWebHost + "/*";
  EXPECT_EQ(front_end_origin_pattern(), front_end);
  std::size_t total = 0;
  for (const auto& [key, grants] : authority().granted_commands) {
    SCOPED_TRACE(key);
    const bool shell_command = key.starts_with("plugin:");
    // ASSERT rather than EXPECT, because the lines below index grants[1] and, for shell commands,
    // grants[2].
    ASSERT_EQ(grants.size(), shell_command ? 3u : 2u);
    EXPECT_TRUE(std::holds_alternative<shell::LocalOrigin>(grants[0].origin));
    const auto* remote = std::get_if<shell::RemoteOrigin>(&grants[1].origin);
    // ASSERT because remote is dereferenced on the next line.
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(remote->source, front_end);
    if (shell_command) {
      EXPECT_TRUE(std::holds_alternative<shell::LocalOrigin>(grants[2].origin));
    }
    // Every grant, whatever its origin, is limited to the window pattern main, has no webview
    // patterns and has no scope.
    for (const shell::CommandGrant& grant : grants) {
      ASSERT_EQ(grant.window_patterns.size(), 1u);
      EXPECT_EQ(grant.window_patterns[0].source(), "main");
      EXPECT_TRUE(grant.webview_patterns.empty());
      EXPECT_FALSE(grant.scope_id.has_value());
    }
    total += grants.size();
  }
  EXPECT_EQ(total, 284u);
}

// Twelve manifests, the same count the permission manifest tests pin row by row. The build
// produces no denied grants and no scopes, and it marks the app commands as checked.
TEST(CommandGrants, AuthorityTakesTheManifestsAndNothingElse) {
  EXPECT_EQ(authority().manifests.size(), 12u);
  EXPECT_TRUE(authority().denied_grants.empty());
  EXPECT_TRUE(authority().command_scopes.empty());
  EXPECT_TRUE(authority().global_scopes.empty());
  EXPECT_TRUE(authority().app_commands_checked);
  // The notification facility's manifest is complete, yet none of its commands is granted.
  for (const auto& [key, grants] : authority().granted_commands) EXPECT_FALSE(key.starts_with("plugin:notification|"));
}

// The two capabilities come back in byte order of their ids; front-end-access sorts before
// local-access.
TEST(CommandGrants, CapabilitiesApplyInIdOrder) {
  const std::vector<Capability> written = capabilities();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].capability_id, "front-end-access");
  EXPECT_EQ(written[1].capability_id, "local-access");
}

// The core manifest's default set refers to core:tray:default. Once core:tray is erased,
// build_resolved_grants cannot resolve that reference and must fail with text that names the
// missing key.
TEST(CommandGrants, ReferenceToAMissingSetFailsTheBuildWithItsDescription) {
  shell::ManifestMap manifests = build_permission_manifests();
  manifests.erase("core:tray");
  const auto grants = build_resolved_grants(manifests);
  ASSERT_FALSE(grants);
  EXPECT_NE(grants.error().find("core:tray"), std::string::npos) << grants.error();
}

// On a fresh key, insertion returns no value. On a repeated key it stores the new list and returns
// the one it displaced: here the 2-element list comes back and the map then holds the 3-element
// one.
TEST(CommandGrants, InsertionGivesBackThePreviousList) {
  shell::GrantMap map;
  EXPECT_FALSE(shell::insert_command_grants(map, "k", std::vector<shell::CommandGrant>(2)).has_value());
  const auto previous = shell::insert_command_grants(map, "k", std::vector<shell::CommandGrant>(3));
  ASSERT_TRUE(previous.has_value());
  EXPECT_EQ(previous->size(), 2u);
  EXPECT_EQ(map.at("k").size(), 3u);
}

}  // namespace
}  // namespace pelmora::config
