/*
 * Checks whether a call from a page may run a command. A command key, window label, web-view label
 * and page origin are resolved against the grants in a CommandAuthority. The authority is built
 * once and shared, and the admitting helper turns each answer into positions in the key's grant
 * list, so a case can name the grant that let it through. The tests cover which URL forms count as
 * the allowed host, exact window matching, denials checked before grants, the refusal text, calls
 * that skip checking, and how grant URL patterns compile and match.
 */
#include "shell/admission.hpp"

#include <gtest/gtest.h>

#include "config/build_hosts.hpp"
#include "config/command_grants.hpp"
#include "platform/url/url.hpp"
#include "shell/acl/command_authority.hpp"

namespace pelmora::shell {
namespace {

// Built on first use and then shared by every test. A test that needs a changed authority copies
// it, so later tests still see the compiled-in grants.
const CommandAuthority& authority() {
  static const CommandAuthority built = [] {
    auto made = config::build_command_authority();
    EXPECT_TRUE(made) << made.error();
    return std::move(*made);
  }();
  return built;
}

const std::string kHost = config::kAllowedWebHost;

std::string upper(std::string text) {
  // Only ASCII a to z move down by 32 to their capitals; every other byte, including those of
  // multibyte characters, is left as it is.
  for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return text;
}

// The positions in the key's list of the grants that admitted a call, or none when it was refused.
std::optional<std::vector<std::size_t>> admitting(const CommandAuthority& from, std::string_view key,
                                                  std::string_view window, const PageOrigin& origin,
                                                  std::string_view webview = "main") {
  const auto admitted = resolve_command_access(from, key, window, webview, origin);
  if (!admitted) return std::nullopt;
  // Only reached after admission, so the key is expected to be in granted_commands.
  const auto& list = from.granted_commands.find(key)->second;
  std::vector<std::size_t> positions;
  // The admitted grants are elements of this vector, so subtracting its data pointer gives each
  // grant's index: a grant stored at list.data() + 2 yields 2.
  for (const CommandGrant& grant : *admitted) positions.push_back(static_cast<std::size_t>(&grant - list.data()));
  return positions;
}

TEST(Admission, Matrix) {
  using Positions = std::optional<std::vector<std::size_t>>;
  const Positions refused;
  // Position 1 is the grant for pages of the allowed web host. Position 0, and for shell commands
  // also position 2, are grants for local pages, as the cases below show.
  const Positions by_remote = std::vector<std::size_t>{1};
  struct Case {
    std::string what;
    std::string key;
    std::string window;
    PageOrigin origin;
    Positions expected;
  };
  const std::string page = "https://" + kHost + "/community-games";
  // The admitted rows show that path, query, fragment, host case, a written-out port 443 and user
  // information leave the answer unchanged. The refused rows show that the scheme, port, whole
  // host name, a parseable URL, the exact window label and the exact key must all match.
  const Case cases[] = {
      {"local page, program command", "pelmora_app_version", "main", PageOrigin::local(), std::vector<std::size_t>{0}},
      {"local page, shell command: both local grants", "plugin:window|title", "main", PageOrigin::local(),
       std::vector<std::size_t>{0, 2}},
      {"front end page", "pelmora_install_windows_update", "main", PageOrigin::remote(page), by_remote},
      {"any path, query and fragment", "pelmora_open_external", "main",
       PageOrigin::remote("https://" + kHost + "/a/b/../c?x=1&y#frag"), by_remote},
      {"host in capitals", "plugin:tray|new", "main", PageOrigin::remote("https://" + upper(kHost) + "/"), by_remote},
      {"default port written out", "pelmora_app_version", "main", PageOrigin::remote("https://" + kHost + ":443/x"),
       by_remote},
      {"user information", "pelmora_app_version", "main", PageOrigin::remote("https://u:p@" + kHost + "/"), by_remote},
      {"devtools toggle from the front end", "plugin:webview|internal_toggle_devtools", "main",
       PageOrigin::remote(page), by_remote},
      {"another port", "pelmora_app_version", "main", PageOrigin::remote("https://" + kHost + ":8443/"), refused},
      {"plain http", "pelmora_app_version", "main", PageOrigin::remote("http://" + kHost + "/"), refused},
      {"another host", "pelmora_app_version", "main", PageOrigin::remote("https://other.example/"), refused},
      {"a further label in front", "pelmora_app_version", "main", PageOrigin::remote("https://sub." + kHost + "/"),
       refused},
      {"the host as a label of another", "pelmora_app_version", "main",
       PageOrigin::remote("https://" + kHost + ".evil.example/"), refused},
      {"a page URL that does not parse", "pelmora_app_version", "main", PageOrigin::remote("not a url"), refused},
      {"window label in capitals", "pelmora_app_version", "Main", PageOrigin::local(), refused},
      {"window label with a suffix", "plugin:window|title", "main2", PageOrigin::remote(page), refused},
      {"misspelt program command", "pelmora_app_versio", "main", PageOrigin::local(), refused},
      {"notification command, local", "plugin:notification|notify", "main", PageOrigin::local(), refused},
      {"notification command, remote", "plugin:notification|notify", "main", PageOrigin::remote(page), refused},
      {"shell command outside the default set", "plugin:window|close", "main", PageOrigin::local(), refused},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(admitting(authority(), c.key, c.window, c.origin), c.expected) << c.what;
  }
}

TEST(Admission, EveryGrantedKeyIsAdmittedFromBothOriginsInTheMainWindowOnly) {
  const PageOrigin remote = PageOrigin::remote("https://" + kHost + "/community-games?tab=1");
  for (const auto& [key, grants] : authority().granted_commands) {
    const auto local = admitting(authority(), key, "main", PageOrigin::local());
    ASSERT_TRUE(local) << key;
    // Shell commands are admitted locally by two grants, so only the first position is checked
    // here.
    EXPECT_EQ(local->front(), 0u) << key;
    EXPECT_EQ(admitting(authority(), key, "main", remote), (std::vector<std::size_t>{1})) << key;
    // Web-view labels are not covered by any grant; the window label decides.
    EXPECT_FALSE(admitting(authority(), key, "other", remote, "main")) << key;
  }
}

// Parsed page URLs are reused between calls; answers must not depend on which pages called before.
TEST(Admission, AnswersStayTheSameWhilePagesTakeTurns) {
  // Admitted and refused pages alternate and the list is walked three times, so an answer kept
  // from one page would appear as a wrong answer for the next.
  const std::pair<std::string, bool> pages[] = {
      {"https://" + kHost + "/a", true}, {"https://other.example/a", false}, {"https://" + kHost + "/b", true},
      {"http://" + kHost + "/a", false}, {"https://" + kHost + "/c", true},  {"https://" + kHost + ":8443/a", false},
  };
  for (int round = 0; round < 3; ++round) {
    for (const auto& [url, admitted] : pages) {
      EXPECT_EQ(admitting(authority(), "pelmora_app_version", "main", PageOrigin::remote(url)).has_value(), admitted)
          << url << " in round " << round;
    }
  }
}

TEST(Admission, RefusalCarriesTheShellTextAndLocalCallsAreAlwaysTested) {
  const auto refused = admit_command_call(authority(), "plugin:window|close", "main", "main", PageOrigin::local());
  ASSERT_FALSE(refused);
  // The refusal reads "Command <key> not allowed by ACL" whether it comes from a failed admission
  // or is built directly.
  EXPECT_EQ(refused.error(), "Command plugin:window|close not allowed by ACL");
  EXPECT_EQ(acl_rejection_text("pelmora_app_versio"), "Command pelmora_app_versio not allowed by ACL");

  EXPECT_TRUE(command_call_is_tested(authority(), "pelmora_app_version", PageOrigin::local()));
  CommandAuthority unchecked = authority();
  // Once app_commands_checked is cleared, a local call to a key without the plugin: prefix is no
  // longer tested, even if the key is unknown. Remote calls and plugin: keys are still tested.
  unchecked.app_commands_checked = false;
  EXPECT_FALSE(command_call_is_tested(unchecked, "pelmora_app_versio", PageOrigin::local()));
  EXPECT_TRUE(command_call_is_tested(unchecked, "pelmora_app_versio", PageOrigin::remote("https://x/")));
  EXPECT_TRUE(command_call_is_tested(unchecked, "plugin:window|close", PageOrigin::local()));
  // An untested call is let through with an empty list of admitting grants rather than being
  // refused.
  const auto untested = admit_command_call(unchecked, "pelmora_app_versio", "main", "main", PageOrigin::local());
  ASSERT_TRUE(untested);
  EXPECT_TRUE(untested->empty());
}

TEST(Admission, DeniedGrantsAreConsultedFirst) {
  // The deny entry is added to a copy, so the shared authority keeps its grants.
  CommandAuthority denying = authority();
  CommandGrant deny;
  deny.window_patterns.push_back(*compile_glob_pattern("main"));
  deny.origin = LocalOrigin{};
  denying.denied_grants["pelmora_app_version"].push_back(std::move(deny));
  // The deny entry matches window main from local pages only.
  EXPECT_FALSE(admitting(denying, "pelmora_app_version", "main", PageOrigin::local()));
  // A denial covers only its own origin.
  EXPECT_TRUE(admitting(denying, "pelmora_app_version", "main", PageOrigin::remote("https://" + kHost + "/")));
}

TEST(Admission, ShellClassifiesEachCallByItsPageAndAnswersRefusals) {
  InvokeMessage message{"main", "main", "https://" + kHost + "/community-games", "pelmora_app_version", "{}"};
  // An admitted call gives no value and a refused one gives the refusal text. The page URL in the
  // message decides the origin through classify_page.
  EXPECT_EQ(check_admission(authority(), message), std::nullopt);
  message.page_url = "https://elsewhere.example/community-games";
  EXPECT_EQ(check_admission(authority(), message), "Command pelmora_app_version not allowed by ACL");
  message.page_url = "pelmora://localhost/index.html";
  EXPECT_TRUE(classify_page(message.page_url).is_local());
  EXPECT_EQ(check_admission(authority(), message), std::nullopt);
}

TEST(Admission, UrlPatternsOfGrantsWidenAnAbsentOrEmptyQueryFragmentAndPath) {
  struct Case {
    const char* pattern;
    const char* url;
    bool matches;
  };
  // A pattern with no path matches any path, and so does a bare "/". A trailing "?" or "#" with
  // nothing after it widens the query or fragment. Text that is written out must match, and a path
  // wildcard does not widen the port.
  const Case cases[] = {
      {"https://h.example", "https://h.example/any/path?q#f", true},
      {"https://h.example/", "https://h.example/any", true},
      {"https://h.example/?", "https://h.example/?q=1", true},
      {"https://h.example/p#", "https://h.example/p?q#frag", true},
      {"https://h.example/p", "https://h.example/other", false},
      {"https://h.example/p?only", "https://h.example/p?other", false},
      {"https://h.example/*", "https://h.example:8443/", false},
      {"https://*.h.example/*", "https://a.h.example/x", true},
  };
  for (const Case& c : cases) {
    const auto pattern = compile_url_pattern(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error();
    const auto url = platform::parse_url(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(pattern->test(*url), c.matches) << c.pattern << " on " << c.url;
  }
  // Patterns must be absolute URLs, and a named part may appear only once.
  EXPECT_FALSE(compile_url_pattern("/relative/*"));
  EXPECT_FALSE(compile_url_pattern("https://h.example/:a/:a"));
}

}  // namespace
}  // namespace pelmora::shell
