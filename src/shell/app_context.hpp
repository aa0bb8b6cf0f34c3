/*
 * Plain data that the shell receives at start-up: window, security, front-end and bundle settings,
 * the program's identity and icons, the command grants, the compiled-in local-origin files and the
 * page scripts.
 */
#pragma once
// Everything an application hands the desktop shell at start-up: its settings, identity, icons,
// command authority, local-origin files and page scripts.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url/url.hpp"
#include "shell/acl/command_authority.hpp"
#include "shell/asset_table.hpp"

namespace pelmora::shell {

// Only one title-bar style and two drag-and-drop modes exist; drag_drop defaults to on.
enum class TitleBarStyle { visible };
enum class DragDropHandling { on, off };

// One window's settings; the start-up loop reads create_at_start itself and hands the whole record
// to the backend's create_window.
struct WindowSettings {
  std::string label;
  platform::Url page_url;
  std::string window_title;
  // Default size of 800 by 600 when the configuration gives none.
  double width = 800.0;
  double height = 600.0;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool center = false;
  // False keeps the window out of the start-up creation loop in App::run_until_exit.
  bool create_at_start = true;

  // Left at the shell's defaults.
  std::optional<double> x;
  std::optional<double> y;
  std::optional<double> max_width;
  std::optional<double> max_height;
  bool prevent_overflow = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool focus = true;
  bool focusable = true;
  bool visible = true;
  bool decorations = true;
  bool shadow = true;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  DragDropHandling drag_drop = DragDropHandling::on;
  std::optional<std::string> theme;
  TitleBarStyle title_bar_style = TitleBarStyle::visible;
  std::optional<std::string> background_color;
  std::optional<std::string> window_effects;
  std::optional<std::string> user_agent;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  bool form_autofill = true;
  std::optional<std::string> data_directory;
  std::optional<std::string> data_store_identifier;
  std::optional<std::string> proxy_url;
  std::optional<std::string> parent;
  std::optional<std::string> window_classname;
  std::optional<std::string> additional_browser_args;
  std::optional<std::string> background_throttling;
};

struct SecuritySettings {
  std::optional<std::string> content_security_policy;
  std::optional<std::string> dev_content_security_policy;
  bool freeze_prototypes = false;
  bool asset_access = false;
  std::vector<std::string> asset_access_scope;
  bool isolation = false;
  std::vector<std::string> inline_capabilities;
  std::optional<std::map<std::string, std::string>> response_headers;
};

struct FrontEndSettings {
  platform::Url front_end_url;
  std::string front_end_dir;
  std::vector<std::string> before_dev_command;
  std::vector<std::string> before_build_command;
  std::vector<std::string> features;
};

enum class RuntimeInstallMode { download_bootstrapper_silent, fixed_runtime };

struct BundleSettings {
  std::vector<std::string> icon_files;
  RuntimeInstallMode runtime_install_mode = RuntimeInstallMode::download_bootstrapper_silent;
};

struct ProgramSettings {
  std::string product_name;
  std::string version;
  std::string identifier;
  // Start-up windows are created in this vector's order.
  std::vector<WindowSettings> window_configs;
  SecuritySettings security;
  FrontEndSettings front_end;
  BundleSettings bundle;
  bool expose_global_api = false;
  std::optional<std::string> tray_icon_config;
  std::map<std::string, std::string> plugin_settings;
};

// Defaulted equality compares all five fields, so versions that differ only in build metadata are
// unequal.
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build_metadata;

  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

struct ProgramIdentity {
  std::string package_name;
  SemanticVersion package_version;
  std::string authors;
  std::string description;
  std::string short_name;
};

// Refers to pixel data it does not own; copying an IconImage copies only the view, which is how
// default_window_icon is handed out by value.
struct IconImage {
  std::span<const std::uint8_t> rgba;  // compiled-in, never copied
  std::uint32_t pixel_width = 0;
  std::uint32_t pixel_height = 0;
};

// Move-only because of the asset table pointer; assets may be null, and the start-up path checks
// for that before calling its hook.
struct AppContext {
  ProgramSettings config;
  ProgramIdentity program_identity;
  std::optional<IconImage> application_icon;
  std::optional<IconImage> default_window_icon;
  std::optional<IconImage> tray_icon_image;
  CommandAuthority command_authority;
  std::unique_ptr<AssetTable> assets;
  // Views that own nothing: the text they refer to must outlive the context.
  std::vector<std::string_view> page_scripts;
};

}  // namespace pelmora::shell
