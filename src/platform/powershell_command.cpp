/*
 * Writes and reads back the two hidden powershell.exe command lines: a link opener and an
 * install-and-restart script. The writers join a fixed option list with a script built from fixed
 * pieces and paths quoted through escape_single_quotes. parse_powershell_command goes the other
 * way: it matches the option list exactly, then consumes the same fixed pieces from the script and
 * reads each quoted string back with read_quoted. Any byte that differs from the written form
 * makes the parse refuse.
 */
#include "platform/powershell_command.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/escape_single_quotes.hpp"

namespace pelmora::platform {
namespace {

// Both lists end with -Command, so the script is the last argument, which the parser reads with
// arguments.back().
constexpr std::array<std::string_view, 5> kOpenLinkOptions = {"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden",
                                                              "-Command"};
constexpr std::array<std::string_view, 7> kInstallOptions = {
    "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-WindowStyle", "Hidden", "-Command"};

constexpr std::string_view kProgram = "powershell.exe";
// The scripts' fixed pieces: each quoted text stands between an opening quote, which ends the
// piece before it, and a closing quote, which the piece after it leaves out.
constexpr std::string_view kOpenLinkStart = "Start-Process '";
constexpr std::string_view kInstallStart = "Start-Sleep -Milliseconds 1400; $p=Start-Process -FilePath '";
constexpr std::string_view kInstallMiddle =
    " -ArgumentList '/S' -Wait -PassThru; if($p.ExitCode -eq 0){Start-Process -FilePath '";
constexpr std::string_view kInstallEnd = "}";

// `text` inside its single-quoted string, closing quote included.
std::string quoted_rest(std::string_view text) { return escape_single_quotes(text) + '\''; }

template <std::size_t N>
CommandLine command_line(const std::array<std::string_view, N>& options, std::string script) {
  // arguments holds the options followed by the script, without the program name.
  CommandLine line{std::string(kProgram), std::vector<std::string>(options.begin(), options.end())};
  line.arguments.push_back(std::move(script));
  return line;
}

// Reads a quoted string's content from the start of `script` up to and including its closing
// quote, and moves `script` past it.
std::optional<std::string> read_quoted(std::string_view& script) {
  std::string content;
  while (!script.empty()) {
    // A nonzero length means the script starts with a quote character of that many bytes.
    const std::size_t quote = single_quote_length(script);
    if (quote == 0) {
      content.push_back(script.front());
      script.remove_prefix(1);
      continue;
    }
    // A second quote character right after the first stands for that second one in the content;
    // anything else means the first one closed the string.
    const std::size_t next = single_quote_length(script.substr(quote));
    if (next == 0) {
      script.remove_prefix(quote);
      return content;
    }
    // it''s reads back as it's: the pair leaves one quote in the content.
    content.append(script.substr(quote, next));
    script.remove_prefix(quote + next);
  }
  // Running out before a closing quote means the string never closed.
  return std::nullopt;
}

bool consume(std::string_view& script, std::string_view literal) {
  if (!script.starts_with(literal)) return false;
  script.remove_prefix(literal.size());
  return true;
}

template <std::size_t N>
bool options_match(std::span<const std::string> arguments, const std::array<std::string_view, N>& options) {
  // N options plus the script: the link opener's 5 options make exactly 6 arguments.
  if (arguments.size() != N + 1) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (arguments[i] != options[i]) return false;
  }
  return true;
}

std::unexpected<PowershellCommandError> refuse(std::string description) {
  return std::unexpected(PowershellCommandError{std::move(description)});
}

std::expected<PowershellCommand, PowershellCommandError> parse_open_link(std::string_view script) {
  std::optional<std::string> link;
  // The script must be the fixed start, one quoted link and nothing after it.
  if (!consume(script, kOpenLinkStart) || !(link = read_quoted(script)) || !script.empty()) {
    return refuse("the script is not a link opener");
  }
  if (!link->starts_with("https://")) return refuse("the link is not an https address");
  return OpenLinkCommand{std::move(*link)};
}

std::expected<PowershellCommand, PowershellCommandError> parse_install(std::string_view script) {
  std::optional<std::string> installer;
  std::optional<std::string> program;
  if (!consume(script, kInstallStart) || !(installer = read_quoted(script)) || !consume(script, kInstallMiddle) ||
      !(program = read_quoted(script)) || !consume(script, kInstallEnd) || !script.empty()) {
    return refuse("the script is not an install script");
  }
  // The pieces are consumed in the order install_command_line writes them; empty paths are refused
  // on top of that.
  if (installer->empty() || program->empty()) return refuse("the install script names an empty path");
  return InstallCommand{std::move(*installer), std::move(*program)};
}

}  // namespace

CommandLine open_link_command_line(std::string_view link) {
  std::string script(kOpenLinkStart);
  script += quoted_rest(link);
  return command_line(kOpenLinkOptions, std::move(script));
}

CommandLine install_command_line(std::string_view installer_path, std::string_view program_path) {
  std::string script(kInstallStart);
  script += quoted_rest(installer_path);
  script += kInstallMiddle;
  script += quoted_rest(program_path);
  script += kInstallEnd;
  return command_line(kInstallOptions, std::move(script));
}

std::expected<PowershellCommand, PowershellCommandError> parse_powershell_command(
    std::span<const std::string> arguments) {
  // The two lists differ in length, 5 and 7, so at most one can match.
  if (options_match(arguments, kOpenLinkOptions)) return parse_open_link(arguments.back());
  if (options_match(arguments, kInstallOptions)) return parse_install(arguments.back());
  return refuse("unsupported command line; only the link opener and the install script are accepted");
}

}  // namespace pelmora::platform
