/*
 * Compiles a shell-style glob into a token list and matches whole labels against it. Compilation
 * walks the pattern once: it merges adjacent literal bytes into one token, collapses runs of
 * stars, and turns each bracket expression into a set of code-point ranges. A malformed pattern
 * comes back as an error text. Matching uses a plain byte comparison when no wildcard was seen,
 * and otherwise steps through the tokens along the label, going back only to the most recent star.
 */
#include "shell/acl/glob_pattern.hpp"

#include "platform/utf8.hpp"

namespace pelmora::shell {

namespace utf8 = platform::utf8;

std::expected<GlobPattern, std::string> compile_glob_pattern(std::string_view pattern) {
  GlobPattern glob;
  glob.source_ = std::string(pattern);
  using Token = GlobPattern::Token;
  using Kind = GlobPattern::TokenKind;

  // Appends to the last token when it is already a literal, so a pattern without wildcards ends up
  // as at most one literal token, which the plain path of matches relies on.
  const auto add_literal = [&](std::string_view bytes) {
    if (glob.tokens_.empty() || glob.tokens_.back().kind != Kind::literal) glob.tokens_.push_back(Token{Kind::literal});
    glob.tokens_.back().literal += bytes;
  };

  std::size_t pos = 0;
  while (pos < pattern.size()) {
    const char c = pattern[pos];
    if (c == '*') {
      glob.plain_ = false;
      // A run of stars means the same as one.
      if (glob.tokens_.empty() || glob.tokens_.back().kind != Kind::any_run)
        glob.tokens_.push_back(Token{Kind::any_run});
      ++pos;
    } else if (c == '?') {
      glob.plain_ = false;
      glob.tokens_.push_back(Token{Kind::any_one});
      ++pos;
    } else if (c == '\\') {
      // A trailing backslash has nothing to escape; an escaped character becomes literal and
      // leaves plain_ untouched, so an escaped "*" keeps the pattern plain.
      if (pos + 1 == pattern.size())
        return std::unexpected("glob pattern \"" + glob.source_ + "\" ends with an escape");
      const std::size_t length = utf8::decode(pattern, pos + 1).length;
      add_literal(pattern.substr(pos + 1, length));
      pos += 1 + length;
    } else if (c == '[') {
      glob.plain_ = false;
      Token set{Kind::set};
      std::size_t i = pos + 1;
      // Negation is read before the first member, so in "[!]a]" the ']' still counts as a member
      // and the set holds ']' and 'a', negated.
      if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) set.negated = true, ++i;
      bool first = true;
      bool closed = false;
      while (i < pattern.size()) {
        if (pattern[i] == ']' && !first) {
          closed = true;
          ++i;
          break;
        }
        first = false;
        if (pattern[i] == '\\' && i + 1 < pattern.size()) ++i;
        const auto low = utf8::decode(pattern, i);
        i += low.length;
        char32_t high = low.value;
        // A '-' forms a range only when something other than ']' follows it, so in "[a-]" the '-'
        // is a member of its own; "[a-c]" stores the single range 'a' to 'c'.
        if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
          ++i;
          if (pattern[i] == '\\' && i + 1 < pattern.size()) ++i;
          const auto end = utf8::decode(pattern, i);
          i += end.length;
          high = end.value;
          if (high < low.value) return std::unexpected("glob pattern \"" + glob.source_ + "\" has a reversed range");
        }
        set.ranges.push_back({low.value, high});
      }
      if (!closed) return std::unexpected("glob pattern \"" + glob.source_ + "\" has an unclosed '['");
      glob.tokens_.push_back(std::move(set));
      pos = i;
    } else {
      const std::size_t length = utf8::decode(pattern, pos).length;
      add_literal(pattern.substr(pos, length));
      pos += length;
    }
  }
  return glob;
}

bool GlobPattern::matches(std::string_view label) const {
  if (plain_) return label == (tokens_.empty() ? std::string_view() : std::string_view(tokens_.front().literal));

  // Greedy matching that returns to the last star on a mismatch; each star only ever moves forward,
  // so the work stays proportional to pattern length times label length.
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::size_t token = 0;
  std::size_t pos = 0;
  std::size_t star_token = none;
  std::size_t star_pos = 0;
  while (true) {
    if (token < tokens_.size() && tokens_[token].kind == TokenKind::any_run) {
      star_token = ++token;
      star_pos = pos;
      continue;
    }
    // Success needs both the tokens and the label used up; leftover label text falls through to
    // the backtrack below, where a star can absorb it.
    if (token == tokens_.size() && pos == label.size()) return true;
    if (token < tokens_.size() && pos <= label.size()) {
      const Token& t = tokens_[token];
      bool stepped = false;
      std::size_t next = pos;
      if (t.kind == TokenKind::literal) {
        stepped = label.substr(pos).starts_with(t.literal);
        next = pos + t.literal.size();
      } else if (pos < label.size()) {
        const auto cp = utf8::decode(label, pos);
        next = pos + cp.length;
        if (t.kind == TokenKind::any_one) {
          stepped = true;
        } else {
          bool inside = false;
          for (const Range& r : t.ranges) inside = inside || (cp.value >= r.first && cp.value <= r.last);
          stepped = inside != t.negated;
        }
      }
      if (stepped) {
        ++token;
        pos = next;
        continue;
      }
    }
    // With no star seen, or a star that already holds the rest of the label, there is nothing left
    // to try.
    if (star_token == none || star_pos >= label.size()) return false;
    // Gives the last star one more code point and retries the tokens after it. Example: "a*b" on
    // "axb" fails "b" at "xb", then the star takes "x" and "b" matches at offset 2.
    star_pos = utf8::next(label, star_pos);
    pos = star_pos;
    token = star_token;
  }
}

}  // namespace pelmora::shell
