/*
 * Parses semantic version text by splitting off the build part at the first '+', then the
 * pre-release part at the first '-' of what remains, then reading exactly three dot-separated
 * numbers. The identifier checks and the number parser each turn a malformed part into an error
 * text. The result is filled field by field and returned only if every part passed.
 */
#include "config/semantic_version.hpp"

#include <charconv>
#include <limits>

namespace pelmora::config {
namespace {

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Dot-separated non-empty identifiers; numeric pre-release identifiers take no leading zero.
bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
  if (text.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    // With no dot left, npos as the count takes the rest of the text, so the last identifier needs
    // no special case.
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty()) return false;
    for (char c : part) {
      if (!is_identifier_char(c)) return false;
    }
    // "01" fails only when the flag is set, so build metadata may keep leading zeros while
    // pre-release may not.
    if (numeric_without_leading_zero && all_digits(part) && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::expected<std::uint64_t, std::string> parse_number(std::string_view part) {
  // Empty text, non-digits and leading zeros such as "01" are rejected before conversion; a lone
  // "0" passes.
  if (part.empty() || !all_digits(part) || (part.size() > 1 && part[0] == '0')) {
    return std::unexpected("invalid version number \"" + std::string(part) + "\"");
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  // from_chars reports out of range for anything above the largest std::uint64_t, for example
  // "18446744073709551616".
  if (error != std::errc{} || end != part.data() + part.size()) {
    return std::unexpected("version number out of range \"" + std::string(part) + "\"");
  }
  return value;
}

}  // namespace

std::expected<shell::SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  shell::SemanticVersion version;
  std::string_view core = text;
  // The '+' is split off first, so in "1.2.3-rc.1+b-5" the build part is "b-5" and its dash never
  // starts a pre-release; an empty part, as in "1.2.3+", fails the check.
  if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    version.build_metadata = std::string(core.substr(plus + 1));
    if (!valid_identifiers(version.build_metadata, false)) return std::unexpected("invalid build metadata");
    core = core.substr(0, plus);
  }
  if (const std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(core.substr(dash + 1));
    if (!valid_identifiers(version.pre_release, true)) return std::unexpected("invalid pre-release");
    core = core.substr(0, dash);
  }
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::unexpected("expected MAJOR.MINOR.PATCH");
    const auto number = parse_number(core.substr(0, dot));
    if (!number) return std::unexpected(number.error());
    *fields[i] = *number;
    core = dot == std::string_view::npos ? std::string_view{} : core.substr(dot + 1);
  }
  return version;
}

}  // namespace pelmora::config
