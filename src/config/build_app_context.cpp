/*
 * Assembles the compiled-in configuration into one AppContext: the settings and main window, the
 * front end address, bundle data, identity, window icon, command authority and page scripts. Texts
 * that must parse (the page address, the version and the command grants) go through helpers that
 * call fatal_stop on failure. The function therefore returns only a complete context.
 */
#include "config/build_app_context.hpp"

#include "config/build_hosts.hpp"
#include "config/command_grants.hpp"
#include "config/icon_pixels.hpp"
#include "config/identity.hpp"
#include "config/page_scripts.hpp"
#include "config/semantic_version.hpp"
#include "platform/fatal.hpp"

namespace pelmora::config {

using shell::AppContext;
using shell::AssetTable;
using shell::IconImage;
using shell::ProgramIdentity;
using shell::ProgramSettings;
using shell::RuntimeInstallMode;
using shell::WindowSettings;

namespace {

// Unwraps the result, or stops with "what: error".
template <typename T>
T value_or_stop(std::expected<T, std::string> result, std::string_view what) {
  if (!result) platform::fatal_stop(std::string(what) + ": " + result.error());
  return std::move(*result);
}

platform::Url parse_or_stop(const std::string& text) {
  auto url = platform::parse_url(text);
  if (!url) platform::fatal_stop("invalid compiled-in address \"" + text + "\": " + url.error().description);
  return std::move(*url);
}

}  // namespace

// Built by concatenation at run time, so it always names the build's allowed host.
std::string page_url_text() { return std::string("https://") + kAllowedWebHost + "/community-games"; }

AppContext build_app_context(AssetTable assets) {
  ProgramSettings settings;
  settings.product_name = kProductName;
  settings.version = kVersion;
  settings.identifier = kIdentifier;

  WindowSettings window;
  window.label = kMainWindowLabel;
  // The address is parsed once here and again for the front end, so both hold the same URL.
  window.page_url = parse_or_stop(page_url_text());
  window.window_title = kProductName;
  window.width = 1280.0;
  window.height = 820.0;
  window.min_width = 900.0;
  window.min_height = 600.0;
  window.center = true;
  window.create_at_start = true;
  settings.window_configs.push_back(std::move(window));

  settings.front_end.front_end_url = parse_or_stop(page_url_text());
  settings.front_end.front_end_dir = "../dist";

  settings.bundle.icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"};
  settings.bundle.runtime_install_mode = RuntimeInstallMode::download_bootstrapper_silent;

  settings.expose_global_api = true;

  AppContext context;
  context.config = std::move(settings);
  context.assets = std::make_unique<AssetTable>(std::move(assets));

  ProgramIdentity& identity = context.program_identity;
  // Read after the settings were moved into the context, so it reads the moved-in product name.
  identity.package_name = context.config.product_name;
  identity.package_version = value_or_stop(parse_semantic_version(kVersion), "invalid compiled-in version");
  identity.authors = "Lumtaro84";
  identity.description = "Pelmora desktop app";
  identity.short_name = "pelmora";

  const auto pixels = default_window_icon_pixels();
  context.default_window_icon = IconImage{pixels, kDefaultWindowIconWidth, kDefaultWindowIconHeight};
  // The same authority build that the admission benchmark times.
  context.command_authority = value_or_stop(build_command_authority(), "invalid compiled-in command grants");
  context.page_scripts = {shell_bridge_script(), notification_script()};
  return context;
}

}  // namespace pelmora::config
