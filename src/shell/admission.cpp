#include "shell/admission.hpp"

namespace pelmora::shell {

// Temporary: replaced by the grants' test.
std::optional<std::string> check_admission(const CommandAuthority&, const InvokeMessage&) { return std::nullopt; }

}  // namespace pelmora::shell
