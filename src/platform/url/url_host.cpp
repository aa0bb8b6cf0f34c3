/*
 * Parses a host string straight into its serialised form, so there is no separate address type.
 * parse_host picks the route. Bracketed input goes to the IPv6 parser. Opaque input is checked
 * against forbidden code points and percent-encoded. Any other input is percent-decoded, passed
 * through domain_to_ascii and, when its last label looks numeric, handed to the IPv4 parser, which
 * must succeed.
 */
#include "platform/url/url_host.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "platform/url/url_encoding.hpp"
#include "platform/url/url_idna.hpp"
#include "platform/utf8.hpp"

namespace pelmora::platform::url_detail {
namespace {

// Clamping to this bound keeps long digit runs from overflowing 64 bits. A value this large fails
// every range check in parse_ipv4.
constexpr std::uint64_t kTooLarge = std::uint64_t{1} << 40;

// Always yields at least one part: "a..b" gives "a", "", "b", and a trailing dot gives a final
// empty part.
std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// The IPv4 number parser; values beyond 2^40 are clamped there, which every caller refuses.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // "0x" or "0X" selects hex, and any other leading zero followed by more characters selects
  // octal. So "010" is 8, "0x" alone is 0 (an empty digit run), and a lone "0" stays decimal.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char c : input) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a') + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A') + 10;
    } else {
      return std::nullopt;
    }
    // A digit that is valid in hex but not in the current radix, such as '8' in "08" or 'a' in
    // "12a", means the part is not a number.
    if (digit >= radix) return std::nullopt;
    value = std::min(value * radix + digit, kTooLarge);
  }
  return value;
}

// Decides whether a domain must be read as IPv4. A final empty label from a trailing dot is
// ignored. The last label then counts if it is all decimal digits or any IPv4 number, so
// "example.0x10" counts and "example.com" does not.
bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_on_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  // One trailing dot is allowed, so "1.2.3.4." still has four parts.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills every byte the earlier parts leave free: with n parts it must be below
  // 256 to the power 5 − n. So "1.2.65535" is accepted and "1.2.65536" is refused.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (shift != 24) out.push_back('.');
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// Fills eight 16-bit pieces. compress records the piece index where "::" stood, and the pieces
// parsed after it are moved to the end once parsing stops.
std::optional<std::string> parse_ipv6(std::u32string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const auto at = [&](std::size_t i) -> char32_t { return i < input.size() ? input[i] : U'\0'; };
  const auto hex = [](char32_t c) -> unsigned {
    if (c >= U'0' && c <= U'9') return c - U'0';
    return ascii_lower(c) - U'a' + 10;
  };
  if (at(pointer) == U':') {
    // A leading ':' is accepted only as the start of "::", and both colons are consumed here.
    if (at(pointer + 1) != U':') return std::nullopt;
    pointer += 2;
    compress = ++piece;
  }
  while (pointer < input.size()) {
    // Input left over after eight pieces is refused.
    if (piece == 8) return std::nullopt;
    if (input[pointer] == U':') {
      if (compress) return std::nullopt;
      ++pointer;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // A piece takes at most four hex digits. A fifth leaves the pointer on a hex digit, which the
    // checks below refuse.
    while (length < 4 && pointer < input.size() && is_ascii_hex_digit(input[pointer])) {
      value = value * 0x10 + hex(input[pointer]);
      ++pointer;
      ++length;
    }
    // A '.' after digits means this piece starts an embedded IPv4 address. The pointer is rewound
    // so those digits are read again as decimal.
    if (pointer < input.size() && input[pointer] == U'.') {
      if (length == 0) return std::nullopt;
      pointer -= length;
      // The IPv4 tail needs two pieces, so it may start at piece 6 at the latest.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (pointer < input.size()) {
        if (numbers_seen > 0) {
          if (input[pointer] == U'.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (pointer >= input.size() || !is_ascii_digit(input[pointer])) return std::nullopt;
        std::optional<unsigned> ipv4_piece;
        while (pointer < input.size() && is_ascii_digit(input[pointer])) {
          const unsigned number = input[pointer] - U'0';
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (pointer < input.size() && input[pointer] == U':') {
      ++pointer;
      // A ':' that ends the input, as in "1:", is refused.
      if (pointer >= input.size()) return std::nullopt;
    } else if (pointer < input.size()) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Example "1::2": 1 lands in piece 0, compress becomes 2, and 2 lands in piece 2. The one
    // piece after compress is swapped into piece 7, giving 1:0:0:0:0:0:0:2. Without "::", exactly
    // eight pieces are required.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }

  // Serialise, compressing the first longest run of two or more zero pieces.
  std::size_t best_start = 8;
  // Starting at 1 means a single zero piece is never compressed, and best_start 8 means no run was
  // found. A tie keeps the first run because only a strictly longer run replaces it.
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best_length) {
      best_start = i;
      best_length = end - i;
    }
    i = end;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      // At index 0 both colons are written here. Elsewhere the previous piece already wrote one,
      // so 1:0:0:0:0:0:0:2 serialises as "[1::2]".
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (address[i] >> shift) & 0xF;
      // Leading zero digits are skipped but the last digit is always written, so 0 prints as "0"
      // and 0x00ab as "ab".
      if (digit == 0 && leading && shift != 0) continue;
      leading = false;
      out.push_back(kHex[digit]);
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// '%' is not in this set, so an opaque host keeps any percent-escapes it already has.
bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case U'\0':
    case U'\t':
    case U'\n':
    case U'\r':
    case U' ':
    case U'#':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'@':
    case U'[':
    case U'\\':
    case U']':
    case U'^':
    case U'|': return true;
    default: return false;
  }
}

// Refuses any forbidden code point. Otherwise only controls and non-ASCII code points are
// percent-encoded, and letter case is kept as given.
std::optional<std::string> parse_opaque_host(std::u32string_view input) {
  std::string out;
  for (const char32_t c : input) {
    if (is_forbidden_host_code_point(c)) return std::nullopt;
    append_percent_encoded(out, c, EncodeSet::c0_control);
  }
  return out;
}

}  // namespace

std::optional<std::string> parse_host(std::u32string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == U'[') {
    // The '[' must be matched by a final ']'. The brackets are stripped here, and the IPv6 parser
    // adds them back in its serialisation.
    if (input.size() < 2 || input.back() != U']') return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  // Opaque hosts skip decoding and domain mapping, so "%41" and upper-case letters stay as
  // written.
  if (is_opaque) return parse_opaque_host(input);
  // The host is percent-decoded as UTF-8 bytes before domain mapping, so "ex%41mple" becomes
  // "exAmple" and then "example".
  const std::u32string domain = utf8::code_points(percent_decode(utf8::encode(input)));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace pelmora::platform::url_detail
