/*
 * Tests pelmora_open_external, which trims and parses a URL, checks it against an allow rule built
 * on the allowed web host's login path, and opens it through a hidden PowerShell Start-Process
 * command. A recording starter replaces process creation, so each test sees the program and
 * arguments that would have run and chooses what the start returns. The file also covers
 * escape_single_quotes, which doubles quote characters so the URL can sit inside a single-quoted
 * PowerShell string.
 */
#include "host/open_external.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "config/build_hosts.hpp"
#include "platform/escape_single_quotes.hpp"

namespace {

using pelmora::host::pelmora_open_external;
using pelmora::platform::escape_single_quotes;
using pelmora::platform::ProcessError;
using pelmora::services::code_text;
using pelmora::services::ErrorCode;
using Arguments = std::vector<std::string>;

const std::string kHost = pelmora::config::kAllowedWebHost;

// ASCII-only upper-casing, enough to check that the host comparison ignores case.
std::string upper(std::string text) {
  for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return text;
}

// Records each start instead of starting anything.
struct RecordingStarter {
  // Program and arguments of each start, in call order.
  std::vector<std::pair<std::string, Arguments>> starts;
  // Returned by every recorded start; a default-constructed expected<void, …> holds a value, so
  // starts succeed unless a test sets an error.
  std::expected<void, ProcessError> result;

  // The lambda captures this, so the RecordingStarter must outlive the starter it hands out.
  pelmora::platform::ProcessStarter starter() {
    return [this](std::string_view program, const Arguments& arguments) {
      starts.emplace_back(std::string(program), arguments);
      return result;
    };
  }
};

// Passing cases show the normalised link that ends up in the script: surrounding ASCII and Unicode
// spaces are trimmed, scheme and host are lowercased, dot segments are resolved, and port, user
// info, query and fragment are kept, with single quotes doubled. NOT_ALLOWED cases still parse but
// change the scheme, host, path case or path. INVALID cases are blank input, a relative path, an
// empty host and a space in the host.
TEST(OpenExternal, AppliesTheAllowRuleToTheTrimmedParsedAddress) {
  const std::string login = "https://" + kHost + "/login";
  const struct {
    std::string url;
    std::string outcome;  // the link the script holds, or the error code
  } cases[] = {
      {"  " + login + "\r\n", login},
      {"\u00a0\u2003" + login + ".html\u3000", login + ".html"},
      {"HTTPS://" + kHost + "/login", login},
      {"https://" + upper(kHost) + "/login", login},
      {"https://" + kHost + "/app/../login", login},
      {"https://" + kHost + ":8443/login", "https://" + kHost + ":8443/login"},
      {"https://user:secret@" + kHost + "/login", "https://user:secret@" + kHost + "/login"},
      {login + "?next=/games&x=%20#top", login + "?next=/games&x=%20#top"},
      {login + "#it's", login + "#it''s"},
      {"https://o'brien@" + kHost + "/login", "https://o''brien@" + kHost + "/login"},

      {"http://" + kHost + "/login", "EXTERNAL_URL_NOT_ALLOWED"},
      {"https://www." + kHost + "/login", "EXTERNAL_URL_NOT_ALLOWED"},
      {"https://" + kHost + ".evil/login", "EXTERNAL_URL_NOT_ALLOWED"},
      {"https://" + kHost + "/Login", "EXTERNAL_URL_NOT_ALLOWED"},
      {login + "/", "EXTERNAL_URL_NOT_ALLOWED"},
      {login + "/next", "EXTERNAL_URL_NOT_ALLOWED"},
      {login + ".htm", "EXTERNAL_URL_NOT_ALLOWED"},
      {"https://" + kHost, "EXTERNAL_URL_NOT_ALLOWED"},
      {"file:///login", "EXTERNAL_URL_NOT_ALLOWED"},

      {"", "INVALID_EXTERNAL_URL"},
      {" \t\n", "INVALID_EXTERNAL_URL"},
      {"/login", "INVALID_EXTERNAL_URL"},
      {"https://", "INVALID_EXTERNAL_URL"},
      {"https://exa mple/login", "INVALID_EXTERNAL_URL"},
  };
  for (const auto& c : cases) {
    RecordingStarter recording;
    const auto result = pelmora_open_external(c.url, recording.starter());
    if (c.outcome.starts_with("https://")) {
      ASSERT_TRUE(result) << c.url << " -> " << code_text(result.error());
      ASSERT_EQ(recording.starts.size(), 1u) << c.url;
      // Only the last argument is compared here; the full command line is pinned by the next test.
      EXPECT_EQ(recording.starts[0].second.back(), "Start-Process '" + c.outcome + "'") << c.url;
    } else {
      ASSERT_FALSE(result) << c.url;
      EXPECT_EQ(code_text(result.error()), c.outcome) << c.url;
      EXPECT_TRUE(recording.starts.empty()) << c.url;
    }
  }
}

// A quote inside the fragment shows up doubled within the single-quoted Start-Process argument.
TEST(OpenExternal, StartsTheHiddenCommandLine) {
  RecordingStarter recording;
  ASSERT_TRUE(pelmora_open_external("https://" + kHost + "/login.html#a'b", recording.starter()));
  ASSERT_EQ(recording.starts.size(), 1u);
  EXPECT_EQ(recording.starts[0].first, "powershell.exe");
  EXPECT_EQ(recording.starts[0].second,
            (Arguments{"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command",
                       "Start-Process 'https://" + kHost + "/login.html#a''b'"}));
}

// A start that fails with ENOENT maps to external_open_failed, and the start was still attempted
// exactly once.
TEST(OpenExternal, AFailedStartGivesItsCode) {
  RecordingStarter recording;
  recording.result = std::unexpected(ProcessError{std::error_code(ENOENT, std::system_category()), "not found"});
  EXPECT_EQ(pelmora_open_external("https://" + kHost + "/login", recording.starter()),
            std::unexpected(ErrorCode::external_open_failed));
  EXPECT_EQ(recording.starts.size(), 1u);
}

// The ASCII apostrophe and the four single-quote characters U+2018 to U+201B are doubled. A
// truncated multibyte sequence and the other text shown pass through unchanged.
TEST(EscapeSingleQuotes, DoublesEachCharacterThatEndsAQuotedString) {
  const struct {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"", ""},
      {"'", "''"},
      {"''", "''''"},
      {"it's 'x'", "it''s ''x''"},
      {"C:\\Users\\O\u2019Brien\\", "C:\\Users\\O\u2019\u2019Brien\\"},
      {"\u2018a\u201a\u201b", "\u2018\u2018a\u201a\u201a\u201b\u201b"},
      {"\u2019'", "\u2019\u2019''"},
      // Other quotation marks, and neighbours of the four in UTF-8, stay as they are.
      {"\"\u201c\u201d\u2017\u201f`", "\"\u201c\u201d\u2017\u201f`"},
      {"\u0628\u0644\u0645\u0648\u0631\u0627", "\u0628\u0644\u0645\u0648\u0631\u0627"},
      {"\xE2\x80", "\xE2\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_single_quotes(c.text), c.escaped) << c.text;
}

}  // namespace
