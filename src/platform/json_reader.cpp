/*
 * Implements the out-of-line parts of JsonReader: keys, closing brackets, skipping whole values
 * without recursion, strings with their escapes and UTF-8 checks, numbers, literals and failure
 * messages. Every step moves the one cursor pos_ forward through [begin_, end_) and reports
 * trouble through fail, which keeps only the first problem and the cursor where it was met, so
 * calls made after a failure cannot overwrite it. read_string finds plain runs with
 * find_string_special and resolves escapes into the reused unescaped_, so a resolved text lasts
 * only until the next escaped string. skip_value keeps its nesting in containers_, one bit per
 * level.
 */
#include "platform/json_reader.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "platform/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pelmora::platform {
namespace {

// The first byte in [p, end) that ends a plain run inside a string: '"', '\', a control
// character or a non-ASCII byte. Several bytes are looked at per step.
const char* find_string_special(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A lane holds a control character when min(v, 0x1F) equals v, that is v <= 0x1F unsigned:
    // 0x0A gives min 0x0A, equal to v, a hit; 0x41 gives 0x1F, no hit.
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                      _mm_cmpeq_epi8(_mm_min_epu8(v, last_control), v));
    // The movemask of v itself marks the bytes with the high bit set.
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits) | _mm_movemask_epi8(v));
    // Bit i of the mask is the lane loaded from p + i, so the lowest set bit is the first special
    // byte: mask 0b1000 gives p + 3.
    if (mask != 0) return p + std::countr_zero(mask);
    p += 16;
  }
#endif
  // Byte k of the loaded word sits in bits 8k..8k+7 only on a little-endian machine, which the bit
  // count below relies on; elsewhere only the byte loop runs.
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    // Sets the high bit of each zero byte of w; xor with a word of repeated '"' or '\' turns each
    // such byte into zero.
    const auto zero_bytes = [](std::uint64_t w) { return (w - kOnes) & ~w & kHighs; };
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      // Only the lowest marked byte is exact, which is the one wanted.
      const std::uint64_t mask = zero_bytes(w ^ (kOnes * '"')) | zero_bytes(w ^ (kOnes * '\\')) |
                                 ((w - kOnes * 0x20) & ~w & kHighs) | (w & kHighs);
      // countr_zero reaches the high bit of the first marked byte, and dividing by 8 gives its
      // index: a mark in byte 2 is bit 23, and 23 / 8 = 2.
      if (mask != 0) return p + std::countr_zero(mask) / 8;
      p += 8;
    }
  }
  // The tail shorter than a step, or every byte when neither wide loop applies, is checked one at
  // a time; with nothing special it returns end.
  while (p != end) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte == '"' || byte == '\\' || byte < 0x20 || byte >= 0x80) break;
    ++p;
  }
  return p;
}

// Every byte maps to its hex digit value, or to -1 when it is not 0-9, a-f or A-F, so read_hex4
// needs one lookup per digit.
constexpr auto kHexValues = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<std::int8_t>(i);
  for (int i = 0; i < 6; ++i) {
    values['a' + i] = static_cast<std::int8_t>(10 + i);
    values['A' + i] = static_cast<std::int8_t>(10 + i);
  }
  return values;
}();

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// A member's key and its colon; the key's escapes resolved.
bool JsonReader::read_key(std::string_view& key) {
  skip_white_space();
  // read_string takes pos_ to be on the opening quote, so it is checked here first.
  if (pos_ == end_ || *pos_ != '"') return fail("expected a key string");
  // Read as a key, a lone surrogate escape passes instead of failing.
  if (!read_string(JsonStringUse::key, key)) return false;
  skip_white_space();
  if (pos_ == end_ || *pos_ != ':') return fail("expected `:`");
  ++pos_;
  return true;
}

bool JsonReader::close_array() {
  skip_white_space();
  if (pos_ == end_ || *pos_ != ']') return fail("expected `]`");
  ++pos_;
  return true;
}

// Checks one JSON value of any kind and depth and builds nothing. Nesting is tracked with a
// bit per open container, never with the call stack.
bool JsonReader::skip_value() {
  // depth counts the containers open inside this value; the kind of level d is bit d of
  // containers_.
  std::size_t depth = 0;
  for (;;) {
    skip_white_space();
    if (pos_ == end_) return fail("unexpected end of reply, expected a value");
    bool opened = false;
    switch (*pos_) {
      case '{':
        ++pos_;
        skip_white_space();
        // An empty object closes at once and is then handled like a scalar, so no level is pushed.
        if (pos_ != end_ && *pos_ == '}') {
          ++pos_;
          break;
        }
        // The first key and its colon are taken here, so the next pass of the loop reads that
        // member's value.
        push_container(depth++, true);
        if (!skip_key()) return false;
        opened = true;
        break;
      case '[':
        ++pos_;
        skip_white_space();
        if (pos_ != end_ && *pos_ == ']') {
          ++pos_;
          break;
        }
        // An array's first element follows directly; nothing more is consumed.
        push_container(depth++, false);
        opened = true;
        break;
      case '"': {
        std::string_view unused;
        if (!read_string(JsonStringUse::skip, unused)) return false;
        break;
      }
      case 't':
        if (!skip_literal("true")) return false;
        break;
      case 'f':
        if (!skip_literal("false")) return false;
        break;
      case 'n':
        if (!skip_literal("null")) return false;
        break;
      default:
        if (*pos_ == '-' || is_digit(*pos_)) {
          if (!skip_number()) return false;
          break;
        }
        return fail("expected a value");
    }
    // A container just opened goes straight back to read its first value instead of looking for a
    // separator.
    if (opened) continue;
    // A value has ended: close what it ends and find where the next one starts.
    for (;;) {
      // Depth 0 means the outermost value is complete; the cursor is left just past it.
      if (depth == 0) return true;
      const bool in_object = container_is_object(depth - 1);
      skip_white_space();
      if (pos_ == end_) return fail("unexpected end of reply inside a skipped value");
      // A closer ends the innermost container, which is itself a finished value, so the loop goes
      // on one level up: in [[1]], after the 1, the two ']' are taken in two passes.
      if (*pos_ == (in_object ? '}' : ']')) {
        ++pos_;
        --depth;
        continue;
      }
      // After a ',' the next pass wants a value or, in an object, a key, so a trailing comma fails
      // there.
      if (*pos_ != ',') return fail(in_object ? "expected `,` or `}`" : "expected `,` or `]`");
      ++pos_;
      if (in_object && !skip_key()) return false;
      break;
    }
  }
}

bool JsonReader::skip_key() {
  skip_white_space();
  if (pos_ == end_ || *pos_ != '"') return fail("expected a key string");
  std::string_view unused;
  if (!read_string(JsonStringUse::skip, unused)) return false;
  skip_white_space();
  if (pos_ == end_ || *pos_ != ':') return fail("expected `:`");
  ++pos_;
  return true;
}

void JsonReader::push_container(std::size_t level, bool is_object) {
  // Level 64 lands in word 1, bit 0. Levels are pushed in the order 0, 1, 2, ..., so a new word is
  // needed only when word equals the size, and one push_back is enough.
  const std::size_t word = level / 64;
  const std::uint64_t bit = std::uint64_t{1} << (level % 64);
  if (word >= containers_.size()) containers_.push_back(0);
  // Both branches write the bit, since a word may still hold bits from an earlier, deeper value.
  if (is_object) {
    containers_[word] |= bit;
  } else {
    containers_[word] &= ~bit;
  }
}

// Only levels already pushed are asked for, so the word exists.
bool JsonReader::container_is_object(std::size_t level) const { return (containers_[level / 64] >> (level % 64)) & 1; }

bool JsonReader::skip_literal(std::string_view word) {
  // The length test comes first so memcmp never reads past end_; "tru" at the end of the input
  // fails.
  if (static_cast<std::size_t>(end_ - pos_) < word.size() || std::memcmp(pos_, word.data(), word.size()) != 0) {
    return fail("expected a value");
  }
  pos_ += word.size();
  return true;
}

// RFC 8259: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
bool JsonReader::skip_number() {
  // Precondition: pos_ is on '-' or a digit, as skip_value checks before calling.
  if (*pos_ == '-') ++pos_;
  if (pos_ == end_) return fail("invalid number");
  // A leading zero takes no more digits: in 012 the number ends after the 0, and the caller then
  // meets the 1 where it wants a separator.
  if (*pos_ == '0') {
    ++pos_;
  } else if (is_digit(*pos_)) {
    skip_digits();
  } else {
    return fail("invalid number");
  }
  if (pos_ != end_ && *pos_ == '.') {
    ++pos_;
    if (pos_ == end_ || !is_digit(*pos_)) return fail("invalid number: a digit must follow `.`");
    skip_digits();
  }
  if (pos_ != end_ && (*pos_ == 'e' || *pos_ == 'E')) {
    ++pos_;
    if (pos_ != end_ && (*pos_ == '+' || *pos_ == '-')) ++pos_;
    if (pos_ == end_ || !is_digit(*pos_)) return fail("invalid number: the exponent has no digit");
    skip_digits();
  }
  return true;
}

void JsonReader::skip_digits() {
  while (pos_ != end_ && is_digit(*pos_)) ++pos_;
}

// Reads the string whose '"' is at pos_. `text` gets the bytes between the quotes when there
// is no escape (nothing copied), else the resolved text held in unescaped_; nothing for skip.
bool JsonReader::read_string(JsonStringUse use, std::string_view& text) {
  // Steps past the opening quote.
  ++pos_;
  const char* const start = pos_;
  // plain_from marks the start of the run not yet copied into unescaped_.
  const char* plain_from = pos_;
  bool escaped = false;
  for (;;) {
    pos_ = find_string_special(pos_, end_);
    if (pos_ == end_) return fail("unexpected end of reply in a string");
    const auto byte = static_cast<unsigned char>(*pos_);
    if (byte == '"') {
      if (!escaped) {
        // With no escape the view points into the input itself and lasts as long as those bytes.
        text = std::string_view(start, static_cast<std::size_t>(pos_ - start));
      } else if (use != JsonStringUse::skip) {
        // The last plain run after the final escape completes the resolved text.
        unescaped_.append(plain_from, pos_);
        text = unescaped_;
      }
      ++pos_;
      return true;
    }
    if (byte == '\\') {
      if (use != JsonStringUse::skip) {
        // unescaped_ is cleared only at the first escape of a string, so the text of an earlier
        // string holds until a later string actually has an escape.
        if (!escaped) unescaped_.clear();
        unescaped_.append(plain_from, pos_);
      }
      escaped = true;
      // read_escape appends the resolved character and leaves pos_ after the escape, where the
      // next plain run begins.
      if (!read_escape(use)) return false;
      plain_from = pos_;
    } else if (byte < 0x20) {
      return fail("control character inside a string");
    } else {
      // Words of non-Latin text are runs of multi-byte sequences.
      do {
        // Each sequence is checked strictly; the scan for special bytes resumes after the run.
        if (!skip_utf8_sequence()) return false;
      } while (pos_ != end_ && static_cast<unsigned char>(*pos_) >= 0x80);
    }
  }
}

// pos_ at the '\'.
bool JsonReader::read_escape(JsonStringUse use) {
  ++pos_;
  if (pos_ == end_) return fail("unexpected end of reply in an escape");
  char simple = 0;
  switch (*pos_) {
    case '"': simple = '"'; break;
    case '\\': simple = '\\'; break;
    case '/': simple = '/'; break;
    case 'b': simple = '\b'; break;
    case 'f': simple = '\f'; break;
    case 'n': simple = '\n'; break;
    case 'r': simple = '\r'; break;
    case 't': simple = '\t'; break;
    case 'u': break;
    default: return fail("invalid escape");
  }
  if (simple != 0) {
    ++pos_;
    if (use != JsonStringUse::skip) unescaped_.push_back(simple);
    return true;
  }
  ++pos_;
  char32_t unit;
  if (!read_hex4(unit)) return false;
  char32_t code_point = unit;
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    char32_t low = 0;
    const char* const after_high = pos_;
    if (end_ - pos_ >= 2 && pos_[0] == '\\' && pos_[1] == 'u') {
      pos_ += 2;
      if (!read_hex4(low)) return false;
    }
    if (low >= 0xDC00 && low <= 0xDFFF) {
      code_point = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    } else {
      if (use == JsonStringUse::text) {
        // Rewinding puts the recorded failure right after the high escape.
        pos_ = after_high;
        return fail("unpaired surrogate in a \\u escape");
      }
      // Whatever follows is read on its own.
      pos_ = after_high;
    }
  } else if (unit >= 0xDC00 && unit <= 0xDFFF && use == JsonStringUse::text) {
    return fail("unpaired surrogate in a \\u escape");
  }
  // A lone surrogate in a key keeps its three-byte form: it can never equal a field name.
  if (use != JsonStringUse::skip) utf8::append(unescaped_, code_point);
  return true;
}

bool JsonReader::read_hex4(char32_t& unit) {
  // Fewer than four bytes left fails before any lookup, so pos_[i] stays in range.
  if (end_ - pos_ < 4) return fail("unexpected end of reply in a \\u escape");
  unit = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = kHexValues[static_cast<unsigned char>(pos_[i])];
    if (digit < 0) return fail("invalid \\u escape");
    // Digits shift in from the right: 0041 gives 0x41.
    unit = (unit << 4) | static_cast<char32_t>(digit);
  }
  pos_ += 4;
  return true;
}

// One well-formed multi-byte UTF-8 sequence at pos_.
bool JsonReader::skip_utf8_sequence() {
  // A length of 0 from decode_strict is taken as an invalid sequence.
  const std::size_t length =
      utf8::decode_strict(std::string_view(pos_, static_cast<std::size_t>(end_ - pos_)), 0).length;
  if (length == 0) return fail("invalid UTF-8");
  pos_ += length;
  return true;
}

bool JsonReader::wrong_type(std::string_view expected) {
  // found stays null when the byte starts no JSON value, and the message then falls back to end of
  // reply or "expected a value".
  const char* found = nullptr;
  if (pos_ != end_) {
    switch (*pos_) {
      case '{': found = "an object"; break;
      case '[': found = "a sequence"; break;
      case '"': found = "a string"; break;
      case 't':
      case 'f': found = "a boolean"; break;
      case 'n': found = "null"; break;
      default:
        if (*pos_ == '-' || is_digit(*pos_)) found = "a number";
    }
  }
  // At a '[' with expected "a string", this gives "invalid type: a sequence, expected a string".
  std::string problem = found != nullptr ? std::string("invalid type: ") + found
                        : pos_ == end_   ? std::string("unexpected end of reply")
                                         : std::string("expected a value");
  return fail(std::move(problem) + ", expected " + std::string(expected));
}

bool JsonReader::fail(std::string problem) {
  // Only the first problem is kept, so failures that follow from it do not replace it.
  if (problem_.empty()) {
    problem_ = std::move(problem);
    failed_at_ = pos_;
  }
  return false;
}

std::string JsonReader::describe_failure() const {
  // The line is the newlines before the failure plus one; the column is bytes since the last
  // newline plus one, so the byte right after a newline is column 1. Columns count bytes, not
  // characters.
  const auto line = 1 + static_cast<std::size_t>(std::count(begin_, failed_at_, '\n'));
  const char* line_start = begin_;
  for (const char* p = failed_at_; p != begin_; --p) {
    if (p[-1] == '\n') {
      line_start = p;
      break;
    }
  }
  const auto column = static_cast<std::size_t>(failed_at_ - line_start) + 1;
  return problem_ + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace pelmora::platform
