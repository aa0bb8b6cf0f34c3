/*
 * Answers the shell's own app-group commands from the program identity and configuration, and
 * rejects any other key.
 */
#include "shell/shell_commands.hpp"

#include "shell/version.hpp"

namespace pelmora::shell {
namespace {

// Version {1, 4, 0} with pre-release "rc.1" and build "7" gives "1.4.0-rc.1+7"; an empty part is
// left out along with its separator.
std::string version_text(const SemanticVersion& version) {
  std::string text =
      std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
  if (!version.pre_release.empty()) text += "-" + version.pre_release;
  if (!version.build_metadata.empty()) text += "+" + version.build_metadata;
  return text;
}

}  // namespace

// Keys are compared exactly, so "plugin:App|name" is refused. Each path gives the reply exactly
// one answer.
void answer_shell_command(const AppContext& context, const std::string& key, ReplyChannel& reply) {
  const ProgramIdentity& identity = context.program_identity;
  if (key == "plugin:app|name") return reply.resolve(identity.package_name);
  if (key == "plugin:app|version") return reply.resolve(version_text(identity.package_version));
  if (key == "plugin:app|identifier") return reply.resolve(context.config.identifier);
  if (key == "plugin:app|toolkit_version") return reply.resolve(kShellVersion);
  reply.reject("command " + key + " is not supported by this shell");
}

}  // namespace pelmora::shell
