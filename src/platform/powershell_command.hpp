#pragma once
// The two command lines that this program hands to "powershell.exe", read back by the stand-in
// that plays that program on this system.
#include <expected>
#include <span>
#include <string>
#include <variant>

namespace pelmora::platform {

// Open an https link with the desktop's default handler.
struct OpenLinkCommand {
  std::string link;
};

// Wait, run the installer silently, and start the program again if the installer succeeded.
struct InstallCommand {
  std::string installer_path;
  std::string program_path;
};

using PowershellCommand = std::variant<OpenLinkCommand, InstallCommand>;

struct PowershellCommandError {
  std::string description;
};

// Accepts exactly the link opener (six arguments) and the install script (eight arguments);
// anything else is refused. Single-quoted strings are read as the script language reads them:
// any of the five quote characters ends one, and two quote characters in a row stand for the second.
std::expected<PowershellCommand, PowershellCommandError> parse_powershell_command(
    std::span<const std::string> arguments);

}  // namespace pelmora::platform
