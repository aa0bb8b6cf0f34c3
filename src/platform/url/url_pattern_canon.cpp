// The URL Pattern standard's canonicalisation of component texts and its URLPatternInit processing.
#include <charconv>

#include "platform/url/url_pattern_internal.hpp"
#include "platform/utf8.hpp"

namespace pelmora::platform::url_pattern_detail {
namespace {

// Each set names which bytes percent_encode escapes; the sets grow from c0_control (only bytes
// outside printable ASCII) to userinfo, the largest.
enum class EncodeSet : std::uint8_t { c0_control, fragment, query, path, userinfo };

// Every byte below 0x20 or above 0x7E is in every set, so DEL and each byte of a multi-byte UTF-8
// sequence is escaped on its own.
bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  const auto any_of = [c](std::string_view chars) {
    return chars.find(static_cast<char>(c)) != std::string_view::npos;
  };
  switch (set) {
    case EncodeSet::c0_control: return false;
    case EncodeSet::fragment: return any_of(" \"<>`");
    case EncodeSet::query: return any_of(" \"#<>");
    case EncodeSet::path: return any_of(" \"#<>?^`{}");
    case EncodeSet::userinfo: return any_of(" \"#<>?^`{}/:;=@[\\]|");
  }
  // Reached only if `set` holds a value outside the enum.
  return false;
}

// Appends the byte as '%' plus two uppercase hex digits, e.g. 0xC3 becomes "%C3" and a space
// becomes "%20".
void percent_encode_byte(std::string& out, unsigned char c) {
  constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

// Works byte by byte, so the output is at least as long as the input and grows by two bytes per
// escaped byte.
std::string percent_encode(std::string_view text, EncodeSet set) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_encode_set(c, set)) {
      percent_encode_byte(out, c);
    } else {
      out += ch;
    }
  }
  return out;
}

// The URL parser drops every tab and newline before it looks at its input.
std::string without_tabs_and_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// Only ASCII letters fold to lower case; other bytes must be equal as they are.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Recognises a dot segment written plainly or percent-encoded, in either case, so "%2E" counts as
// "." and "%2e%2E" as "..".
bool is_single_dot(std::string_view segment) { return segment == "." || ascii_equal_ignoring_case(segment, "%2e"); }

bool is_double_dot(std::string_view segment) {
  return segment == ".." || ascii_equal_ignoring_case(segment, ".%2e") || ascii_equal_ignoring_case(segment, "%2e.") ||
         ascii_equal_ignoring_case(segment, "%2e%2e");
}

// Builds the error text, e.g. invalid("port", "x") yields `invalid port "x"`.
std::unexpected<std::string> invalid(std::string_view what, std::string_view value) {
  return std::unexpected("invalid " + std::string(what) + " \"" + std::string(value) + "\"");
}

// In pattern mode the base URL's texts pass through escape_pattern_string before use; in url mode
// they are copied unchanged.
std::string process_base_string(std::string_view input, InitType type) {
  return type == InitType::pattern ? escape_pattern_string(input) : std::string(input);
}

// Decides whether a pathname replaces the base path or is joined onto its directory.
bool is_absolute_pathname(std::string_view input, InitType type) {
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  // In pattern mode a "/" behind an escaping backslash or an opening '{' also starts the path; url
  // texts only count a plain leading '/'.
  if (type == InitType::url) return false;
  if (input.size() < 2) return false;
  return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

}  // namespace

// These six schemes decide in process_init whether a pathname is canonicalised as a hierarchical
// path or as an opaque one.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" || scheme == "ws" ||
         scheme == "wss";
}

// An empty protocol stays empty and is not an error.
std::expected<std::string, std::string> canonicalize_protocol(std::string_view value) {
  if (value.empty()) return std::string();
  const std::string text = without_tabs_and_newlines(value);
  // The standard runs the parser on a URL of its own, which trims nothing: a leading control or
  // space is simply not a scheme.
  if (text.empty() || static_cast<unsigned char>(text[0]) <= 0x20) return invalid("protocol", value);
  // The scheme is found by parsing a complete address built from it, so the result is whatever
  // scheme parse_url reports, and text the parser rejects is an invalid protocol.
  auto url = parse_url(text + "://dummy.test");
  if (!url) return invalid("protocol", value);
  return std::move(url->scheme);
}

// Username and password share the userinfo set, so "a b@c" becomes "a%20b%40c".
std::expected<std::string, std::string> canonicalize_username(std::string_view value) {
  return percent_encode(value, EncodeSet::userinfo);
}

std::expected<std::string, std::string> canonicalize_password(std::string_view value) {
  return percent_encode(value, EncodeSet::userinfo);
}

// An empty hostname stays empty; otherwise the text must yield a non-empty host.
std::expected<std::string, std::string> canonicalize_hostname(std::string_view value) {
  if (value.empty()) return std::string();
  const std::string text = without_tabs_and_newlines(value);
  // The host ends where a URL's host would end; a ':' outside brackets is a port and not allowed.
  std::string host;
  // Tracks brackets so the colons of an IPv6 literal such as "[::1]" are allowed, while "[::1]:80"
  // fails at the colon after ']'.
  bool inside_brackets = false;
  for (const char c : text) {
    // Anything from the first path, query or fragment delimiter on is dropped, so "example.com/x"
    // canonicalises as "example.com".
    if (c == '/' || c == '?' || c == '#' || c == '\\') break;
    if (c == ':' && !inside_brackets) return invalid("hostname", value);
    if (c == '[') inside_brackets = true;
    if (c == ']') inside_brackets = false;
    host += c;
  }
  // '@' would make the rest a user name in the address built below; it is no host code point.
  if (host.empty() || host.find('@') != std::string::npos) return invalid("hostname", value);
  // The host is checked by parsing a full https address; a parse failure, empty host, user name or
  // port all make it invalid.
  auto url = parse_url("https://" + host + "/");
  if (!url || !url->host || url->host->empty() || !url->username.empty() || url->port) {
    return invalid("hostname", value);
  }
  return std::move(*url->host);
}

// Accepts only hex digits, brackets and colons, lowercasing letters, so "[FE80::1]" becomes
// "[fe80::1]"; no other IPv6 check is made here.
std::expected<std::string, std::string> canonicalize_ipv6_hostname(std::string_view value) {
  std::string result;
  for (const char c : value) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '[' && c != ']' && c != ':') return invalid("IPv6 hostname", value);
    result += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
  return result;
}

// Returns "" for an empty value or a default port, otherwise the decimal number without leading
// zeros.
std::expected<std::string, std::string> canonicalize_port(std::string_view value,
                                                          std::optional<std::string_view> protocol) {
  if (value.empty()) return std::string();
  const std::string text = without_tabs_and_newlines(value);
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  // With a state override the port ends at its first non-digit; without any digit it is invalid.
  if (digits == 0) return invalid("port", value);
  // Checking after each digit stops the value at most 655359, so the 32-bit total cannot overflow:
  // "70000" fails when its fifth digit is added.
  std::uint32_t port = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    port = port * 10 + static_cast<std::uint32_t>(text[i] - '0');
    if (port > 65535) return invalid("port", value);
  }
  if (protocol) {
    // When default_port reports the same number for the protocol, the port is dropped, e.g. "443"
    // under "https" becomes "".
    if (const auto known = default_port(*protocol); known && *known == port) {
      return std::string();
    }
  }
  // Trailing non-digits are discarded and leading zeros vanish, so "0080abc" becomes "80".
  return std::to_string(port);
}

// Canonicalises a port with no protocol argument of its own, taking the parameter's default.
std::expected<std::string, std::string> canonicalize_port_only(std::string_view value) {
  return canonicalize_port(value);
}

// Resolves "." and ".." segments and percent-encodes path bytes, keeping whether the input was
// relative.
std::expected<std::string, std::string> canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  // Taken before tabs and newlines are removed, so a value starting with a tab counts as relative.
  const bool leading_slash = value[0] == '/';
  // A stand-in first segment keeps a relative piece relative and a leading dot uncollapsed.
  const std::string text = without_tabs_and_newlines(std::string(leading_slash ? "" : "/-") + std::string(value));
  std::vector<std::string> path;
  std::string buffer;
  // The scan starts at 1 because text[0] is always '/'; position text.size() acts as a final
  // separator so the last segment is flushed.
  for (std::size_t i = 1; i <= text.size(); ++i) {
    const bool end = i == text.size();
    if (end || text[i] == '/') {
      // A ".." removes the previous segment if there is one; at the end of the text it also leaves
      // an empty segment so the result keeps a trailing slash, e.g. "/a/b/.." gives "/a/".
      if (is_double_dot(buffer)) {
        if (!path.empty()) path.pop_back();
        if (end) path.emplace_back();
      } else if (is_single_dot(buffer)) {
        // A "." segment adds nothing, except at the end, where "/x/." becomes "/x/".
        if (end) path.emplace_back();
      } else {
        path.push_back(buffer);
      }
      buffer.clear();
    } else {
      const auto c = static_cast<unsigned char>(text[i]);
      if (in_encode_set(c, EncodeSet::path)) {
        percent_encode_byte(buffer, c);
      } else {
        buffer += text[i];
      }
    }
  }
  std::string result;
  for (const std::string& segment : path) {
    result += '/';
    result += segment;
  }
  return leading_slash ? result : result.substr(std::min<std::size_t>(2, result.size()));
}

// For non-special schemes the path is kept almost verbatim: only bytes outside printable ASCII are
// escaped, and the text ends at the first '?' or '#'.
std::expected<std::string, std::string> canonicalize_opaque_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  const std::string text = without_tabs_and_newlines(value);
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '?' || c == '#') break;
    // A space stays literal unless the next byte is '?' or '#', where it becomes "%20", so "a ?q"
    // yields "a%20".
    if (c == ' ') {
      const bool before_query_or_fragment = i + 1 < text.size() && (text[i + 1] == '?' || text[i + 1] == '#');
      result += before_query_or_fragment ? "%20" : " ";
    } else if (in_encode_set(static_cast<unsigned char>(c), EncodeSet::c0_control)) {
      percent_encode_byte(result, static_cast<unsigned char>(c));
    } else {
      result += c;
    }
  }
  return result;
}

std::expected<std::string, std::string> canonicalize_search(std::string_view value) {
  if (value.empty()) return std::string();
  return percent_encode(without_tabs_and_newlines(value), EncodeSet::query);
}

std::expected<std::string, std::string> canonicalize_hash(std::string_view value) {
  if (value.empty()) return std::string();
  return percent_encode(without_tabs_and_newlines(value), EncodeSet::fragment);
}

// In url mode every component starts as "", so components the input leaves out are empty; in
// pattern mode they stay absent.
std::expected<UrlPatternInit, std::string> process_init(const UrlPatternInit& init, InitType type) {
  UrlPatternInit result;
  if (type == InitType::url) {
    for (std::size_t i = 0; i < kUrlComponentCount; ++i) result[static_cast<UrlComponent>(i)] = std::string();
  }
  std::optional<Url> base;
  // A base URL fills each component only if the input gives neither that component nor any earlier
  // one in the list, so an explicit hostname blocks the base's port, path, query and fragment.
  if (init.base_url) {
    auto parsed = parse_url(*init.base_url);
    if (!parsed) return invalid("base URL", *init.base_url);
    base = std::move(*parsed);
    const auto has = [&](std::initializer_list<UrlComponent> components) {
      for (const UrlComponent c : components) {
        if (init[c]) return true;
      }
      return false;
    };
    using enum UrlComponent;
    if (!init.protocol) result.protocol = process_base_string(base->scheme, type);
    // Username and password are never inherited in pattern mode.
    if (type != InitType::pattern && !has({protocol, hostname, port, username})) {
      result.username = process_base_string(base->username, type);
    }
    if (type != InitType::pattern && !has({protocol, hostname, port, username, password})) {
      result.password = process_base_string(base->password, type);
    }
    if (!has({protocol, hostname})) result.hostname = process_base_string(base->host.value_or(""), type);
    // The port is inherited as its decimal number, without escaping.
    if (!has({protocol, hostname, port})) result.port = base->port ? std::to_string(*base->port) : std::string();
    if (!has({protocol, hostname, port, pathname})) result.pathname = process_base_string(base->path, type);
    if (!has({protocol, hostname, port, pathname, search})) {
      result.search = process_base_string(base->query.value_or(""), type);
    }
    if (!has({protocol, hostname, port, pathname, search, hash})) {
      result.hash = process_base_string(base->fragment.value_or(""), type);
    }
  }
  // An absent input value leaves the target as it is, possibly holding a base URL text; in pattern
  // mode a given value is copied without canonicalisation.
  const auto apply = [&](const std::optional<std::string>& value, std::optional<std::string>& target,
                         Encoder canonicalize) -> std::expected<void, std::string> {
    if (!value) return {};
    if (type == InitType::pattern) {
      target = *value;
      return {};
    }
    auto canonical = canonicalize(*value);
    if (!canonical) return std::unexpected(canonical.error());
    target = std::move(*canonical);
    return {};
  };
  if (init.protocol) {
    std::string_view stripped = *init.protocol;
    // A trailing ':' is dropped, so "https:" and "https" give the same protocol.
    if (stripped.ends_with(':')) stripped.remove_suffix(1);
    if (auto done = apply(std::string(stripped), result.protocol, canonicalize_protocol); !done) {
      return std::unexpected(done.error());
    }
  }
  if (auto done = apply(init.username, result.username, canonicalize_username); !done) {
    return std::unexpected(done.error());
  }
  if (auto done = apply(init.password, result.password, canonicalize_password); !done) {
    return std::unexpected(done.error());
  }
  if (auto done = apply(init.hostname, result.hostname, canonicalize_hostname); !done) {
    return std::unexpected(done.error());
  }
  if (init.port) {
    if (type == InitType::pattern) {
      result.port = *init.port;
    } else {
      // Needs the protocol already settled above, from the input or the base, so a default port
      // for it can be dropped.
      auto port = canonicalize_port(*init.port, result.protocol.value_or(""));
      if (!port) return std::unexpected(port.error());
      result.port = std::move(*port);
    }
  }
  if (init.pathname) {
    std::string pathname = *init.pathname;
    // A relative pathname is joined onto the base path's directory, e.g. base "/a/b/c" with "d"
    // gives "/a/b/d"; a base path without any '/' leaves it unchanged.
    if (base && !base->has_opaque_path && !is_absolute_pathname(pathname, type)) {
      const std::string base_path = process_base_string(base->path, type);
      if (const auto slash = base_path.rfind('/'); slash != std::string::npos) {
        pathname = base_path.substr(0, slash + 1) + pathname;
      }
    }
    if (type == InitType::pattern) {
      result.pathname = std::move(pathname);
    } else {
      const std::string protocol = result.protocol.value_or("");
      // An empty or special protocol selects hierarchical path rules; any other protocol selects
      // the opaque rules.
      auto canonical = (protocol.empty() || is_special_scheme(protocol)) ? canonicalize_pathname(pathname)
                                                                         : canonicalize_opaque_pathname(pathname);
      if (!canonical) return std::unexpected(canonical.error());
      result.pathname = std::move(*canonical);
    }
  }
  if (init.search) {
    std::string_view stripped = *init.search;
    // One leading '?' is dropped from the search, and below one leading '#' from the hash, so
    // "?q=1" and "q=1" are equal.
    if (stripped.starts_with('?')) stripped.remove_prefix(1);
    if (auto done = apply(std::string(stripped), result.search, canonicalize_search); !done) {
      return std::unexpected(done.error());
    }
  }
  if (init.hash) {
    std::string_view stripped = *init.hash;
    if (stripped.starts_with('#')) stripped.remove_prefix(1);
    if (auto done = apply(std::string(stripped), result.hash, canonicalize_hash); !done) {
      return std::unexpected(done.error());
    }
  }
  return result;
}

}  // namespace pelmora::platform::url_pattern_detail
