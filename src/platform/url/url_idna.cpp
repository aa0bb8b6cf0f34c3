#include "platform/url/url_idna.hpp"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "platform/url/url_encoding.hpp"
#include "platform/url/url_punycode.hpp"
#include "platform/utf8.hpp"

// libidn2 applies IDNA2008 on top of its UTS #46 mapping and knows no CheckHyphens=false or
// VerifyDnsLength=false. So labels go to it one at a time, with hyphens and (where IDNA2008
// refuses a code point that UTS #46 allows) the deviation characters hidden behind
// placeholders; the encoding to Punycode is ours.
namespace pelmora::platform::url_detail {
namespace {

bool is_full_stop(char32_t c) { return c == U'.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61; }

bool is_ascii(std::u32string_view text) {
  return std::all_of(text.begin(), text.end(), [](char32_t c) { return c < 0x80; });
}

bool starts_with_ace_prefix(std::u32string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == U'x' && ascii_lower(label[1]) == U'n' && label[2] == U'-' &&
         label[3] == U'-';
}

std::vector<std::u32string_view> split_labels(std::u32string_view text, bool (*is_separator)(char32_t)) {
  std::vector<std::u32string_view> labels;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || is_separator(text[i])) {
      labels.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return labels;
}

bool is_dot(char32_t c) { return c == U'.'; }

constexpr char32_t kHyphen = U'-';
constexpr char32_t kSharpS = 0x00DF;
constexpr char32_t kFinalSigma = 0x03C2;
constexpr char32_t kZeroWidthNonJoiner = 0x200C;
constexpr char32_t kZeroWidthJoiner = 0x200D;

// Stand-ins for the code points that libidn2 would judge differently from UTS #46: letters that
// take part in no canonical composition, and for a hyphen inside a label a European digit, whose
// bidirectional class is allowed wherever a hyphen is.
class Placeholders {
 public:
  explicit Placeholders(std::u32string_view text) {
    const auto pick = [&](char32_t first, char32_t last) -> char32_t {
      for (char32_t c = first; c <= last; ++c) {
        if (text.find(c) == std::u32string_view::npos && !taken(c)) return c;
      }
      valid_ = false;
      return first;
    };
    inner_hyphen_ = pick(0x06F0, 0x06F9);
    for (char32_t& letter : letters_) letter = pick(0x0250, 0x025F);
  }

  bool valid() const { return valid_; }

  // Hyphens always; the deviation characters too when `deviations`.
  std::u32string hide(std::u32string_view text, bool deviations) const {
    std::u32string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
      char32_t& c = out[i];
      if (c == kHyphen) {
        c = i + 1 == out.size() ? letters_[0] : inner_hyphen_;
      } else if (deviations) {
        for (std::size_t k = 1; k < kOriginals.size(); ++k) {
          if (c == kOriginals[k]) c = letters_[k];
        }
      }
    }
    return out;
  }

  void restore(std::u32string& text) const {
    for (char32_t& c : text) {
      if (c == inner_hyphen_) c = kHyphen;
      for (std::size_t k = 0; k < kOriginals.size(); ++k) {
        if (c == letters_[k]) c = kOriginals[k];
      }
    }
  }

  bool is_placeholder(char32_t c) const {
    return c == inner_hyphen_ || std::find(letters_.begin(), letters_.end(), c) != letters_.end();
  }

 private:
  static constexpr std::array<char32_t, 5> kOriginals{kHyphen, kSharpS, kFinalSigma, kZeroWidthNonJoiner,
                                                      kZeroWidthJoiner};

  bool taken(char32_t c) const {
    return c == inner_hyphen_ || std::find(letters_.begin(), letters_.end(), c) != letters_.end();
  }

  char32_t inner_hyphen_ = 0;
  std::array<char32_t, kOriginals.size()> letters_{};
  bool valid_ = true;
};

struct Lookup {
  int rc;
  std::string output;
};

Lookup idn2_lookup(std::u32string_view text, int flags) {
  const std::string input = utf8::encode(text);
  char* output = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(input.c_str()),
                                reinterpret_cast<std::uint8_t**>(&output), flags);
  Lookup result{rc, rc == IDN2_OK && output != nullptr ? std::string(output) : std::string()};
  idn2_free(output);
  return result;
}

// IDNA2008 refuses, UTS #46 may allow.
bool refused_by_idna2008(int rc) {
  return rc == IDN2_DISALLOWED || rc == IDN2_UNASSIGNED || rc == IDN2_CONTEXTO || rc == IDN2_CONTEXTO_NO_RULE;
}

bool is_length_error(int rc) {
  return rc == IDN2_TOO_BIG_LABEL || rc == IDN2_TOO_BIG_DOMAIN || rc == IDN2_PUNYCODE_BIG_OUTPUT;
}

// The code points behind libidn2's ASCII answer.
std::optional<std::u32string> unpack(std::string_view ascii) {
  std::u32string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(ascii.find('.', start), ascii.size());
    const std::string_view label = ascii.substr(start, end - start);
    if (label.size() >= 4 && label.substr(0, 4) == "xn--") {
      auto decoded = punycode_decode(label.substr(4));
      if (!decoded) return std::nullopt;
      out += *decoded;
    } else {
      for (const char c : label) out.push_back(ascii_lower(static_cast<unsigned char>(c)));
    }
    if (end == ascii.size()) break;
    out.push_back(U'.');
    start = end + 1;
  }
  return out;
}

bool in_right_to_left_block(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
         (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

// CheckJoiners and CheckBidi for a mapped label that IDNA2008 refuses as a whole: libidn2 judges
// it once each code point it refuses stands replaced by a letter of a like direction.
bool context_rules_hold(std::u32string_view mapped, const Placeholders& placeholders) {
  std::u32string probe = placeholders.hide(mapped, false);
  for (char32_t& c : probe) {
    if (c < 0x80 || c == kZeroWidthJoiner || c == kZeroWidthNonJoiner || placeholders.is_placeholder(c)) continue;
    const char32_t alone[] = {0x0250, c};
    if (refused_by_idna2008(idn2_lookup(std::u32string_view(alone, 2), IDN2_NONTRANSITIONAL).rc)) {
      c = in_right_to_left_block(c) ? 0x05D0 : 0x06F0;
    }
  }
  const int rc = idn2_lookup(probe, IDN2_NONTRANSITIONAL).rc;
  return rc != IDN2_CONTEXTJ && rc != IDN2_BIDI;
}

std::optional<std::u32string> map_piece(std::u32string_view text, const Placeholders& placeholders, int* rc) {
  Lookup lookup = idn2_lookup(placeholders.hide(text, false), IDN2_NONTRANSITIONAL);
  bool transitional = false;
  if (refused_by_idna2008(lookup.rc)) {
    // Transitional processing skips the IDNA2008 tests; the deviation characters it would map
    // are hidden from it.
    lookup = idn2_lookup(placeholders.hide(text, true), IDN2_TRANSITIONAL);
    transitional = true;
  }
  *rc = lookup.rc;
  if (lookup.rc != IDN2_OK) return std::nullopt;
  auto mapped = unpack(lookup.output);
  if (!mapped) return std::nullopt;
  placeholders.restore(*mapped);
  if (transitional && !context_rules_hold(*mapped, placeholders)) return std::nullopt;
  return mapped;
}

// Code points whose UTS #46 status is newer than libidn2's table.
char32_t newer_mapping(char32_t c) {
  if (c >= 0x10A0 && c <= 0x10C5) return c + 0x1C60;  // Georgian capitals
  switch (c) {
    case 0x10C7: return 0x2D27;
    case 0x10CD: return 0x2D2D;
    case 0x04C0: return 0x04CF;
    case 0x1E9E: return 0x00DF;
    case 0x2132: return 0x214E;
    case 0x2183: return 0x2184;
    case 0x2F868: return 0x36FC;
    case 0x2F874: return 0x5F53;
    case 0x2F91F: return 0x243AB;
    case 0x2F95F: return 0x7AEE;
    case 0x2F9BF: return 0x45D7;
    case 0xFE63:
    case 0xFF0D: return U'-';
    default: return c;
  }
}

bool newly_ignored(char32_t c) {
  return c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 || c == 0x180E || (c >= 0x206A && c <= 0x206F) ||
         c == 0x3164 || c == 0xFFA0 || (c >= 0x1D173 && c <= 0x1D17A);
}

// UTS #46 mapping and validation of one label holding non-ASCII code points; the result may hold
// full stops that the mapping produced.
std::optional<std::u32string> map_label(std::u32string_view label) {
  std::u32string text;
  text.reserve(label.size());
  for (const char32_t c : label) {
    if (!newly_ignored(c)) text.push_back(newer_mapping(c));
  }
  const Placeholders placeholders(text);
  if (!placeholders.valid()) return std::nullopt;
  int rc = IDN2_OK;
  if (auto mapped = map_piece(text, placeholders, &rc)) return mapped;
  if (!is_length_error(rc)) return std::nullopt;
  // libidn2 keeps to DNS lengths. Normalisation never joins a code point to a following ASCII
  // one, so the label is mapped in pieces that each begin with ASCII.
  std::u32string out;
  std::size_t start = 0;
  for (std::size_t i = 1; i <= text.size(); ++i) {
    if (i < text.size() && text[i] >= 0x80) continue;
    const std::u32string_view piece = std::u32string_view(text).substr(start, i - start);
    start = i;
    if (is_ascii(piece)) {
      for (const char32_t c : piece) out.push_back(ascii_lower(c));
      continue;
    }
    const auto mapped = map_piece(piece, placeholders, &rc);
    if (!mapped) return std::nullopt;
    out += *mapped;
  }
  return out;
}

// Convert/Validate for a label already mapped.
std::optional<std::string> label_to_ascii(std::u32string_view label) {
  if (starts_with_ace_prefix(label)) {
    if (!is_ascii(label)) return std::nullopt;
    std::string ascii;
    for (const char32_t c : label) ascii.push_back(static_cast<char>(ascii_lower(c)));
    const auto decoded = punycode_decode(std::string_view(ascii).substr(4));
    if (!decoded || decoded->empty() || is_ascii(*decoded)) return std::nullopt;
    if (starts_with_ace_prefix(*decoded) || decoded->find(U'.') != std::u32string::npos) return std::nullopt;
    const auto remapped = map_label(*decoded);
    if (!remapped || *remapped != *decoded) return std::nullopt;
    return ascii;
  }
  if (is_ascii(label)) return utf8::encode(label);
  const auto encoded = punycode_encode(label);
  if (!encoded) return std::nullopt;
  return "xn--" + *encoded;
}

}  // namespace

bool is_forbidden_domain_code_point(char32_t c) {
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
    case U'|':
    case U'%':
    case 0x7F: return true;
    default: return c < 0x20;
  }
}

std::optional<std::string> domain_to_ascii(std::u32string_view domain) {
  std::string result;
  if (is_ascii(domain)) {
    for (const char32_t c : domain) result.push_back(static_cast<char>(ascii_lower(c)));
  } else {
    // Controls pass the mapping unchanged and would be cut short by libidn2's C strings.
    if (std::any_of(domain.begin(), domain.end(), [](char32_t c) { return c < 0x20 || c == 0x7F; })) {
      return std::nullopt;
    }
    std::u32string mapped;
    bool first = true;
    for (const std::u32string_view label : split_labels(domain, is_full_stop)) {
      if (!first) mapped.push_back(U'.');
      first = false;
      if (is_ascii(label)) {
        for (const char32_t c : label) mapped.push_back(ascii_lower(c));
        continue;
      }
      const auto label_mapped = map_label(label);
      if (!label_mapped) return std::nullopt;
      mapped += *label_mapped;
    }
    first = true;
    for (const std::u32string_view label : split_labels(mapped, is_dot)) {
      if (!first) result.push_back('.');
      first = false;
      const auto ascii = label_to_ascii(label);
      if (!ascii) return std::nullopt;
      result += *ascii;
    }
  }
  if (result.empty()) return std::nullopt;
  for (const char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return result;
}

}  // namespace pelmora::platform::url_detail
