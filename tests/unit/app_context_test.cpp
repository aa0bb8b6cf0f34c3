/*
 * Checks the application context built from the compiled-in program assets: settings, the single
 * window, the front-end location, bundle, security choices, identity, page scripts and icons. The
 * context is built once and shared. Most fields are checked through one table of text rows, so
 * each failure names its field.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/build_app_context.hpp"
#include "config/build_hosts.hpp"
#include "config/icon_pixels.hpp"
#include "config/program_assets.hpp"

namespace pelmora::config {
namespace {

using shell::AppContext;
using shell::ProgramSettings;
using shell::RuntimeInstallMode;
using shell::SemanticVersion;
using shell::WindowSettings;

// Static, so every test reads the same context and it is built only once.
const AppContext& context() {
  static const AppContext built = build_app_context(program_assets());
  return built;
}

TEST(AppContext, SettingsAndIdentityHoldTheCompiledInValues) {
  const ProgramSettings& settings = context().config;
  const WindowSettings& window = settings.window_configs.at(0);
  const std::string page = std::string("https://") + kAllowedWebHost + "/community-games";
  struct Row {
    const char* field;
    std::string actual;
    std::string expected;
  };
  // Numbers and flags are turned into text with std::to_string on both sides, so 1280.0 is
  // compared as "1280.000000" and a true flag as "1". An absent minimum size becomes -1 and so
  // fails its row.
  const Row rows[] = {
      {"product_name", settings.product_name, "\xD8\xA8\xD9\x84\xD9\x85\xD9\x88\xD8\xB1\xD8\xA7"},
      {"version", settings.version, "1.0.3"},
      {"identifier", settings.identifier, "com.lumtaro84.pelmora"},
      {"window count", std::to_string(settings.window_configs.size()), "1"},
      {"label", window.label, "main"},
      {"page_url", window.page_url.href, page},
      {"page_url path", window.page_url.path, "/community-games"},
      {"window_title", window.window_title, settings.product_name},
      {"width", std::to_string(window.width), std::to_string(1280.0)},
      {"height", std::to_string(window.height), std::to_string(820.0)},
      {"min_width", std::to_string(window.min_width.value_or(-1)), std::to_string(900.0)},
      {"min_height", std::to_string(window.min_height.value_or(-1)), std::to_string(600.0)},
      {"no max size", std::to_string(window.max_width.has_value() || window.max_height.has_value()), "0"},
      {"center", std::to_string(window.center), "1"},
      {"visible, resizable, focus", std::to_string(window.visible && window.resizable && window.focus), "1"},
      {"created at start", std::to_string(window.create_at_start), "1"},
      {"front_end_url", settings.front_end.front_end_url.href, page},
      {"front_end_dir", settings.front_end.front_end_dir, "../dist"},
      {"icon_files",
       settings.bundle.icon_files.at(0) + "," + settings.bundle.icon_files.at(1) + "," +
           settings.bundle.icon_files.at(2) + "," + settings.bundle.icon_files.at(3),
       "icons/32x32.png,icons/128x128.png,icons/128x128@2x.png,icons/icon.ico"},
      {"runtime_install_mode",
       std::to_string(settings.bundle.runtime_install_mode == RuntimeInstallMode::download_bootstrapper_silent), "1"},
      {"expose_global_api", std::to_string(settings.expose_global_api), "1"},
      {"tray_icon_config absent", std::to_string(!settings.tray_icon_config.has_value()), "1"},
      {"plugin_settings empty", std::to_string(settings.plugin_settings.empty()), "1"},
      {"no security policy", std::to_string(!settings.security.content_security_policy.has_value()), "1"},
      {"freeze_prototypes", std::to_string(settings.security.freeze_prototypes), "0"},
      {"package_name", context().program_identity.package_name, settings.product_name},
      {"authors", context().program_identity.authors, "Lumtaro84"},
      {"description", context().program_identity.description, "Pelmora desktop app"},
      {"short_name", context().program_identity.short_name, "pelmora"},
      {"page_scripts", std::to_string(context().page_scripts.size()), "2"},
      {"application icon absent", std::to_string(!context().application_icon.has_value()), "1"},
      {"tray icon image absent", std::to_string(!context().tray_icon_image.has_value()), "1"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.actual, row.expected) << row.field;
  // size() counts UTF-8 bytes, so this checks the byte length of the product name, not its number
  // of characters.
  EXPECT_EQ(settings.product_name.size(), 12u);
}

TEST(AppContext, VersionIsParsedAsASemanticVersion) {
  // The text 1.0.3 must parse as major 1, minor 0, patch 3, with both string parts empty.
  EXPECT_EQ(context().program_identity.package_version, (SemanticVersion{1, 0, 3, "", ""}));
}

TEST(AppContext, DefaultWindowIconRefersToTheCompiledInPixels) {
  const auto& icon = context().default_window_icon;
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->pixel_width, 32u);
  EXPECT_EQ(icon->pixel_height, 32u);
  // 32 by 32 pixels at four bytes each gives 4096 bytes.
  EXPECT_EQ(icon->rgba.size(), 4096u);
  // Equal data pointers show that the icon views the compiled-in pixel buffer rather than holding
  // its own copy.
  EXPECT_EQ(icon->rgba.data(), default_window_icon_pixels().data());
}

}  // namespace
}  // namespace pelmora::config
