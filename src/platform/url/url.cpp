/*
 * Parses an address with a state machine following the states of the WHATWG URL Standard. The
 * input is trimmed and turned into code points, then Parser::run walks it one code point at a
 * time, each State deciding whether to consume, buffer or step back. Scheme, credentials, host,
 * port, path segments, query and fragment go into url_ and the parser's path fields as they are
 * found; finish then joins the path and builds href. Any error ends the parse at once with a
 * UrlParseError.
 */
#include "platform/url/url.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/url/url_encoding.hpp"
#include "platform/url/url_host.hpp"
#include "platform/utf8.hpp"

namespace pelmora::platform {
namespace {

using url_detail::append_percent_encoded;
using url_detail::ascii_lower;
using url_detail::EncodeSet;
using url_detail::is_ascii_alpha;
using url_detail::is_ascii_digit;

// Above every code point; at() gives it past the end, so each state sees the end of input as one
// more character.
constexpr char32_t kEof = 0xFFFFFFFF;

enum class State {
  scheme_start,
  scheme,
  special_authority_slashes,
  special_authority_ignore_slashes,
  path_or_authority,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// For these schemes a backslash is a separator and the host state refuses an empty host.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(lower[i])) return false;
  }
  return true;
}

// %2e is a percent-encoded dot, matched in either case, so "%2E" counts too.
bool is_single_dot_segment(std::string_view segment) { return segment == "." || equals_ignoring_case(segment, "%2e"); }

bool is_double_dot_segment(std::string_view segment) {
  return segment == ".." || equals_ignoring_case(segment, ".%2e") || equals_ignoring_case(segment, "%2e.") ||
         equals_ignoring_case(segment, "%2e%2e");
}

// A letter then ':' or '|': "C|" counts here, while the normalized form needs "C:".
bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(text[0])) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
  return is_windows_drive_letter(text) && text[1] == ':';
}

// Leading and trailing C0 controls and spaces go, then every tab and newline.
std::u32string preprocess(std::string_view input) {
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::u32string text = utf8::code_points(input.substr(begin, end - begin));
  std::erase_if(text, [](char32_t c) { return c == U'\t' || c == U'\n' || c == U'\r'; });
  return text;
}

class Parser {
 public:
  explicit Parser(std::u32string input) : input_(std::move(input)) {}

  std::expected<Url, UrlParseError> run();

 private:
  char32_t at(std::size_t index) const { return index < input_.size() ? input_[index] : kEof; }
  // Looks one code point ahead without moving.
  bool remaining_starts_with(char32_t c) const { return at(pointer_ + 1) == c; }
  // A backslash separates segments only in special schemes.
  bool is_separator(char32_t c) const { return c == U'/' || (special_ && c == U'\\'); }

  void shorten_path() {
    if (url_.scheme == "file" && path_.size() == 1 && is_normalized_windows_drive_letter(path_[0])) return;
    if (!path_.empty()) path_.pop_back();
  }

  static std::unexpected<UrlParseError> fail(std::string description) {
    return std::unexpected(UrlParseError{std::move(description)});
  }

  void finish();

  std::u32string input_;
  std::size_t pointer_ = 0;
  Url url_;
  bool special_ = false;
  // Segments of a hierarchical path, pushed by the path state, popped by shorten_path and joined
  // in finish.
  std::vector<std::string> path_;
  std::string opaque_path_;
};

// Stepping pointer_ back makes the loop's increment read the same code point again in the next
// state.
std::expected<Url, UrlParseError> Parser::run() {
  State state = State::scheme_start;
  std::u32string buffer;
  std::string scheme;
  // A second '@' puts "%40" in front of the buffered text, so the earlier '@' is kept inside the
  // credentials.
  bool at_sign_seen = false;
  // Between '[' and ']' a ':' belongs to an IPv6 host and does not start the port.
  bool inside_brackets = false;
  // Set by the first ':' of the credentials; what follows goes to the password.
  bool password_token_seen = false;
  std::string segment;
  // Query code points are held raw and encoded together once the query ends.
  std::u32string query_buffer;

  for (;; ++pointer_) {
    const char32_t c = at(pointer_);
    switch (state) {
      case State::scheme_start:
        if (c != kEof && is_ascii_alpha(c)) {
          scheme.push_back(static_cast<char>(ascii_lower(c)));
          state = State::scheme;
        } else {
          return fail("the address has no scheme");
        }
        break;

      case State::scheme:
        if (c != kEof && (is_ascii_alpha(c) || is_ascii_digit(c) || c == U'+' || c == U'-' || c == U'.')) {
          scheme.push_back(static_cast<char>(ascii_lower(c)));
        } else if (c == U':') {
          url_.scheme = scheme;
          special_ = is_special_scheme(scheme);
          if (scheme == "file") {
            state = State::file;
          } else if (special_) {
            state = State::special_authority_slashes;
          } else if (remaining_starts_with(U'/')) {
            state = State::path_or_authority;
            // Skips the '/' just looked at.
            ++pointer_;
          } else {
            url_.has_opaque_path = true;
            state = State::opaque_path;
          }
        } else {
          return fail("the address has no scheme");
        }
        break;

      case State::special_authority_slashes:
        // Only a full "//" is skipped here; anything else is read again by the next state, which
        // drops any run of slashes and backslashes, so "http:\\h" reaches the authority too.
        if (c == U'/' && remaining_starts_with(U'/')) {
          ++pointer_;
        } else {
          --pointer_;
        }
        state = State::special_authority_ignore_slashes;
        break;

      case State::special_authority_ignore_slashes:
        if (c != U'/' && c != U'\\') {
          state = State::authority;
          --pointer_;
        }
        break;

      case State::path_or_authority:
        if (c == U'/') {
          state = State::authority;
        } else {
          state = State::path;
          --pointer_;
        }
        break;

      case State::authority:
        if (c == U'@') {
          if (at_sign_seen) buffer.insert(0, U"%40");
          at_sign_seen = true;
          for (const char32_t code_point : buffer) {
            if (code_point == U':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_percent_encoded(password_token_seen ? url_.password : url_.username, code_point,
                                   EncodeSet::userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == U'/' || c == U'?' || c == U'#' || (special_ && c == U'\\')) {
          if (at_sign_seen && buffer.empty()) return fail("the address has credentials but no host");
          pointer_ -= buffer.size() + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer.push_back(c);
        }
        break;

      case State::host:
        if (c == U':' && !inside_brackets) {
          if (buffer.empty()) return fail("the address has no host");
          auto host = url_detail::parse_host(buffer, !special_);
          if (!host) return fail("the host is not valid");
          url_.host = std::move(*host);
          buffer.clear();
          state = State::port;
        } else if (c == kEof || c == U'/' || c == U'?' || c == U'#' || (special_ && c == U'\\')) {
          --pointer_;
          // Only special schemes refuse an empty host here; for others the empty buffer goes to
          // parse_host.
          if (special_ && buffer.empty()) return fail("the address has no host");
          auto host = url_detail::parse_host(buffer, !special_);
          if (!host) return fail("the host is not valid");
          url_.host = std::move(*host);
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == U'[') inside_brackets = true;
          if (c == U']') inside_brackets = false;
          buffer.push_back(c);
        }
        break;

      case State::port:
        if (c != kEof && is_ascii_digit(c)) {
          buffer.push_back(c);
        } else if (c == kEof || c == U'/' || c == U'?' || c == U'#' || (special_ && c == U'\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (const char32_t digit : buffer) {
              // Checked after each digit, so long digit runs fail before they overflow: "70000"
              // fails at its fifth digit.
              port = port * 10 + (digit - U'0');
              if (port > 65535) return fail("the port is out of range");
            }
            if (default_port(url_.scheme) != port) url_.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::path_start;
          --pointer_;
        } else {
          return fail("the port is not a number");
        }
        break;

      case State::file:
        // A file address always has a host, empty unless file_host finds a name.
        url_.host = "";
        if (c == U'/' || c == U'\\') {
          state = State::file_slash;
        } else {
          state = State::path;
          --pointer_;
        }
        break;

      case State::file_slash:
        if (c == U'/' || c == U'\\') {
          state = State::file_host;
        } else {
          state = State::path;
          --pointer_;
        }
        break;

      case State::file_host:
        if (c == kEof || c == U'/' || c == U'\\' || c == U'?' || c == U'#') {
          --pointer_;
          const std::string buffered = utf8::encode(buffer);
          if (is_windows_drive_letter(buffered)) {
            // The drive letter becomes the first path segment.
            segment = buffered;
            buffer.clear();
            state = State::path;
          } else if (buffer.empty()) {
            url_.host = "";
            state = State::path_start;
          } else {
            auto host = url_detail::parse_host(buffer, false);
            if (!host) return fail("the host is not valid");
            url_.host = *host == "localhost" ? std::string() : std::move(*host);
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer.push_back(c);
        }
        break;

      case State::path_start:
        // Special schemes always enter the path, taking one leading slash or backslash as its
        // first separator.
        if (special_) {
          state = State::path;
          if (c != U'/' && c != U'\\') --pointer_;
        } else if (c == U'?') {
          url_.query = "";
          state = State::query;
        } else if (c == U'#') {
          url_.fragment = "";
          state = State::fragment;
        } else if (c != kEof) {
          state = State::path;
          if (c != U'/') --pointer_;
        }
        break;

      case State::path:
        if (c == kEof || is_separator(c) || c == U'?' || c == U'#') {
          // ".." drops the last segment; when it ends the path, an empty segment is added, so
          // "/a/b/.." becomes "/a/" and not "/a".
          if (is_double_dot_segment(segment)) {
            shorten_path();
            if (!is_separator(c)) path_.emplace_back();
          } else if (is_single_dot_segment(segment)) {
            if (!is_separator(c)) path_.emplace_back();
          } else {
            // A leading drive letter of a file path is normalized: "C|" becomes "C:".
            if (url_.scheme == "file" && path_.empty() && is_windows_drive_letter(segment)) segment[1] = ':';
            path_.push_back(segment);
          }
          segment.clear();
          if (c == U'?') {
            url_.query = "";
            state = State::query;
          } else if (c == U'#') {
            url_.fragment = "";
            state = State::fragment;
          }
        } else {
          append_percent_encoded(segment, c, EncodeSet::path);
        }
        break;

      case State::opaque_path:
        if (c == U'?') {
          url_.query = "";
          state = State::query;
        } else if (c == U'#') {
          url_.fragment = "";
          state = State::fragment;
        } else if (c == U' ') {
          // A space right before '?' or '#' becomes %20, so it cannot end the opaque path when a
          // query or fragment follows.
          const char32_t next = at(pointer_ + 1);
          opaque_path_ += next == U'?' || next == U'#' ? "%20" : " ";
        } else if (c != kEof) {
          append_percent_encoded(opaque_path_, c, EncodeSet::c0_control);
        }
        break;

      case State::query:
        if (c == U'#' || c == kEof) {
          // The encode set depends on whether the scheme is special.
          const EncodeSet set = special_ ? EncodeSet::special_query : EncodeSet::query;
          // The query was set to empty when '?' was met, so it always holds a value here.
          for (const char32_t code_point : query_buffer) append_percent_encoded(*url_.query, code_point, set);
          query_buffer.clear();
          if (c == U'#') {
            url_.fragment = "";
            state = State::fragment;
          }
        } else {
          query_buffer.push_back(c);
        }
        break;

      case State::fragment:
        // The fragment runs to the end; '#' and '?' inside it are plain characters.
        if (c != kEof) append_percent_encoded(*url_.fragment, c, EncodeSet::fragment);
        break;
    }
    // A state that stepped back on kEof keeps the loop going, so the next state also sees the end:
    // at the end, the host state backs up and path_start then handles kEof.
    if (c == kEof && pointer_ >= input_.size()) break;
  }
  finish();
  return std::move(url_);
}

void Parser::finish() {
  // An opaque path stays one string; otherwise each segment follows a '/', so no segments give an
  // empty path.
  if (url_.has_opaque_path) {
    url_.path = std::move(opaque_path_);
  } else {
    for (const std::string& segment : path_) {
      url_.path.push_back('/');
      url_.path += segment;
    }
  }
  std::string& href = url_.href;
  href = url_.scheme + ":";
  if (url_.host) {
    href += "//";
    // Credentials appear only when one is non-empty, with ':' only before a password.
    if (!url_.username.empty() || !url_.password.empty()) {
      href += url_.username;
      if (!url_.password.empty()) href += ":" + url_.password;
      href += "@";
    }
    href += *url_.host;
    if (url_.port) href += ":" + std::to_string(*url_.port);
  } else if (!url_.has_opaque_path && path_.size() > 1 && path_[0].empty()) {
    href += "/.";
  }
  href += url_.path;
  if (url_.query) href += "?" + *url_.query;
  if (url_.fragment) href += "#" + *url_.fragment;
}

}  // namespace

bool Url::is_special() const { return is_special_scheme(scheme); }

std::expected<Url, UrlParseError> parse_url(std::string_view input) { return Parser(preprocess(input)).run(); }

// Only http, ws, https, wss and ftp have a default; file and any other scheme give none.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

}  // namespace pelmora::platform
