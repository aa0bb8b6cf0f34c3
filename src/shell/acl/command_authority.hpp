#pragma once
// Temporary: replaced by the permission catalogue and grants.
namespace pelmora::shell {
struct CommandAuthority {};
}  // namespace pelmora::shell
