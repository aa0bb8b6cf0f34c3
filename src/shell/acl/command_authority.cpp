/*
 * Decides whether a page may call a command. resolve_command_access first checks the denial list
 * for the key, then collects every granted entry that matches the page's origin and its window or
 * webview label. admit_command_call first applies the rule for which calls are tested at all. A
 * remote page's URL is parsed at most once per call, through a per-thread cache that repeated
 * calls from the same page reuse. AdmittedGrants holds pointers into the authority's lists, so the
 * authority must stay unchanged and alive while the result is used.
 */
#include "shell/acl/command_authority.hpp"

#include <array>

#include "platform/url/url.hpp"

namespace pelmora::shell {
namespace {

// A page makes its calls from one URL, and parsing dominates the cost of a call, so each thread
// keeps the last few URLs it parsed (a failed parse included).
const platform::Url* parsed_page_url(std::string_view text) {
  struct Entry {
    std::string text;
    std::optional<platform::Url> url;
    bool used = false;
  };
  // The four slots are refilled in turn. After A, B, C and D, a new URL E overwrites A's slot. A
  // returned pointer therefore stays valid only until four more distinct texts have been parsed on
  // this thread.
  thread_local std::array<Entry, 4> entries;
  thread_local std::size_t next = 0;
  for (const Entry& entry : entries) {
    // A failed parse is cached too, so the same text gives null again without being parsed again.
    if (entry.used && entry.text == text) return entry.url ? &*entry.url : nullptr;
  }
  Entry& entry = entries[next];
  next = (next + 1) % entries.size();
  entry.text.assign(text);
  entry.used = true;
  if (auto url = platform::parse_url(text)) {
    entry.url = std::move(*url);
  } else {
    entry.url.reset();
  }
  return entry.url ? &*entry.url : nullptr;
}

// The page's URL is looked up at most once per call, and only when a remote grant asks for it.
class PageUrl {
 public:
  explicit PageUrl(const PageOrigin& origin) : origin_(origin) {}

  const platform::Url* get() {
    // The flag tells "not yet looked up" apart from "looked up and got null".
    if (!looked_up_) {
      looked_up_ = true;
      url_ = parsed_page_url(origin_.url());
    }
    return url_;
  }

 private:
  const PageOrigin& origin_;
  bool looked_up_ = false;
  const platform::Url* url_ = nullptr;
};

bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view label) {
  for (const GlobPattern& pattern : patterns) {
    if (pattern.matches(label)) return true;
  }
  return false;
}

bool grant_matches(const CommandGrant& grant, std::string_view window_label, std::string_view webview_label,
                   const PageOrigin& origin, PageUrl& page_url) {
  // A remote grant matches only remote pages whose URL parses and fits its pattern. A local grant
  // matches only local pages.
  if (const auto* remote = std::get_if<RemoteOrigin>(&grant.origin)) {
    if (origin.is_local()) return false;
    const platform::Url* url = page_url.get();
    if (!url || !remote->url_pattern.test(*url)) return false;
  } else if (!origin.is_local()) {
    return false;
  }
  // Matching any webview pattern is enough; the window patterns are tried only when none does.
  return any_matches(grant.webview_patterns, webview_label) || any_matches(grant.window_patterns, window_label);
}

}  // namespace

std::optional<std::vector<CommandGrant>> insert_command_grants(GrantMap& map, std::string key,
                                                               std::vector<CommandGrant> grants) {
  return insert_or_replace(map, std::move(key), std::move(grants));
}

CommandAuthority new_command_authority(ManifestMap manifests, ResolvedGrants grants) {
  return CommandAuthority{std::move(manifests),
                          std::move(grants.granted_commands),
                          std::move(grants.denied_grants),
                          std::move(grants.command_scopes),
                          std::move(grants.global_scopes),
                          grants.app_commands_checked};
}

void AdmittedGrants::push_back(const CommandGrant* grant) {
  // The first four pointers stay inline. The fifth copies those four into spilled_ and appends
  // itself, and from then on data() reads spilled_.
  if (size_ < inline_.size()) {
    inline_[size_++] = grant;
    return;
  }
  if (spilled_.empty()) spilled_.assign(inline_.begin(), inline_.end());
  spilled_.push_back(grant);
  ++size_;
}

std::optional<AdmittedGrants> resolve_command_access(const CommandAuthority& authority, std::string_view key,
                                                     std::string_view window_label, std::string_view webview_label,
                                                     const PageOrigin& origin) {
  PageUrl page_url(origin);
  // A denial wins: one matching denied grant refuses the call even when a granted entry would
  // admit it.
  if (const auto denied = authority.denied_grants.find(key); denied != authority.denied_grants.end()) {
    for (const CommandGrant& grant : denied->second) {
      if (grant_matches(grant, window_label, webview_label, origin, page_url)) return std::nullopt;
    }
  }
  const auto granted = authority.granted_commands.find(key);
  if (granted == authority.granted_commands.end()) return std::nullopt;
  AdmittedGrants admitted;
  for (const CommandGrant& grant : granted->second) {
    if (grant_matches(grant, window_label, webview_label, origin, page_url)) admitted.push_back(&grant);
  }
  // A key that is granted but matches no entry is refused, the same as an unknown key.
  if (admitted.empty()) return std::nullopt;
  return admitted;
}

bool command_call_is_tested(const CommandAuthority& authority, std::string_view key, const PageOrigin& origin) {
  // For example, with app_commands_checked false, "plugin:x" from a local page is tested, while
  // "greet" from a local page is not.
  if (key.starts_with("plugin:")) return true;
  return !origin.is_local() || authority.app_commands_checked;
}

std::expected<AdmittedGrants, std::string> admit_command_call(const CommandAuthority& authority, std::string_view key,
                                                              std::string_view window_label,
                                                              std::string_view webview_label,
                                                              const PageOrigin& origin) {
  // An untested call succeeds with an empty set, unlike a refusal, which carries the rejection
  // text.
  if (!command_call_is_tested(authority, key, origin)) return AdmittedGrants{};
  auto admitted = resolve_command_access(authority, key, window_label, webview_label, origin);
  if (!admitted) return std::unexpected(acl_rejection_text(key));
  return std::move(*admitted);
}

std::string acl_rejection_text(std::string_view key) {
  std::string text = "Command ";
  text += key;
  text += " not allowed by ACL";
  return text;
}

std::expected<platform::UrlPattern, std::string> compile_url_pattern(std::string_view pattern) {
  auto init = platform::parse_constructor_string(pattern);
  if (!init) return std::unexpected(init.error());
  if (!init->protocol) return std::unexpected("the URL pattern \"" + std::string(pattern) + "\" has no protocol");
  // An empty or absent query or fragment becomes a wildcard, while a given one such as "?x" is
  // kept as it is.
  if (!init->search || init->search->empty()) init->search = "*";
  if (!init->hash || init->hash->empty()) init->hash = "*";
  if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";
  return platform::UrlPattern::from_init(*init);
}

}  // namespace pelmora::shell
