#pragma once
// The URL Standard's basic URL parser, for an absolute address without a base.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace pelmora::platform {

struct Url {
  std::string href;      // the full serialisation
  std::string scheme;    // lower case, without ':'
  std::string username;  // percent-encoded as serialised
  std::string password;
  std::optional<std::string> host;    // serialised host: domain (ASCII, lower case), IPv4, [IPv6], opaque or ""
  std::optional<std::uint16_t> port;  // absent when default for the scheme or not given
  std::string path;                   // serialised path ("/a/b"), or the opaque path
  bool has_opaque_path = false;
  std::optional<std::string> query;     // without the leading '?'
  std::optional<std::string> fragment;  // without the leading '#'

  bool is_special() const;
};

struct UrlParseError {
  std::string description;
};

// Parses `input` as an absolute URL (no base). Leading and trailing C0 controls and spaces are
// trimmed, and tabs and newlines removed, as the standard says. Bytes that are not UTF-8 read as
// U+FFFD. Runs on any thread.
std::expected<Url, UrlParseError> parse_url(std::string_view input);

// Default port of a special scheme, if it has one ("https" -> 443).
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace pelmora::platform
