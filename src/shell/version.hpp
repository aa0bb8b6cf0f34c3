#pragma once

namespace pelmora::shell {
// The version of our desktop shell layer, answered to "plugin:app|toolkit_version".
inline constexpr char kShellVersion[] = "0.1.0";
}  // namespace pelmora::shell
