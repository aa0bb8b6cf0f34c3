#pragma once
// The two command lines that this program hands to "powershell.exe": written here, and read back
// here by the stand-in that plays that program on this system.
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/process.hpp"

namespace pelmora::platform {

// The hidden command line that hands `link`, a serialised address, to the desktop.
CommandLine open_link_command_line(std::string_view link);

// The hidden command line that runs the installer with "/S" after a pause and, if it succeeds,
// starts the program again. Both paths as text, not yet escaped.
CommandLine install_command_line(std::string_view installer_path, std::string_view program_path);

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
