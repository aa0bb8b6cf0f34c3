/*
 * Internal interface shared by the URL pattern sources. tokenize turns pattern text into Tokens
 * that view that text. parse_pattern_string builds PatternParts from those tokens, using
 * ComponentOptions and an Encoder that validates and encodes fixed text. generate_pattern_string
 * writes parts back as text, and compile_component takes the same kind of Encoder and options for
 * one component. Every canonicalize_* function except canonicalize_port has the Encoder signature
 * and can be passed as one.
 */
#pragma once
// Pieces of the URL pattern compiler shared by its source files.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url/url_pattern.hpp"

namespace pelmora::platform::url_pattern_detail {

enum class TokenType : std::uint8_t {
  open,
  close,
  regexp,
  name,
  character,
  escaped_character,
  other_modifier,
  asterisk,
  end,
  invalid_character,
};

// Tokens point into the pattern text rather than owning copies, so the string given to tokenize
// must outlive them. For an escaped character, index is the backslash's offset while value holds
// only the character after it.
struct Token {
  TokenType type = TokenType::invalid_character;
  std::size_t index = 0;   // byte offset of the token in the pattern text
  std::string_view value;  // a view into the pattern text
};

// With strict, the first malformed piece ends tokenizing with an error message. With lenient, it
// becomes an invalid_character token and scanning goes on.
enum class TokenizePolicy : std::uint8_t { strict, lenient };

std::expected<std::vector<Token>, std::string> tokenize(std::string_view input, TokenizePolicy policy);

// delimiter is the character a segment wildcard stops at, so '/' gives the regexp [^\/]+?. prefix
// is the single character that becomes a group's prefix, instead of fixed text, when written just
// before the group.
struct ComponentOptions {
  char delimiter = '\0';  // '\0': none
  char prefix = '\0';     // '\0': none
  bool ignore_case = false;
};
inline constexpr ComponentOptions kDefaultOptions{};
inline constexpr ComponentOptions kHostnameOptions{'.', '\0', false};
inline constexpr ComponentOptions kPathnameOptions{'/', '/', false};

// Validates and encodes one fixed-text piece of a component pattern.
using Encoder = std::expected<std::string, std::string> (*)(std::string_view);

std::expected<std::vector<PatternPart>, std::string> parse_pattern_string(std::string_view input,
                                                                          ComponentOptions options, Encoder encode);
std::string generate_pattern_string(const std::vector<PatternPart>& parts, ComponentOptions options);
std::string escape_pattern_string(std::string_view input);
bool is_valid_name_code_point(char32_t code_point, bool first);

std::expected<UrlPatternComponent, std::string> compile_component(std::string_view input, Encoder encode,
                                                                  ComponentOptions options);
bool matches_special_scheme(const UrlPatternComponent& protocol);

bool is_special_scheme(std::string_view scheme);

std::expected<std::string, std::string> canonicalize_protocol(std::string_view value);
std::expected<std::string, std::string> canonicalize_username(std::string_view value);
std::expected<std::string, std::string> canonicalize_password(std::string_view value);
std::expected<std::string, std::string> canonicalize_hostname(std::string_view value);
std::expected<std::string, std::string> canonicalize_ipv6_hostname(std::string_view value);
std::expected<std::string, std::string> canonicalize_port(std::string_view value,
                                                          std::optional<std::string_view> protocol = std::nullopt);
std::expected<std::string, std::string> canonicalize_port_only(std::string_view value);
std::expected<std::string, std::string> canonicalize_pathname(std::string_view value);
std::expected<std::string, std::string> canonicalize_opaque_pathname(std::string_view value);
std::expected<std::string, std::string> canonicalize_search(std::string_view value);
std::expected<std::string, std::string> canonicalize_hash(std::string_view value);

enum class InitType : std::uint8_t { pattern, url };

// The standard's "process a URLPatternInit"; for `InitType::url` every component starts as "".
std::expected<UrlPatternInit, std::string> process_init(const UrlPatternInit& init, InitType type);

}  // namespace pelmora::platform::url_pattern_detail
