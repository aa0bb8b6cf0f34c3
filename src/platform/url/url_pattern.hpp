#pragma once
// URL patterns as the WHATWG URL Pattern standard defines them: built from a constructor string
// ("https://host/*") or from separate component patterns, and matched against parsed URLs.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/url/url.hpp"

namespace pelmora::platform {

// The components of a URL pattern, in the standard's order.
enum class UrlComponent : std::uint8_t { protocol, username, password, hostname, port, pathname, search, hash };
inline constexpr std::size_t kUrlComponentCount = 8;

// The standard's URLPatternInit: a text per component, each of which may be absent.
struct UrlPatternInit {
  std::optional<std::string> protocol;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> hostname;
  std::optional<std::string> port;
  std::optional<std::string> pathname;
  std::optional<std::string> search;
  std::optional<std::string> hash;
  std::optional<std::string> base_url;

  std::optional<std::string>& operator[](UrlComponent component);
  const std::optional<std::string>& operator[](UrlComponent component) const;
};

struct UrlPatternOptions {
  bool ignore_case = false;
};

enum class PatternPartType : std::uint8_t { fixed_text, regexp, segment_wildcard, full_wildcard };
enum class PatternPartModifier : std::uint8_t { none, optional, zero_or_more, one_or_more };

struct CompiledRegexp;

// One piece of a parsed component pattern: fixed text, or one matching group with its prefix,
// suffix and modifier.
struct PatternPart {
  PatternPartType type = PatternPartType::fixed_text;
  std::string value;  // the fixed text, or the regular expression of a regexp group
  PatternPartModifier modifier = PatternPartModifier::none;
  std::string name;
  std::string prefix;
  std::string suffix;
  std::size_t group = 0;                           // index among the component's groups
  std::shared_ptr<const CompiledRegexp> compiled;  // regexp groups only
};

// A group's value after a match; none when the group took no part in it.
using UrlPatternGroups = std::vector<std::pair<std::string, std::optional<std::string>>>;

class UrlPatternComponent {
 public:
  const std::string& pattern_string() const { return pattern_string_; }
  const std::vector<std::string>& group_names() const { return group_names_; }
  const std::vector<PatternPart>& parts() const { return parts_; }
  bool has_regexp_groups() const { return has_regexp_groups_; }

  // Whether the whole of `input` matches; allocates nothing unless a regexp group is present.
  bool matches(std::string_view input) const;
  // The groups of the match, in order, or none when `input` does not match.
  std::optional<UrlPatternGroups> exec(std::string_view input) const;

 private:
  friend struct UrlPatternCompiler;

  // Common whole-component forms that need no backtracking.
  enum class Shape : std::uint8_t { general, empty, exact, anything };

  std::string pattern_string_;
  std::vector<std::string> group_names_;
  std::vector<PatternPart> parts_;
  Shape shape_ = Shape::general;
  char delimiter_ = '\0';  // '\0': no segment separator
  bool ignore_case_ = false;
  bool has_regexp_groups_ = false;
};

struct UrlPatternComponentResult {
  std::string input;
  UrlPatternGroups groups;
};

struct UrlPatternResult {
  std::array<UrlPatternComponentResult, kUrlComponentCount> components;
  const UrlPatternComponentResult& operator[](UrlComponent component) const {
    return components[static_cast<std::size_t>(component)];
  }
};

class UrlPattern {
 public:
  // From a constructor string; a relative one needs `base_url`.
  static std::expected<UrlPattern, std::string> from_string(std::string_view input,
                                                            std::optional<std::string_view> base_url = std::nullopt,
                                                            UrlPatternOptions options = {});
  static std::expected<UrlPattern, std::string> from_init(const UrlPatternInit& init, UrlPatternOptions options = {});

  const UrlPatternComponent& operator[](UrlComponent component) const {
    return components_[static_cast<std::size_t>(component)];
  }
  bool has_regexp_groups() const;

  // Matching a parsed URL allocates nothing unless the pattern has regexp groups.
  bool test(const Url& url) const;
  std::optional<UrlPatternResult> exec(const Url& url) const;
  // Matching separate component texts, canonicalised first; a text that cannot be canonicalised
  // does not match.
  std::optional<UrlPatternResult> exec(const UrlPatternInit& input) const;

 private:
  friend struct UrlPatternCompiler;
  std::array<UrlPatternComponent, kUrlComponentCount> components_;
};

// The standard's constructor string parser: splits a pattern text into its component texts.
std::expected<UrlPatternInit, std::string> parse_constructor_string(std::string_view input);

}  // namespace pelmora::platform
