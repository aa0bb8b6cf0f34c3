#pragma once
// The grants that decide which page may call which command, and the test of one call.
#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/url/url_pattern.hpp"
#include "shell/acl/glob_pattern.hpp"
#include "shell/acl/permission_manifest.hpp"

namespace pelmora::shell {

// The shell's own local origin.
struct LocalOrigin {};

// Pages whose URL the compiled pattern matches; `source` is the pattern's text.
struct RemoteOrigin {
  platform::UrlPattern url_pattern;
  std::string source;
};

using GrantOrigin = std::variant<LocalOrigin, RemoteOrigin>;

struct CommandGrant {
  std::optional<std::string> scope_id;
  std::vector<GlobPattern> window_patterns;
  std::vector<GlobPattern> webview_patterns;
  GrantOrigin origin;
};

using GrantMap = std::map<std::string, std::vector<CommandGrant>, std::less<>>;
using ScopeMap = std::map<std::string, ScopeValue, std::less<>>;

struct CommandAuthority {
  ManifestMap manifests;
  GrantMap granted_commands;
  GrantMap denied_grants;
  ScopeMap command_scopes;
  ScopeMap global_scopes;
  bool app_commands_checked = false;
};

// Everything of the authority besides the manifests.
struct ResolvedGrants {
  GrantMap granted_commands;
  GrantMap denied_grants;
  ScopeMap command_scopes;
  ScopeMap global_scopes;
  bool app_commands_checked = false;
};

// Inserts `grants` under `key`; gives back the list that the key held before, if any.
std::optional<std::vector<CommandGrant>> insert_command_grants(GrantMap& map, std::string key,
                                                               std::vector<CommandGrant> grants);

CommandAuthority new_command_authority(ManifestMap manifests, ResolvedGrants grants);

// Where the calling page comes from: the shell's local origin, or a remote page with its full URL.
class PageOrigin {
 public:
  static PageOrigin local() { return PageOrigin(true, {}); }
  static PageOrigin remote(std::string url) { return PageOrigin(false, std::move(url)); }

  bool is_local() const { return local_; }
  const std::string& url() const { return url_; }

 private:
  PageOrigin(bool local, std::string url) : local_(local), url_(std::move(url)) {}
  bool local_;
  std::string url_;
};

// The grants that admitted a call, in list order; they point into the authority.
class AdmittedGrants {
 public:
  class iterator {
   public:
    using value_type = CommandGrant;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(const CommandGrant* const* at) : at_(at) {}
    const CommandGrant& operator*() const { return **at_; }
    const CommandGrant* operator->() const { return *at_; }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++at_;
      return before;
    }
    bool operator==(const iterator&) const = default;

   private:
    const CommandGrant* const* at_ = nullptr;
  };

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const CommandGrant& operator[](std::size_t index) const { return *data()[index]; }
  iterator begin() const { return iterator(data()); }
  iterator end() const { return iterator(data() + size_); }

  void push_back(const CommandGrant* grant);

 private:
  const CommandGrant* const* data() const { return spilled_.empty() ? inline_.data() : spilled_.data(); }

  // The lists here hold two or three grants; only longer ones reach the heap.
  std::array<const CommandGrant*, 4> inline_{};
  std::vector<const CommandGrant*> spilled_;
  std::size_t size_ = 0;
};

// The test of one call: the grants that admit it, in list order, or none when it is refused.
// Runs on the thread that delivers the call; the authority is only read.
std::optional<AdmittedGrants> resolve_command_access(const CommandAuthority& authority, std::string_view key,
                                                     std::string_view window_label, std::string_view webview_label,
                                                     const PageOrigin& origin);

// Whether a call is tested at all: a shell command always, any other key when the page is remote
// or when the authority checks the program's own commands.
bool command_call_is_tested(const CommandAuthority& authority, std::string_view key, const PageOrigin& origin);

// Admission of one call: the admitting grants (none for an untested call), or the rejection text.
std::expected<AdmittedGrants, std::string> admit_command_call(const CommandAuthority& authority, std::string_view key,
                                                              std::string_view window_label,
                                                              std::string_view webview_label, const PageOrigin& origin);

// "Command <key> not allowed by ACL"
std::string acl_rejection_text(std::string_view key);

// Compiles a pattern text into a URL pattern as the grants use it: the standard's constructor
// string, where an absent or empty query or fragment and an absent, empty or "/" path match anything.
std::expected<platform::UrlPattern, std::string> compile_url_pattern(std::string_view pattern);

}  // namespace pelmora::shell
