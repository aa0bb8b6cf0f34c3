#pragma once
// The catalogue of named permissions: manifests, their permissions and permission sets.
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pelmora::shell {

// A scope entry or scope schema; its form is the business of whoever defines the scope.
using ScopeValue = nlohmann::json;

struct PermissionSet {
  std::string set_id;
  std::string description;
  std::vector<std::string> permission_refs;  // stored order, never sorted
};

struct Permission {
  std::string permission_id;
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;  // stored order
  std::vector<std::string> denied_commands;
  std::optional<std::vector<ScopeValue>> allowed_scopes;
  std::optional<std::vector<ScopeValue>> denied_scopes;
  std::optional<std::vector<std::uint8_t>> platforms;  // target-platform codes
  std::optional<std::uint64_t> version;                // positive when present
};

// Maps keyed by text keep their keys in ascending byte order.
using PermissionMap = std::map<std::string, Permission, std::less<>>;
using PermissionSetMap = std::map<std::string, PermissionSet, std::less<>>;

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  PermissionMap permissions;
  PermissionSetMap permission_sets;
  std::optional<ScopeValue> scope_schema;
};

using ManifestMap = std::map<std::string, PermissionManifest, std::less<>>;

// Inserts `value` under `key` and gives back the value that the key held before, if any.
template <typename Map>
std::optional<typename Map::mapped_type> insert_or_replace(Map& map, typename Map::key_type key,
                                                           typename Map::mapped_type value) {
  auto [position, inserted] = map.try_emplace(std::move(key), std::move(value));
  if (inserted) return std::nullopt;
  // try_emplace left `value` untouched when the key was already there.
  std::optional<typename Map::mapped_type> previous(std::move(position->second));
  position->second = std::move(value);
  return previous;
}

}  // namespace pelmora::shell
