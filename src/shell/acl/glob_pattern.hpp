#pragma once
// Shell-style glob patterns for window and web-view labels.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora::shell {

// A compiled glob: "*" any run of characters, "?" one character, "[...]" one character of a set
// ("[!...]" or "[^...]" outside it, "a-z" ranges), "\" makes the next character literal. Matching
// is case-sensitive and covers the whole label.
class GlobPattern {
 public:
  const std::string& source() const { return source_; }
  bool matches(std::string_view label) const;

 private:
  friend std::expected<GlobPattern, std::string> compile_glob_pattern(std::string_view pattern);

  enum class TokenKind : std::uint8_t { literal, any_one, any_run, set };
  struct Range {
    char32_t first;
    char32_t last;
  };
  struct Token {
    TokenKind kind = TokenKind::literal;
    bool negated = false;
    std::string literal{};        // for literal
    std::vector<Range> ranges{};  // for set
  };

  std::string source_;
  std::vector<Token> tokens_;
  bool plain_ = true;  // no wildcard at all: a byte comparison decides
};

std::expected<GlobPattern, std::string> compile_glob_pattern(std::string_view pattern);

}  // namespace pelmora::shell
