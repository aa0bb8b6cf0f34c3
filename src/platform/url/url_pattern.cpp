/*
 * Compiles URL patterns into one matcher per URL component and runs them against parsed URLs or
 * init dictionaries. UrlPatternCompiler::create fills absent components with "*" and compiles
 * protocol first, because that protocol pattern decides how the pathname is compiled; the other
 * seven components follow in order. Compiling turns each pattern string into a part list, numbers
 * its groups, rewrites regexp groups through RegexpTranslator into std::regex and picks a shape.
 * test asks each component for a yes or no, using the shape's fast path when there is one. exec
 * runs the backtracking Matcher with capture slots and returns the group values of every
 * component.
 */
#include "platform/url/url_pattern.hpp"

#include <bitset>
#include <charconv>
// g++ 12 with the sanitizers warns about <regex>'s own internals (a false maybe-uninitialized).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

#include "platform/url/url_pattern_internal.hpp"
#include "platform/utf8.hpp"

namespace pelmora::platform {

// Holds the compiled expression of one regexp group. compile creates it once per group and stores
// it in the part, and atom_ends matches through it.
struct CompiledRegexp {
  std::regex regex;
};

namespace {

using namespace url_pattern_detail;

// A capture slot holding the byte range a group matched. defined stays false when the group took
// no part in the match, which exec reports as a group without a value.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool defined = false;
};

// Where a "." run starting at `pos` has to stop: the first line terminator (LF, CR, U+2028,
// U+2029) or the end of the text.
std::size_t line_end(std::string_view text, std::size_t pos) {
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '\n' || c == '\r') return pos;
    if (c == '\xE2' && pos + 2 < text.size() && text[pos + 1] == '\x80' &&
        (text[pos + 2] == '\xA8' || text[pos + 2] == '\xA9')) {
      return pos;
    }
  }
  return pos;
}

// Backtracking matcher over a part list. It tries the alternatives in the order the standard's
// generated regular expression would (lazy segment groups, greedy wildcards and modifiers), so the
// first match found carries the same group values.
class Matcher {
 public:
  // captures may be null, as in matches(), and then no group is recorded. Otherwise it needs one
  // slot per group index. The input and the part list are held by reference and must outlive the
  // matcher.
  Matcher(std::string_view input, const std::vector<PatternPart>& parts, char delimiter, bool ignore_case,
          Span* captures)
      : input_(input), parts_(parts), delimiter_(delimiter), ignore_case_(ignore_case), captures_(captures) {}

  // The whole input has to match: success needs every part consumed and the position at the end of
  // the input.
  bool run() { return from(0, 0); }

 private:
  bool from(std::size_t index, std::size_t pos) {
    if (index == parts_.size()) return pos == input_.size();
    // Each part offers candidate ends, in order of preference, to a continuation that tries the
    // remaining parts. The first true result ends the search; false makes the part offer its next
    // candidate. Captures are written before the continuation runs, so on the successful path each
    // group holds the value from that path.
    return part(parts_[index], pos, [this, index](std::size_t end) { return from(index + 1, end); });
  }

  bool text_at(std::size_t pos, std::string_view text) const {
    // The remaining length is checked first, so a text running past the end of the input fails
    // instead of reading out of range. An empty text matches at any position up to the end.
    if (pos > input_.size() || input_.size() - pos < text.size()) return false;
    if (!ignore_case_) return input_.compare(pos, text.size(), text) == 0;
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (lower(input_[pos + i]) != lower(text[i])) return false;
    }
    return true;
  }

  void capture(const PatternPart& p, std::size_t begin, std::size_t end) {
    if (captures_) captures_[p.group] = Span{begin, end, true};
  }
  void uncapture(const PatternPart& p) {
    if (captures_) captures_[p.group] = Span{};
  }

  // Calls `f` with each end of a group's own match starting at `pos`, in the order of preference.
  template <typename F>
  bool atom_ends(const PatternPart& p, std::size_t pos, F&& f) const {
    const std::size_t size = input_.size();
    switch (p.type) {
      case PatternPartType::segment_wildcard: {
        std::size_t end = pos;
        // A segment wildcard is lazy: it offers ends one code point at a time, shortest first, and
        // stops before the delimiter. With delimiter '/' and input "ab/c" from 0, it offers 1 and
        // 2 only. It never offers an empty match, and a '\0' delimiter means there is no
        // delimiter.
        while (end < size && !(delimiter_ != '\0' && input_[end] == delimiter_)) {
          end = utf8::next(input_, end);
          if (f(end)) return true;
        }
        return false;
      }
      case PatternPartType::full_wildcard: {
        // A full wildcard is greedy. It starts at the first line terminator (or the end) and walks
        // back to pos, offering only code point boundaries (bytes that are not 10xxxxxx
        // continuations), so the empty match is tried last.
        for (std::size_t end = line_end(input_, pos);; --end) {
          if ((end == size || (static_cast<unsigned char>(input_[end]) & 0xC0) != 0x80) && f(end)) return true;
          if (end == pos) return false;
        }
      }
      case PatternPartType::regexp: {
        // A regexp group tries every code point boundary from the end of the input back to pos
        // with a full regex_match of the range, longest first. Each candidate costs one regex run,
        // and candidate ends are not cut at line terminators.
        for (std::size_t end = size;; --end) {
          if ((end == size || (static_cast<unsigned char>(input_[end]) & 0xC0) != 0x80) &&
              std::regex_match(input_.begin() + static_cast<std::ptrdiff_t>(pos),
                               input_.begin() + static_cast<std::ptrdiff_t>(end), p.compiled->regex) &&
              f(end)) {
            return true;
          }
          if (end == pos) return false;
        }
      }
      case PatternPartType::fixed_text: break;
    }
    return false;
  }

  template <typename K>
  bool part(const PatternPart& p, std::size_t pos, K&& k) {
    if (p.type == PatternPartType::fixed_text) {
      const std::size_t length = p.value.size();
      switch (p.modifier) {
        case PatternPartModifier::none: return text_at(pos, p.value) && k(pos + length);
        // Fixed text is compared but never captured. With the optional modifier, taking the text
        // is tried first and skipping it second.
        case PatternPartModifier::optional: return (text_at(pos, p.value) && k(pos + length)) || k(pos);
        case PatternPartModifier::zero_or_more:
        case PatternPartModifier::one_or_more: {
          std::size_t repeats = 0;
          while (text_at(pos + repeats * length, p.value)) ++repeats;
          const std::size_t minimum = p.modifier == PatternPartModifier::one_or_more ? 1 : 0;
          // The condition decrements after comparing, so r runs from repeats down to minimum
          // inclusive.
          for (std::size_t r = repeats + 1; r-- > minimum;) {
            if (k(pos + r * length)) return true;
          }
          return false;
        }
      }
      return false;
    }

    if (p.prefix.empty() && p.suffix.empty()) {
      switch (p.modifier) {
        case PatternPartModifier::none:
          // Without a prefix or suffix, the group's capture is exactly the atom's match.
          return atom_ends(p, pos, [&](std::size_t end) {
            capture(p, pos, end);
            return k(end);
          });
        case PatternPartModifier::optional:
          // An optional round that matched nothing counts as no round at all.
          if (atom_ends(p, pos, [&](std::size_t end) {
                // Because of this refusal, a skipped optional group is reported without a value
                // rather than as an empty string.
                if (end == pos) return false;
                capture(p, pos, end);
                return k(end);
              })) {
            return true;
          }
          // Clears any capture a failed attempt left behind, since a skipped group must be
          // undefined.
          uncapture(p);
          return k(pos);
        case PatternPartModifier::zero_or_more:
        case PatternPartModifier::one_or_more: return plain_repeat(p, pos, pos, 0, k);
      }
      return false;
    }

    // With affixes, prefix, atom and suffix match together or, when optional, not at all. The
    // capture excludes the affixes: prefix "/" with an empty suffix on "/a" captures "a".
    if (p.modifier == PatternPartModifier::none || p.modifier == PatternPartModifier::optional) {
      if (text_at(pos, p.prefix)) {
        const std::size_t start = pos + p.prefix.size();
        if (atom_ends(p, start, [&](std::size_t end) {
              if (!text_at(end, p.suffix)) return false;
              capture(p, start, end);
              return k(end + p.suffix.size());
            })) {
          return true;
        }
      }
      if (p.modifier == PatternPartModifier::none) return false;
      uncapture(p);
      return k(pos);
    }
    // A repeated group with affixes starts with a prefix and one atom. affix_repeat adds further
    // rounds, each joined by the suffix and then the prefix.
    if (text_at(pos, p.prefix)) {
      const std::size_t start = pos + p.prefix.size();
      if (atom_ends(p, start, [&](std::size_t end) { return affix_repeat(p, start, end, k); })) return true;
    }
    // one_or_more needs at least one round. zero_or_more falls back to skipping the whole group
    // and leaving it undefined.
    if (p.modifier == PatternPartModifier::one_or_more) return false;
    uncapture(p);
    return k(pos);
  }

  template <typename K>
  bool plain_repeat(const PatternPart& p, std::size_t start, std::size_t pos, std::size_t count, K& k) {
    // Rounds are greedy: another round is tried before stopping, and the capture covers every
    // round from start to the final position.
    const std::size_t minimum = p.modifier == PatternPartModifier::one_or_more ? 1 : 0;
    if (atom_ends(p, pos, [&](std::size_t end) {
          // Once the minimum is met an empty round is refused, which ends the recursion when the
          // atom can match nothing. Below the minimum, an empty round may fill the count.
          if (end == pos && count >= minimum) return false;
          return plain_repeat(p, start, end, count + 1, k);
        })) {
      return true;
    }
    if (count < minimum) return false;
    // The whole span of all rounds is captured once, and then the rest of the parts run.
    capture(p, start, pos);
    return k(pos);
  }

  template <typename K>
  bool affix_repeat(const PatternPart& p, std::size_t start, std::size_t pos, K& k) {
    // Example: prefix "/", empty suffix, input "/a/b". The first round matches "a", the next needs
    // "" then "/" and matches "b", and the capture is "a/b", including the inner prefix.
    if (text_at(pos, p.suffix) && text_at(pos + p.suffix.size(), p.prefix)) {
      const std::size_t next = pos + p.suffix.size() + p.prefix.size();
      if (atom_ends(p, next, [&](std::size_t end) { return affix_repeat(p, start, end, k); })) return true;
    }
    if (!text_at(pos, p.suffix)) return false;
    capture(p, start, pos);
    // The suffix after the last round is required and lies outside the capture.
    return k(pos + p.suffix.size());
  }

  std::string_view input_;
  const std::vector<PatternPart>& parts_;
  char delimiter_;
  bool ignore_case_;
  Span* captures_;
};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Valid only after is_hex. "| 0x20" lower-cases letters, so 'F' and 'f' both give 15.
int hex_value(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// Component texts are ASCII once canonicalised (percent-encoding, punycode), so a character class
// is fully described by the ASCII characters it holds.
using AsciiSet = std::bitset<128>;

// Builds the ASCII members of \d, \w or \s. "| 0x20" lets upper case share the switch, and an
// upper-case letter returns the complement within 128 characters, so \D holds every ASCII
// character except the digits. '\t' to '\r' covers tab, line feed, vertical tab, form feed and
// carriage return. Any other letter gives an empty set.
AsciiSet class_escape_set(char e) {
  AsciiSet set;
  const auto add = [&set](char first, char last) {
    for (int c = first; c <= last; ++c) set.set(static_cast<std::size_t>(c));
  };
  switch (e | 0x20) {
    case 'd': add('0', '9'); break;
    case 'w': add('a', 'z'), add('A', 'Z'), add('0', '9'), add('_', '_'); break;
    case 's': add('\t', '\r'), add(' ', ' '); break;
    default: break;
  }
  return (e >= 'A' && e <= 'Z') ? ~set : set;
}

// Reads the regular expressions of matching groups in the standard's unicode-sets mode and writes
// them in the standard library's ECMAScript grammar: escapes are checked as that mode checks them,
// classes (with nesting, "&&" and "--") become flat lists, named groups plain groups (no one reads
// their values here). What the library grammar lacks (lookbehind, property escapes, named
// references, string classes) is an error.
class RegexpTranslator {
 public:
  explicit RegexpTranslator(std::string_view source) : source_(source) {}

  // Copies the source byte by byte except for classes, escapes and "(?<" groups, which are
  // rewritten or refused. The first error stops translation and becomes part of compile's message.
  std::expected<std::string, std::string> run() {
    std::string out;
    while (pos_ < source_.size()) {
      const char c = source_[pos_];
      if (c == '[') {
        ++pos_;
        auto set = class_contents();
        if (!set) return std::unexpected(set.error());
        out += flat_class(*set);
        continue;
      }
      if (c == '\\') {
        auto escape = outside_escape();
        if (!escape) return std::unexpected(escape.error());
        out += *escape;
        continue;
      }
      if (c == '(' && source_.substr(pos_).starts_with("(?<")) {
        // "(?<" is either lookbehind, which is refused, or a named group, whose name up to '>' is
        // dropped so that only "(" remains.
        if (source_.substr(pos_).starts_with("(?<=") || source_.substr(pos_).starts_with("(?<!")) {
          return std::unexpected(std::string("lookbehind is not available"));
        }
        const std::size_t close = source_.find('>', pos_ + 3);
        if (close == std::string_view::npos) return std::unexpected(std::string("an unterminated group name"));
        out += '(';
        pos_ = close + 1;
        continue;
      }
      out += c;
      ++pos_;
    }
    return out;
  }

 private:
  static std::string flat_class(const AsciiSet& set) {
    // An empty set still has to match nothing, so it is written as a class of everything, negated.
    // Members are written as \xHH so that no character needs escaping of its own: {a, b} becomes
    // "[\x61\x62]".
    if (set.none()) return "[^\\s\\S]";
    constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    for (std::size_t c = 0; c < set.size(); ++c) {
      if (!set.test(c)) continue;
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
    return out + "]";
  }

  std::unexpected<std::string> error(std::string what) const { return std::unexpected(std::move(what)); }

  // An escape outside a class, checked and copied.
  std::expected<std::string, std::string> outside_escape() {
    if (pos_ + 1 >= source_.size()) return error("a trailing '\\'");
    const char e = source_[pos_ + 1];
    const std::string_view rest = source_.substr(pos_ + 2);
    std::size_t length = 2;
    bool valid =
        std::string_view("^$\\.*+?()[]{}|/fnrtvdDsSwWbB").find(e) != std::string_view::npos || (e >= '1' && e <= '9');
    if (e == '0') valid = rest.empty() || !(rest[0] >= '0' && rest[0] <= '9');
    if (e == 'c') valid = !rest.empty() && ((rest[0] | 0x20) >= 'a' && (rest[0] | 0x20) <= 'z'), length = 3;
    if (e == 'x') valid = rest.size() >= 2 && is_hex(rest[0]) && is_hex(rest[1]), length = 4;
    if (e == 'u')
      valid = rest.size() >= 4 && is_hex(rest[0]) && is_hex(rest[1]) && is_hex(rest[2]) && is_hex(rest[3]), length = 6;
    if (!valid) return error("the escape \\" + std::string(1, e) + " is not available");
    std::string out(source_.substr(pos_, length));
    pos_ += length;
    return out;
  }

  // One character or escape inside a class: a single character, or a whole set for \d and the like.
  struct ClassAtom {
    // The ASCII members the atom covers. single is 0 or above only for a one-character atom, which
    // is what a range endpoint has to be.
    AsciiSet set;
    int single = -1;  // the character when the atom is one
  };

  std::expected<ClassAtom, std::string> class_atom() {
    if (pos_ >= source_.size()) return error("an unterminated class");
    const char c = source_[pos_];
    if (c == '[') {
      ++pos_;
      auto nested = class_contents();
      if (!nested) return std::unexpected(nested.error());
      return ClassAtom{*nested, -1};
    }
    if (c != '\\') {
      // These characters must be escaped in this mode. A bare '-' is therefore refused here;
      // class_contents consumes a range's '-' before calling this.
      if (std::string_view("(){}/|-").find(c) != std::string_view::npos) {
        return error(std::string("'") + c + "' needs an escape inside a class");
      }
      ++pos_;
      ClassAtom atom;
      // A byte of 0x80 or above, which belongs to a UTF-8 sequence, adds nothing to the set and
      // cannot be a range end.
      if (static_cast<unsigned char>(c) < 0x80) atom.set.set(static_cast<unsigned char>(c)), atom.single = c;
      return atom;
    }
    if (pos_ + 1 >= source_.size()) return error("a trailing '\\'");
    const char e = source_[pos_ + 1];
    const std::string_view rest = source_.substr(pos_ + 2);
    pos_ += 2;
    int value = -1;
    // \d and its kin return a whole set, so they cannot be range endpoints.
    if (std::string_view("dDsSwW").find(e) != std::string_view::npos) return ClassAtom{class_escape_set(e), -1};
    if (std::string_view("^$\\.*+?()[]{}|/-&!#%,:;<=>@`~").find(e) != std::string_view::npos) value = e;
    if (e == 'f') value = '\f';
    if (e == 'n') value = '\n';
    if (e == 'r') value = '\r';
    if (e == 't') value = '\t';
    if (e == 'v') value = '\v';
    // Inside a class, \b is the backspace character.
    if (e == 'b') value = '\b';
    if (e == '0' && (rest.empty() || !(rest[0] >= '0' && rest[0] <= '9'))) value = 0;
    // \c with a letter gives the letter modulo 32 and also consumes the letter: "\cJ" gives 74 %
    // 32 = 10, a line feed.
    if (e == 'c' && !rest.empty() && (rest[0] | 0x20) >= 'a' && (rest[0] | 0x20) <= 'z') value = rest[0] % 32, ++pos_;
    if (e == 'x' && rest.size() >= 2 && is_hex(rest[0]) && is_hex(rest[1])) {
      value = hex_value(rest[0]) * 16 + hex_value(rest[1]);
      pos_ += 2;
    }
    if (e == 'u' && rest.size() >= 4 && is_hex(rest[0]) && is_hex(rest[1]) && is_hex(rest[2]) && is_hex(rest[3])) {
      value = ((hex_value(rest[0]) * 16 + hex_value(rest[1])) * 16 + hex_value(rest[2])) * 16 + hex_value(rest[3]);
      pos_ += 4;
    }
    if (value < 0) return error("the escape \\" + std::string(1, e) + " is not available in a class");
    ClassAtom atom;
    atom.single = value;
    if (value < 0x80) atom.set.set(static_cast<std::size_t>(value));
    return atom;
  }

  // After "[": the class up to its "]", as a set.
  std::expected<AsciiSet, std::string> class_contents() {
    bool negated = false;
    // Negation is applied only after the whole class is combined, as the complement within ASCII.
    if (pos_ < source_.size() && source_[pos_] == '^') negated = true, ++pos_;
    AsciiSet result;
    enum class Op { none, union_of, intersection, subtraction } op = Op::none;
    bool first = true;
    while (true) {
      if (pos_ >= source_.size()) return error("an unterminated class");
      if (source_[pos_] == ']') {
        ++pos_;
        break;
      }
      // Atoms after the first are combined by union unless "&&" or "--" precedes them. op
      // remembers which operator this nesting level uses.
      Op next = Op::union_of;
      if (!first && source_.substr(pos_).starts_with("&&"))
        next = Op::intersection, pos_ += 2;
      else if (!first && source_.substr(pos_).starts_with("--"))
        next = Op::subtraction, pos_ += 2;
      // A level may use only one kind of operator. "[ab&&c]" fails because union came first, while
      // "[[ab]&&c]" is accepted.
      if (!first && op != Op::none && next != op) return error("class operators are mixed without brackets");
      auto atom = class_atom();
      if (!atom) return std::unexpected(atom.error());
      AsciiSet operand = atom->set;
      // A range needs a single character on the left, a '-' that does not start "--", and a right
      // end other than ']'. "a-c" adds a, b and c, and values past 0x7F are skipped.
      if (next == Op::union_of && atom->single >= 0 && pos_ + 1 < source_.size() && source_[pos_] == '-' &&
          source_[pos_ + 1] != '-' && source_[pos_ + 1] != ']') {
        ++pos_;
        auto high = class_atom();
        if (!high) return std::unexpected(high.error());
        // A reversed range such as "z-a" is refused.
        if (high->single < atom->single) return error("a class range is out of order");
        for (int c = atom->single; c <= high->single && c < 0x80; ++c) operand.set(static_cast<std::size_t>(c));
      }
      if (first) {
        result = operand;
      } else if (next == Op::intersection) {
        result &= operand;
      } else if (next == Op::subtraction) {
        result &= ~operand;
      } else {
        result |= operand;
      }
      if (!first) op = next;
      first = false;
    }
    return negated ? ~result : result;
  }

  std::string_view source_;
  std::size_t pos_ = 0;
};

struct PortText {
  // Eight bytes hold the five digits of 65535 without allocating. An absent port gives an empty
  // view. The view points into this buffer, so the PortText must outlive every use of it.
  std::array<char, 8> buffer{};
  std::size_t size = 0;
  std::string_view view() const { return {buffer.data(), size}; }
};

PortText port_text(const std::optional<std::uint16_t>& port) {
  PortText text;
  if (port)
    text.size = static_cast<std::size_t>(
        std::to_chars(text.buffer.data(), text.buffer.data() + text.buffer.size(), *port).ptr - text.buffer.data());
  return text;
}

// Chooses the IPv6 canonicaliser when the hostname pattern opens with '[', either directly or
// after '{' or a backslash. A pattern of fewer than two characters never counts.
bool is_ipv6_hostname_pattern(std::string_view input) {
  if (input.size() < 2) return false;
  return input[0] == '[' || ((input[0] == '{' || input[0] == '\\') && input[1] == '[');
}

}  // namespace

struct UrlPatternCompiler {
  static std::expected<UrlPatternComponent, std::string> compile(std::string_view input, Encoder encode,
                                                                 ComponentOptions options) {
    auto parts = parse_pattern_string(input, options, encode);
    if (!parts) return std::unexpected(parts.error());
    UrlPatternComponent component;
    component.delimiter_ = options.delimiter;
    component.ignore_case_ = options.ignore_case;
    for (PatternPart& part : *parts) {
      if (part.type == PatternPartType::fixed_text) continue;
      // Non-fixed parts get group indexes in order, and this is also the order of group_names_ and
      // of exec's result.
      part.group = component.group_names_.size();
      component.group_names_.push_back(part.name);
      if (part.type != PatternPartType::regexp) continue;
      component.has_regexp_groups_ = true;
      auto flags = std::regex::ECMAScript;
      // ignore_case reaches regexp groups through icase as well as reaching the Matcher's text
      // comparisons.
      if (options.ignore_case) flags |= std::regex::icase;
      const auto invalid = [&](const std::string& why) {
        return std::unexpected("invalid regular expression \"" + part.value + "\" in pattern \"" + std::string(input) +
                               "\": " + why);
      };
      auto translated = RegexpTranslator(part.value).run();
      // Translation errors and std::regex errors both become one message that names the expression
      // and the pattern.
      if (!translated) return invalid(translated.error());
      try {
        part.compiled = std::make_shared<const CompiledRegexp>(CompiledRegexp{std::regex(*translated, flags)});
      } catch (const std::regex_error& error) {
        return invalid(error.what());
      }
    }
    component.pattern_string_ = generate_pattern_string(*parts, options);
    component.parts_ = std::move(*parts);
    using Shape = UrlPatternComponent::Shape;
    // Shapes let matches() skip the Matcher. An empty part list matches only empty input, and a
    // lone plain fixed text is compared byte for byte, so it is not chosen with ignore_case. A
    // lone plain full wildcard accepts any input without a line terminator. Any other list keeps
    // the component's initial shape.
    if (component.parts_.empty()) {
      component.shape_ = Shape::empty;
    } else if (component.parts_.size() == 1 && component.parts_[0].modifier == PatternPartModifier::none &&
               component.parts_[0].prefix.empty() && component.parts_[0].suffix.empty()) {
      if (component.parts_[0].type == PatternPartType::fixed_text && !options.ignore_case)
        component.shape_ = Shape::exact;
      if (component.parts_[0].type == PatternPartType::full_wildcard) component.shape_ = Shape::anything;
    }
    return component;
  }

  static std::expected<UrlPattern, std::string> create(const UrlPatternInit& init, UrlPatternOptions options) {
    auto processed = process_init(init, InitType::pattern);
    if (!processed) return std::unexpected(processed.error());
    for (std::size_t i = 0; i < kUrlComponentCount; ++i) {
      auto& value = (*processed)[static_cast<UrlComponent>(i)];
      // Absent components become "*" so that they match anything.
      if (!value) value = "*";
    }
    if (is_special_scheme(*processed->protocol)) {
      // A special scheme's default port written out is dropped: protocol "https" with port "443"
      // gets port "", which is what URLs carry, since their port is absent when it is the default.
      if (const auto port = default_port(*processed->protocol); port && *processed->port == std::to_string(*port)) {
        processed->port = "";
      }
    }
    UrlPattern pattern;
    const auto set = [&](UrlComponent which, const std::string& text, Encoder encode,
                         ComponentOptions component_options) -> std::expected<void, std::string> {
      auto component = compile(text, encode, component_options);
      if (!component) return std::unexpected(component.error());
      pattern.components_[static_cast<std::size_t>(which)] = std::move(*component);
      return {};
    };
    ComponentOptions compile_options = kDefaultOptions;
    compile_options.ignore_case = options.ignore_case;
    // Protocol through port are compiled with kDefaultOptions or kHostnameOptions.
    // options.ignore_case is copied only into the options for pathname, search and hash.
    std::expected<void, std::string> done =
        set(UrlComponent::protocol, *processed->protocol, canonicalize_protocol, kDefaultOptions);
    // Each step runs only while done holds, so the message of the first failing component is the
    // one returned.
    if (done) done = set(UrlComponent::username, *processed->username, canonicalize_username, kDefaultOptions);
    if (done) done = set(UrlComponent::password, *processed->password, canonicalize_password, kDefaultOptions);
    if (done) {
      const bool ipv6 = is_ipv6_hostname_pattern(*processed->hostname);
      done = set(UrlComponent::hostname, *processed->hostname,
                 ipv6 ? canonicalize_ipv6_hostname : canonicalize_hostname, kHostnameOptions);
    }
    if (done) done = set(UrlComponent::port, *processed->port, canonicalize_port_only, kDefaultOptions);
    if (done) {
      // The protocol was compiled first because its pattern decides the pathname's options and
      // canonicaliser. If it can match any special scheme, the special path options are used;
      // otherwise the opaque-path canonicaliser is used.
      if (matches_special_scheme(pattern[UrlComponent::protocol])) {
        ComponentOptions path_options = kPathnameOptions;
        path_options.ignore_case = options.ignore_case;
        done = set(UrlComponent::pathname, *processed->pathname, canonicalize_pathname, path_options);
      } else {
        done = set(UrlComponent::pathname, *processed->pathname, canonicalize_opaque_pathname, compile_options);
      }
    }
    if (done) done = set(UrlComponent::search, *processed->search, canonicalize_search, compile_options);
    if (done) done = set(UrlComponent::hash, *processed->hash, canonicalize_hash, compile_options);
    if (!done) return std::unexpected(done.error());
    return pattern;
  }
};

namespace url_pattern_detail {

std::expected<UrlPatternComponent, std::string> compile_component(std::string_view input, Encoder encode,
                                                                  ComponentOptions options) {
  return UrlPatternCompiler::compile(input, encode, options);
}

bool matches_special_scheme(const UrlPatternComponent& protocol) {
  // True when the compiled protocol pattern accepts any of these six schemes, as "http{s}?" or "*"
  // would.
  for (const std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
    if (protocol.matches(scheme)) return true;
  }
  return false;
}

}  // namespace url_pattern_detail

std::optional<std::string>& UrlPatternInit::operator[](UrlComponent component) {
  // Reuses the const switch. Removing const yields a reference to a non-const member, because
  // *this is non-const here.
  return const_cast<std::optional<std::string>&>(std::as_const(*this)[component]);
}

const std::optional<std::string>& UrlPatternInit::operator[](UrlComponent component) const {
  switch (component) {
    case UrlComponent::protocol: return protocol;
    case UrlComponent::username: return username;
    case UrlComponent::password: return password;
    case UrlComponent::hostname: return hostname;
    case UrlComponent::port: return port;
    case UrlComponent::pathname: return pathname;
    case UrlComponent::search: return search;
    // hash is returned after the switch, so every enumerator leads to a reference.
    case UrlComponent::hash: break;
  }
  return hash;
}

bool UrlPatternComponent::matches(std::string_view input) const {
  switch (shape_) {
    case Shape::empty: return input.empty();
    case Shape::exact: return input == parts_[0].value;
    // Accepts exactly what a lone full wildcard would: any input up to its end with no line
    // terminator.
    case Shape::anything: return line_end(input, 0) == input.size();
    case Shape::general: break;
  }
  return Matcher(input, parts_, delimiter_, ignore_case_, nullptr).run();
}

std::optional<UrlPatternGroups> UrlPatternComponent::exec(std::string_view input) const {
  // One slot per group, all undefined until a part captures into them.
  std::vector<Span> captures(group_names_.size());
  if (!Matcher(input, parts_, delimiter_, ignore_case_, captures.data()).run()) return std::nullopt;
  UrlPatternGroups groups;
  for (std::size_t i = 0; i < captures.size(); ++i) {
    std::optional<std::string> value;
    // Undefined groups become absent values, which stay distinct from an empty match.
    if (captures[i].defined) value = std::string(input.substr(captures[i].begin, captures[i].end - captures[i].begin));
    groups.emplace_back(group_names_[i], std::move(value));
  }
  return groups;
}

std::expected<UrlPattern, std::string> UrlPattern::from_string(std::string_view input,
                                                               std::optional<std::string_view> base_url,
                                                               UrlPatternOptions options) {
  auto init = parse_constructor_string(input);
  if (!init) return std::unexpected(init.error());
  // A pattern string without a protocol is relative and cannot be compiled without base_url.
  if (!base_url && !init->protocol) {
    return std::unexpected("the relative pattern \"" + std::string(input) + "\" needs a base URL");
  }
  if (base_url) init->base_url = std::string(*base_url);
  return UrlPatternCompiler::create(*init, options);
}

std::expected<UrlPattern, std::string> UrlPattern::from_init(const UrlPatternInit& init, UrlPatternOptions options) {
  return UrlPatternCompiler::create(init, options);
}

bool UrlPattern::has_regexp_groups() const {
  for (const UrlPatternComponent& component : components_) {
    if (component.has_regexp_groups()) return true;
  }
  return false;
}

namespace {

// The order must follow the UrlComponent numbering, since index i is paired with components_[i].
// An absent host, query or fragment becomes empty text, so an absent query and an empty one look
// the same to the patterns.
std::array<std::string_view, kUrlComponentCount> url_components(const Url& url, const PortText& port) {
  return {url.scheme,
          url.username,
          url.password,
          url.host ? std::string_view(*url.host) : std::string_view(),
          port.view(),
          url.path,
          url.query ? std::string_view(*url.query) : std::string_view(),
          url.fragment ? std::string_view(*url.fragment) : std::string_view()};
}

std::optional<UrlPatternResult> exec_components(const std::array<UrlPatternComponent, kUrlComponentCount>& components,
                                                const std::array<std::string_view, kUrlComponentCount>& inputs) {
  UrlPatternResult result;
  // Stops at the first component that fails. Otherwise each result keeps the input text and that
  // component's groups.
  for (std::size_t i = 0; i < kUrlComponentCount; ++i) {
    auto groups = components[i].exec(inputs[i]);
    if (!groups) return std::nullopt;
    result.components[i] = UrlPatternComponentResult{std::string(inputs[i]), std::move(*groups)};
  }
  return result;
}

}  // namespace

bool UrlPattern::test(const Url& url) const {
  // port is kept in a local because the views in inputs point into its buffer.
  const PortText port = port_text(url.port);
  const auto inputs = url_components(url, port);
  // Only a yes/no match with no captures, stopping at the first component that fails.
  for (std::size_t i = 0; i < kUrlComponentCount; ++i) {
    if (!components_[i].matches(inputs[i])) return false;
  }
  return true;
}

std::optional<UrlPatternResult> UrlPattern::exec(const Url& url) const {
  const PortText port = port_text(url.port);
  return exec_components(components_, url_components(url, port));
}

std::optional<UrlPatternResult> UrlPattern::exec(const UrlPatternInit& input) const {
  // The input is processed as a URL rather than as a pattern. A processing failure gives no result
  // rather than an error message.
  auto processed = process_init(input, InitType::url);
  if (!processed) return std::nullopt;
  std::array<std::string_view, kUrlComponentCount> inputs;
  for (std::size_t i = 0; i < kUrlComponentCount; ++i) inputs[i] = *(*processed)[static_cast<UrlComponent>(i)];
  return exec_components(components_, inputs);
}

}  // namespace pelmora::platform
