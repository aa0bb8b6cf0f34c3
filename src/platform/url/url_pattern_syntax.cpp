// Tokenizer, pattern-string parser and constructor-string parser of the URL Pattern standard.
#include <locale.h>
#include <wctype.h>

#include "platform/url/url_pattern_internal.hpp"
#include "platform/utf8.hpp"

namespace pelmora::platform::url_pattern_detail {
namespace {

// Ranges are inclusive at both ends.
bool in_ranges(char32_t c, std::initializer_list<std::pair<char32_t, char32_t>> ranges) {
  for (const auto& [low, high] : ranges) {
    if (c >= low && c <= high) return true;
  }
  return false;
}

// The C library's Unicode letter classes stand in for the identifier tables; combining marks
// and the few other identifier characters they miss are listed here.
locale_t unicode_ctype() {
  // Created once on first call. If the C.UTF-8 locale cannot be made, this is null and both
  // identifier checks use only their ASCII rules and listed ranges.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

// ASCII code points are decided without the locale: letters, '$' and '_' may start a group name
// but a digit may not, so ":1a" yields no name token.
bool is_identifier_start(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_';
  if (in_ranges(c, {{0x1885, 0x1886}, {0x2118, 0x2118}, {0x212E, 0x212E}, {0x309B, 0x309C}})) return true;
  const locale_t locale = unicode_ctype();
  return locale != nullptr && iswalpha_l(static_cast<wint_t>(c), locale) != 0;
}

// Anything that may start a name may also continue it, and ASCII adds only digits. So ":a1" names
// "a1", while ":a-b" names "a" and leaves "-b" as character tokens.
bool is_identifier_part(char32_t c) {
  if (is_identifier_start(c)) return true;
  if (c < 0x80) return c >= '0' && c <= '9';
  if (in_ranges(c, {{0x200C, 0x200D},
                    {0x00B7, 0x00B7},
                    {0x0387, 0x0387},
                    {0x1369, 0x1371},
                    {0x19DA, 0x19DA},
                    {0x0300, 0x036F},
                    {0x1AB0, 0x1AFF},
                    {0x1DC0, 0x1DFF},
                    {0x20D0, 0x20FF},
                    {0xFE00, 0xFE0F},
                    {0xFE20, 0xFE2F},
                    {0xE0100, 0xE01EF}})) {
    return true;
  }
  const locale_t locale = unicode_ctype();
  return locale != nullptr && iswalnum_l(static_cast<wint_t>(c), locale) != 0;
}

// Splits a pattern into tokens in one left-to-right pass. index_ is where the current token starts
// and next_index_ is just past the last decoded code point. Each add_token records one token and
// moves index_ to where the next one begins.
class Tokenizer {
 public:
  Tokenizer(std::string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

  std::expected<std::vector<Token>, std::string> run() {
    const std::size_t length = input_.size();
    while (index_ < length) {
      seek_and_get_next(index_);
      if (code_point_ == U'*') {
        add_token(TokenType::asterisk);
        continue;
      }
      if (code_point_ == U'+' || code_point_ == U'?') {
        add_token(TokenType::other_modifier);
        continue;
      }
      if (code_point_ == U'\\') {
        // A backslash on the last byte has nothing to escape; lenient mode records the backslash
        // alone as invalid_character.
        if (index_ == length - 1) {
          if (!error(next_index_, index_)) return failure("a pattern ends with a lone '\\'");
          continue;
        }
        // The token's value is just the escaped code point, so "\:" gives value ":", while its
        // index stays at the backslash.
        const std::size_t escaped_index = next_index_;
        get_next();
        add_token(TokenType::escaped_character, next_index_, escaped_index);
        continue;
      }
      if (code_point_ == U'{') {
        add_token(TokenType::open);
        continue;
      }
      if (code_point_ == U'}') {
        add_token(TokenType::close);
        continue;
      }
      if (code_point_ == U':') {
        // Scans the longest run of name code points after ':', testing the first one with the
        // stricter start rule.
        std::size_t name_position = next_index_;
        const std::size_t name_start = name_position;
        while (name_position < length) {
          seek_and_get_next(name_position);
          if (!is_valid_name_code_point(code_point_, name_position == name_start)) break;
          name_position = next_index_;
        }
        // Nothing valid followed the ':'. Lenient mode keeps the ':' as invalid_character and
        // resumes right after it.
        if (name_position <= name_start) {
          if (!error(name_start, index_)) return failure("a ':' is not followed by a group name");
          continue;
        }
        // The name's value excludes the ':', so ":id/" gives value "id" and tokenizing resumes at
        // '/'.
        add_token(TokenType::name, name_position, name_start);
        continue;
      }
      if (code_point_ == U'(') {
        if (!regexp_token()) return failure("a regular expression group is malformed");
        continue;
      }
      add_token(TokenType::character);
    }
    // The end token sits at the input length with an empty value. The parsers stop on it, and
    // ConstructorStringParser's safe_token falls back to it.
    add_token(TokenType::end, index_, index_);
    return std::move(tokens_);
  }

 private:
  // False when the policy is strict and the error ends tokenizing.
  bool regexp_token() {
    // Scans from just after '(' to its matching ')', counting nesting in depth. A backslash makes
    // the following code point part of the text, so an escaped ')' does not close the group.
    const std::size_t length = input_.size();
    int depth = 1;
    std::size_t position = next_index_;
    const std::size_t start = position;
    bool failed = false;
    while (position < length) {
      seek_and_get_next(position);
      // Regexp text must be ASCII, and a '?' right after the opening '(' is rejected, so "(?x)"
      // fails.
      if (code_point_ > 0x7F || (position == start && code_point_ == U'?')) {
        failed = true;
        break;
      }
      if (code_point_ == U'\\') {
        // A backslash on the last byte leaves the escape unfinished.
        if (position == length - 1) {
          failed = true;
          break;
        }
        get_next();
        if (code_point_ > 0x7F) {
          failed = true;
          break;
        }
        position = next_index_;
        continue;
      }
      if (code_point_ == U')') {
        if (--depth == 0) {
          position = next_index_;
          break;
        }
      } else if (code_point_ == U'(') {
        // A nested group must begin with '?', so "((?:a)b)" is accepted while "((a))" fails.
        ++depth;
        if (position == length - 1) {
          failed = true;
          break;
        }
        const std::size_t temporary = next_index_;
        get_next();
        if (code_point_ != U'?') {
          failed = true;
          break;
        }
        // Steps back so the '?' is read again by the next iteration as ordinary regexp text. Since
        // position is no longer start, the '?' check above does not reject it.
        next_index_ = temporary;
      }
      position = next_index_;
    }
    // Fails on an unclosed group, where depth is still positive at the end of input. Also fails on
    // "()", where nothing lies between the parentheses. Under lenient mode only the '(' becomes
    // invalid_character and scanning resumes after it.
    if (failed || depth != 0 || position - start - 1 == 0) return error(start, index_);
    // The value drops the closing ')'. For (\d+) followed by '/', start is 1 and position ends at
    // 5, just past the ')', so the value is the 3 bytes \d+.
    add_token(TokenType::regexp, position, start, position - start - 1);
    return true;
  }

  // Decodes one UTF-8 code point at next_index_ and moves past it, leaving index_ alone so a
  // multi-byte code point still forms a single token.
  void get_next() {
    const auto decoded = utf8::decode(input_, next_index_);
    code_point_ = decoded.value;
    next_index_ += decoded.length;
  }
  void seek_and_get_next(std::size_t index) {
    next_index_ = index;
    get_next();
  }
  // value_position and value_length pick the token's text independently of where the next token
  // starts. This is how escapes, names and regexps leave out their leading sign.
  void add_token(TokenType type, std::size_t next_position, std::size_t value_position, std::size_t value_length) {
    tokens_.push_back(Token{type, index_, input_.substr(value_position, value_length)});
    index_ = next_position;
  }
  void add_token(TokenType type, std::size_t next_position, std::size_t value_position) {
    add_token(type, next_position, value_position, next_position - value_position);
  }
  // A plain token covers exactly the code point just read, from index_ to next_index_.
  void add_token(TokenType type) { add_token(type, next_index_, index_); }
  // Returns false only under strict; the caller then builds a failure message that quotes the
  // whole input.
  bool error(std::size_t next_position, std::size_t value_position) {
    if (policy_ == TokenizePolicy::strict) return false;
    add_token(TokenType::invalid_character, next_position, value_position);
    return true;
  }
  std::unexpected<std::string> failure(std::string_view what) const {
    return std::unexpected("invalid pattern \"" + std::string(input_) + "\": " + std::string(what));
  }

  std::string_view input_;
  TokenizePolicy policy_;
  std::vector<Token> tokens_;
  std::size_t index_ = 0;
  std::size_t next_index_ = 0;
  char32_t code_point_ = 0;
};

// Backslash-escapes each regexp metacharacter byte by byte, so a.b becomes a\.b.
std::string escape_regexp_string(std::string_view input) {
  std::string result;
  for (const char c : input) {
    if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) result += '\\';
    result += c;
  }
  return result;
}

// The regexp a group gets when it has no regexp of its own: one or more characters other than the
// delimiter, matched lazily.
std::string segment_wildcard_regexp(ComponentOptions options) {
  return "[^" + escape_regexp_string(options.delimiter ? std::string(1, options.delimiter) : std::string()) + "]+?";
}

constexpr std::string_view kFullWildcardRegexp = ".*";

// none maps to an empty string, so callers can append the result without checking.
std::string_view modifier_text(PatternPartModifier modifier) {
  switch (modifier) {
    case PatternPartModifier::zero_or_more: return "*";
    case PatternPartModifier::optional: return "?";
    case PatternPartModifier::one_or_more: return "+";
    case PatternPartModifier::none: break;
  }
  return "";
}

// Turns a strict token list into PatternParts. Literal text accumulates in pending_ and is encoded
// into one fixed_text part when a group needs it flushed or the end is reached. Each group becomes
// a part carrying its prefix, name, regexp or wildcard type, suffix and modifier.
class PatternParser {
 public:
  PatternParser(std::string_view input, ComponentOptions options, Encoder encode)
      : input_(input), options_(options), encode_(encode), segment_wildcard_(segment_wildcard_regexp(options)) {}

  std::expected<std::vector<PatternPart>, std::string> run() {
    auto tokens = tokenize(input_, TokenizePolicy::strict);
    if (!tokens) return std::unexpected(tokens.error());
    tokens_ = std::move(*tokens);
    while (index_ < tokens_.size()) {
      // Tries an unbraced group: an optional single character, then a name, a regexp or both, or
      // else a lone '*'.
      const Token* char_token = try_consume(TokenType::character);
      const Token* name_token = try_consume(TokenType::name);
      const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
      if (name_token || regexp_or_wildcard) {
        std::string prefix = char_token ? std::string(char_token->value) : std::string();
        // Only the configured prefix character becomes the group's prefix; any other preceding
        // character joins the fixed text. In the pathname, "a:id" gives fixed "a" and then a group
        // with an empty prefix, while "/:id" gives a group with prefix "/".
        if (!prefix.empty() && !is_prefix_code_point(prefix)) {
          pending_ += prefix;
          prefix.clear();
        }
        // Pending text becomes its own part before the group is added, so parts stay in source
        // order.
        if (auto added = flush_pending(); !added) return std::unexpected(added.error());
        const Token* modifier = try_consume_modifier();
        if (auto added = add_part(prefix, name_token, regexp_or_wildcard, "", modifier); !added) {
          return std::unexpected(added.error());
        }
        continue;
      }
      // A character or escaped character with no group after it is plain literal text.
      const Token* fixed = char_token ? char_token : try_consume(TokenType::escaped_character);
      if (fixed) {
        pending_ += fixed->value;
        continue;
      }
      // In a braced group, text before the name or regexp is the prefix and text after it is the
      // suffix, so "{a:id.b}" gives prefix "a", name "id" and suffix ".b".
      if (try_consume(TokenType::open)) {
        const std::string prefix = consume_text();
        name_token = try_consume(TokenType::name);
        regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
        const std::string suffix = consume_text();
        // Anything other than text after the group, such as the second name in "{:a:b}", fails
        // here.
        if (!try_consume(TokenType::close)) return failure("a '{' group is not closed where expected");
        const Token* modifier = try_consume_modifier();
        if (auto added = add_part(prefix, name_token, regexp_or_wildcard, suffix, modifier); !added) {
          return std::unexpected(added.error());
        }
        continue;
      }
      // No group or literal started at this token, so only the end token is allowed here, and a
      // stray '}', '?' or '+' fails.
      if (auto added = flush_pending(); !added) return std::unexpected(added.error());
      if (!try_consume(TokenType::end)) return failure("unexpected character in the pattern");
    }
    return std::move(parts_);
  }

 private:
  bool is_prefix_code_point(std::string_view text) const {
    return options_.prefix != '\0' && text.size() == 1 && text[0] == options_.prefix;
  }

  const Token* try_consume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }
  const Token* try_consume_modifier() {
    if (const Token* token = try_consume(TokenType::other_modifier)) return token;
    return try_consume(TokenType::asterisk);
  }
  // An asterisk after a name is that group's modifier, so it counts as a full wildcard only when
  // no name precedes it. ":a*" is a repeated named group, while "*" alone is a wildcard.
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* token = try_consume(TokenType::regexp);
    if (!name_token && !token) token = try_consume(TokenType::asterisk);
    return token;
  }
  // Collects consecutive literal tokens, without their backslashes, as a braced group's prefix or
  // suffix.
  std::string consume_text() {
    std::string result;
    while (true) {
      const Token* token = try_consume(TokenType::character);
      if (!token) token = try_consume(TokenType::escaped_character);
      if (!token) break;
      result += token->value;
    }
    return result;
  }

  // On an encoder error the error is returned and pending_ is kept.
  std::expected<void, std::string> flush_pending() {
    if (pending_.empty()) return {};
    auto encoded = encode_(pending_);
    if (!encoded) return std::unexpected(encoded.error());
    pending_.clear();
    PatternPart part;
    part.type = PatternPartType::fixed_text;
    part.value = std::move(*encoded);
    parts_.push_back(std::move(part));
    return {};
  }

  std::expected<void, std::string> add_part(const std::string& prefix, const Token* name_token,
                                            const Token* regexp_or_wildcard, const std::string& suffix,
                                            const Token* modifier_token) {
    PatternPartModifier modifier = PatternPartModifier::none;
    if (modifier_token) {
      if (modifier_token->value == "?") modifier = PatternPartModifier::optional;
      if (modifier_token->value == "*") modifier = PatternPartModifier::zero_or_more;
      if (modifier_token->value == "+") modifier = PatternPartModifier::one_or_more;
    }
    // A braced group holding only text and no modifier is literal, so "{ab}" merges into the
    // surrounding fixed text.
    if (!name_token && !regexp_or_wildcard && modifier == PatternPartModifier::none) {
      pending_ += prefix;
      return {};
    }
    if (auto added = flush_pending(); !added) return added;
    // Text with a modifier but no group, such as "{ab}?", becomes a fixed_text part with that
    // modifier. An empty "{}?" adds nothing.
    if (!name_token && !regexp_or_wildcard) {
      if (prefix.empty()) return {};
      auto encoded = encode_(prefix);
      if (!encoded) return std::unexpected(encoded.error());
      PatternPart part;
      part.type = PatternPartType::fixed_text;
      part.value = std::move(*encoded);
      part.modifier = modifier;
      parts_.push_back(std::move(part));
      return {};
    }
    std::string regexp_value;
    // Without an explicit regexp or '*', the group matches one segment.
    if (!regexp_or_wildcard) {
      regexp_value = segment_wildcard_;
    } else if (regexp_or_wildcard->type == TokenType::asterisk) {
      regexp_value = kFullWildcardRegexp;
    } else {
      regexp_value = regexp_or_wildcard->value;
    }
    PatternPartType type = PatternPartType::regexp;
    // A regexp equal to a wildcard's is stored as that wildcard type with an empty value. So in
    // the pathname, :id([^\/]+?) gives the same part as :id, and (.*) the same as *.
    if (regexp_value == segment_wildcard_) {
      type = PatternPartType::segment_wildcard;
      regexp_value.clear();
    } else if (regexp_value == kFullWildcardRegexp) {
      type = PatternPartType::full_wildcard;
      regexp_value.clear();
    }
    // Groups without a name are numbered in order from 0, so (\d+)/(\w+) gets the names "0" and
    // "1".
    std::string name;
    if (name_token) {
      name = name_token->value;
    } else {
      name = std::to_string(next_numeric_name_++);
    }
    // Names must be unique across the pattern. fixed_text parts have empty names, so they never
    // collide with the nonempty names built here.
    for (const PatternPart& part : parts_) {
      if (part.name == name) return failure("the group name \"" + name + "\" is used twice");
    }
    // Prefix and suffix pass through the same encoder as fixed text, and either failure rejects
    // the pattern.
    auto encoded_prefix = encode_(prefix);
    if (!encoded_prefix) return std::unexpected(encoded_prefix.error());
    auto encoded_suffix = encode_(suffix);
    if (!encoded_suffix) return std::unexpected(encoded_suffix.error());
    PatternPart part;
    part.type = type;
    part.value = std::move(regexp_value);
    part.modifier = modifier;
    part.name = std::move(name);
    part.prefix = std::move(*encoded_prefix);
    part.suffix = std::move(*encoded_suffix);
    parts_.push_back(std::move(part));
    return {};
  }

  std::unexpected<std::string> failure(std::string_view what) const {
    return std::unexpected("invalid pattern \"" + std::string(input_) + "\": " + std::string(what));
  }

  std::string_view input_;
  ComponentOptions options_;
  Encoder encode_;
  std::string segment_wildcard_;
  std::vector<Token> tokens_;
  std::vector<PatternPart> parts_;
  std::string pending_;
  std::size_t index_ = 0;
  std::size_t next_numeric_name_ = 0;
};

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

enum class State : std::uint8_t {
  init,
  protocol,
  authority,
  username,
  password,
  hostname,
  port,
  pathname,
  search,
  hash,
  done,
};

// Splits a whole constructor string into per-component pattern strings by walking lenient tokens
// with a state machine. component_start_ is the token where the current component began.
// change_state copies the input text from there up to the current token into the field of the
// state being left.
class ConstructorStringParser {
 public:
  explicit ConstructorStringParser(std::string_view input) : input_(input) {}

  std::expected<UrlPatternInit, std::string> run() {
    auto tokens = tokenize(input_, TokenizePolicy::lenient);
    if (!tokens) return std::unexpected(tokens.error());
    tokens_ = std::move(*tokens);
    while (token_index_ < tokens_.size()) {
      // change_state and rewind set the increment to 0, so the step at the loop's end does not
      // move past the token they chose.
      token_increment_ = 1;
      if (tokens_[token_index_].type == TokenType::end) {
        // No ':' ever ended a protocol, so the string is relative. Parsing restarts at the
        // component start as a hash, search or pathname depending on its first token; "/a?b" is
        // reread as pathname "/a" and search "b".
        if (state_ == State::init) {
          rewind();
          if (is_hash_prefix()) {
            change_state(State::hash, 1);
          } else if (is_search_prefix()) {
            change_state(State::search, 1);
          } else {
            change_state(State::pathname, 0);
          }
          token_index_ += token_increment_;
          continue;
        }
        // No '@', '/', '?' or '#' followed the authority's start, so everything from there is
        // reread as the hostname.
        if (state_ == State::authority) {
          rewind_and_set_state(State::hostname);
          token_index_ += token_increment_;
          continue;
        }
        // Stores the last component's text before stopping.
        change_state(State::done, 0);
        break;
      }
      // Inside braces every token is skipped until a '}'. Delimiters such as ':' or '/' within a
      // group never split components, and the '}' itself goes on to the state switch.
      if (tokens_[token_index_].type == TokenType::open) {
        ++group_depth_;
        token_index_ += token_increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (tokens_[token_index_].type == TokenType::close) {
          --group_depth_;
        } else {
          token_index_ += token_increment_;
          continue;
        }
      }
      switch (state_) {
        case State::init:
          // A literal ':' means the text so far is a protocol, so rewinding rereads the same
          // tokens in the protocol state. A ':name' is a name token and does not count.
          if (is_non_special(token_index_, ":")) rewind_and_set_state(State::protocol);
          break;
        case State::protocol:
          if (is_non_special(token_index_, ":")) {
            // Whether the protocol pattern can match a special scheme decides the next state and
            // the default pathname.
            auto special = compute_protocol_matches_special_scheme();
            if (!special) return std::unexpected(special.error());
            State next = State::pathname;
            std::size_t skip = 1;
            // "://" skips all three tokens into the authority. A special protocol enters the
            // authority even without slashes; otherwise, as in "data:text", the rest is a
            // pathname.
            if (is_non_special(token_index_ + 1, "/") && is_non_special(token_index_ + 2, "/")) {
              next = State::authority;
              skip = 3;
            } else if (protocol_matches_special_scheme_) {
              next = State::authority;
            }
            change_state(next, skip);
          }
          break;
        case State::authority:
          // The authority's end is known only once '@' or a path, search or hash delimiter
          // appears, so it is rescanned from its start as username or hostname.
          if (is_non_special(token_index_, "@")) {
            rewind_and_set_state(State::username);
          } else if (is_non_special(token_index_, "/") || is_search_prefix() || is_hash_prefix()) {
            rewind_and_set_state(State::hostname);
          }
          break;
        case State::username:
          if (is_non_special(token_index_, ":")) {
            change_state(State::password, 1);
          } else if (is_non_special(token_index_, "@")) {
            change_state(State::hostname, 1);
          }
          break;
        case State::password:
          if (is_non_special(token_index_, "@")) change_state(State::hostname, 1);
          break;
        case State::hostname:
          // Bracket depth keeps the colons of an IPv6 literal like "[::1]:80" from starting the
          // port; only the ':' after ']' does.
          if (is_non_special(token_index_, "[")) {
            ++ipv6_bracket_depth_;
          } else if (is_non_special(token_index_, "]")) {
            --ipv6_bracket_depth_;
          } else if (is_non_special(token_index_, ":") && ipv6_bracket_depth_ == 0) {
            change_state(State::port, 1);
          } else if (is_non_special(token_index_, "/")) {
            // A '/' starts the pathname with skip 0, so the slash stays in the path text.
            change_state(State::pathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::hash, 1);
          }
          break;
        case State::port:
          if (is_non_special(token_index_, "/")) {
            change_state(State::pathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::hash, 1);
          }
          break;
        case State::pathname:
          if (is_search_prefix()) {
            change_state(State::search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::hash, 1);
          }
          break;
        case State::search:
          if (is_hash_prefix()) change_state(State::hash, 1);
          break;
        case State::hash:
        case State::done: break;
      }
      token_index_ += token_increment_;
    }
    // A result that names a host but no port gets an empty port rather than none.
    if (result_.hostname && !result_.port) result_.port = "";
    return std::move(result_);
  }

 private:
  // init, authority and done have no field, so leaving them stores nothing.
  std::optional<std::string>* field(State state) {
    switch (state) {
      case State::protocol: return &result_.protocol;
      case State::username: return &result_.username;
      case State::password: return &result_.password;
      case State::hostname: return &result_.hostname;
      case State::port: return &result_.port;
      case State::pathname: return &result_.pathname;
      case State::search: return &result_.search;
      case State::hash: return &result_.hash;
      default: return nullptr;
    }
  }

  static bool one_of(State state, std::initializer_list<State> states) {
    for (const State s : states) {
      if (s == state) return true;
    }
    return false;
  }

  // Stores the text of the state being left, fills in components that were jumped over, and starts
  // the next component after skip tokens.
  void change_state(State new_state, std::size_t skip) {
    if (auto* slot = field(state_)) *slot = make_component_string();
    if (state_ != State::init && new_state != State::done) {
      using enum State;
      // Going from before the hostname straight to a later part means no host was given, so
      // "data:foo" gets an empty hostname.
      if (one_of(state_, {protocol, authority, username, password}) &&
          one_of(new_state, {port, pathname, search, hash}) && !result_.hostname) {
        result_.hostname = "";
      }
      if (one_of(state_, {protocol, authority, username, password, hostname, port}) &&
          one_of(new_state, {search, hash}) && !result_.pathname) {
        result_.pathname = protocol_matches_special_scheme_ ? "/" : "";
      }
      // Jumping to hash without a search sets the search to "".
      if (one_of(state_, {protocol, authority, username, password, hostname, port, pathname}) && new_state == hash &&
          !result_.search) {
        result_.search = "";
      }
    }
    state_ = new_state;
    token_index_ += skip;
    component_start_ = token_index_;
    token_increment_ = 0;
  }

  // Returns to the first token of the current component so it can be scanned again in another
  // state.
  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }
  void rewind_and_set_state(State state) {
    rewind();
    state_ = state;
  }

  // Indices past the end read the last token, which a successful tokenize always makes the end
  // token. This keeps lookaheads like token_index_ + 2 in range.
  const Token& safe_token(std::size_t index) const { return index < tokens_.size() ? tokens_[index] : tokens_.back(); }

  // Only literal tokens match, so a ':' that opens a name token or a '*' wildcard is not treated
  // as a URL delimiter. Lenient invalid_character tokens still count.
  bool is_non_special(std::size_t index, std::string_view value) const {
    const Token& token = safe_token(index);
    if (token.value != value) return false;
    return token.type == TokenType::character || token.type == TokenType::escaped_character ||
           token.type == TokenType::invalid_character;
  }

  bool is_hash_prefix() const { return is_non_special(token_index_, "#"); }

  // A '?' may also arrive as a modifier token. It starts the search unless it follows a name,
  // regexp, '}' or '*', where it modifies that group. So "/:id?" keeps the '?' in the pathname,
  // while "/a?b" starts a search.
  bool is_search_prefix() const {
    if (is_non_special(token_index_, "?")) return true;
    if (tokens_[token_index_].value != "?") return false;
    if (token_index_ == 0) return true;
    const TokenType previous = safe_token(token_index_ - 1).type;
    return previous != TokenType::name && previous != TokenType::regexp && previous != TokenType::close &&
           previous != TokenType::asterisk;
  }

  // Takes the raw input bytes from component_start_'s token up to the current token, so escapes
  // and group syntax pass through unchanged.
  std::string make_component_string() const {
    const std::size_t start = safe_token(component_start_).index;
    const std::size_t end = tokens_[token_index_].index;
    return std::string(input_.substr(start, end - start));
  }

  // Compiles the protocol text read so far with protocol canonicalization; if it fails to compile,
  // the whole constructor string fails.
  std::expected<void, std::string> compute_protocol_matches_special_scheme() {
    auto component = compile_component(make_component_string(), canonicalize_protocol, kDefaultOptions);
    if (!component) return std::unexpected(component.error());
    if (matches_special_scheme(*component)) protocol_matches_special_scheme_ = true;
    return {};
  }

  std::string_view input_;
  std::vector<Token> tokens_;
  UrlPatternInit result_;
  std::size_t component_start_ = 0;
  std::size_t token_index_ = 0;
  std::size_t token_increment_ = 1;
  std::size_t group_depth_ = 0;
  std::size_t ipv6_bracket_depth_ = 0;
  bool protocol_matches_special_scheme_ = false;
  State state_ = State::init;
};

}  // namespace

// first selects the start rule, used for the first code point of a group name.
bool is_valid_name_code_point(char32_t code_point, bool first) {
  return first ? is_identifier_start(code_point) : is_identifier_part(code_point);
}

std::expected<std::vector<Token>, std::string> tokenize(std::string_view input, TokenizePolicy policy) {
  return Tokenizer(input, policy).run();
}

std::expected<std::vector<PatternPart>, std::string> parse_pattern_string(std::string_view input,
                                                                          ComponentOptions options, Encoder encode) {
  return PatternParser(input, options, encode).run();
}

// Escapes the characters that have meaning in pattern syntax, so the text reads back as literal;
// '/' and '.' are left as they are.
std::string escape_pattern_string(std::string_view input) {
  std::string result;
  for (const char c : input) {
    if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) result += '\\';
    result += c;
  }
  return result;
}

// Rebuilds a pattern string from parts. It adds braces, backslashes or an explicit regexp wherever
// the shorter spelling would be parsed into different parts.
std::string generate_pattern_string(const std::vector<PatternPart>& parts, ComponentOptions options) {
  std::string result;
  const auto is_prefix_code_point = [&](std::string_view text) {
    return options.prefix != '\0' && text.size() == 1 && text[0] == options.prefix;
  };
  for (std::size_t index = 0; index < parts.size(); ++index) {
    const PatternPart& part = parts[index];
    const PatternPart* previous = index > 0 ? &parts[index - 1] : nullptr;
    const PatternPart* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
    // Fixed text with a modifier must be braced, so value "ab" with optional becomes {ab}?.
    if (part.type == PatternPartType::fixed_text) {
      if (part.modifier == PatternPartModifier::none) {
        result += escape_pattern_string(part.value);
        continue;
      }
      result += '{';
      result += escape_pattern_string(part.value);
      result += '}';
      result += modifier_text(part.modifier);
      continue;
    }
    // Generated names start with a digit and are not written back; only names a user could write
    // appear as :name.
    const bool custom_name = !part.name.empty() && !is_ascii_digit(part.name[0]);
    // Braces are needed for any suffix, and for any prefix other than the lone prefix character
    // that parsing would take as a prefix.
    bool needs_grouping = !part.suffix.empty() || (!part.prefix.empty() && !is_prefix_code_point(part.prefix));
    // A bare :name followed by text that could continue the name, or by an unnamed group, would
    // read back wrongly. Fixed "x" after :id gives {:id}x rather than :idx, and an unnamed regexp
    // written right after would become :id's own regexp.
    if (!needs_grouping && custom_name && part.type == PatternPartType::segment_wildcard &&
        part.modifier == PatternPartModifier::none && next && next->prefix.empty() && next->suffix.empty()) {
      if (next->type == PatternPartType::fixed_text) {
        needs_grouping = !next->value.empty() && is_valid_name_code_point(utf8::decode(next->value, 0).value, false);
      } else {
        needs_grouping = !next->name.empty() && is_ascii_digit(next->name[0]);
      }
    }
    // When the preceding fixed text ends in the prefix character, an unbraced group would take
    // that character back as its prefix. So "/" followed by a prefix-less :id is written /{:id}.
    if (!needs_grouping && part.prefix.empty() && previous && previous->type == PatternPartType::fixed_text &&
        !previous->value.empty() && options.prefix != '\0' && previous->value.back() == options.prefix) {
      needs_grouping = true;
    }
    if (needs_grouping) result += '{';
    result += escape_pattern_string(part.prefix);
    if (custom_name) {
      result += ':';
      result += part.name;
    }
    if (part.type == PatternPartType::regexp) {
      result += '(';
      result += part.value;
      result += ')';
    } else if (part.type == PatternPartType::segment_wildcard && !custom_name) {
      result += '(';
      result += segment_wildcard_regexp(options);
      result += ')';
    } else if (part.type == PatternPartType::full_wildcard) {
      // A bare '*' directly after a group without a modifier would be read as that group's
      // modifier, so in that case the wildcard is written (.*). A named full wildcard is written
      // :name(.*).
      if (!custom_name && (!previous || previous->type == PatternPartType::fixed_text ||
                           previous->modifier != PatternPartModifier::none || needs_grouping || !part.prefix.empty())) {
        result += '*';
      } else {
        result += '(';
        result += kFullWildcardRegexp;
        result += ')';
      }
    }
    // A suffix that starts with a name character would merge into the name, so a backslash
    // separates them, giving {:id\x}.
    if (part.type == PatternPartType::segment_wildcard && custom_name && !part.suffix.empty() &&
        is_valid_name_code_point(utf8::decode(part.suffix, 0).value, false)) {
      result += '\\';
    }
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += '}';
    // The modifier goes after the closing brace so it applies to the whole group.
    result += modifier_text(part.modifier);
  }
  return result;
}

}  // namespace pelmora::platform::url_pattern_detail

namespace pelmora::platform {

std::expected<UrlPatternInit, std::string> parse_constructor_string(std::string_view input) {
  return url_pattern_detail::ConstructorStringParser(input).run();
}

}  // namespace pelmora::platform
