// Plays "powershell.exe" for the two command lines that pelmora hands to it: opens a link with the
// desktop's default handler, or runs a downloaded installer and starts pelmora again.
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/powershell_command.hpp"
#include "platform/process.hpp"

namespace {

using pelmora::platform::InstallCommand;
using pelmora::platform::OpenLinkCommand;

constexpr std::string_view kName = "powershell.exe";

// Writes the message to standard error under the program's name and gives exit status 1.
int fail(std::string_view message) {
  std::cerr << kName << ": " << message << '\n';
  return 1;
}

int open_link(const OpenLinkCommand& command) {
  const auto opener = pelmora::platform::find_program_on_path("xdg-open");
  if (!opener) return fail("cannot find xdg-open on PATH");
  // The link goes to xdg-open as its single argument.
  const auto started = pelmora::platform::start_detached_process(opener->string(), {command.link});
  if (!started) return fail(started.error().description + ": " + started.error().code.message());
  return 0;
}

int install(const InstallCommand& command) {
  std::this_thread::sleep_for(std::chrono::milliseconds(1400));
  // The installer gets the single argument "/S"; the result is either a failure to run it or its
  // exit status.
  const auto status = pelmora::platform::run_process(command.installer_path, {"/S"});
  if (!status) return fail(status.error().description + ": " + status.error().code.message());
  // Only a zero exit status is followed by starting the program again; any other status still ends
  // with 0.
  if (*status != 0) return 0;
  const auto started = pelmora::platform::start_detached_process(command.program_path, {});
  if (!started) return fail(started.error().description + ": " + started.error().code.message());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const auto command = pelmora::platform::parse_powershell_command(arguments);
  // A command line that parses as neither form ends with status 2, while failures during either
  // action end with 1.
  if (!command) {
    fail(command.error().description);
    return 2;
  }
  // Parsing yields one of the two commands, so anything that is not a link command is the install
  // command.
  if (const auto* link = std::get_if<OpenLinkCommand>(&*command)) return open_link(*link);
  return install(std::get<InstallCommand>(*command));
}
