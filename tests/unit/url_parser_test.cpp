/*
 * Runs the URL parser against the URL conformance data and a set of hand-picked inputs. Every
 * base-less row of the parser data must pass, with each success compared through getter strings
 * built the way the URL API reports them. Host rows are parsed inside an https URL, and only their
 * passing count is checked against a floor. Further tests check the record's raw fields, the
 * replacement of ill-formed UTF-8 and the default port table.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "platform/url/url.hpp"
#include "support/url_conformance_data.hpp"

namespace {

using nlohmann::json;
using pelmora::platform::parse_url;
using pelmora::platform::Url;

// Reads one named file of the conformance data as JSON.
json load(const std::string& name) { return pelmora::testing::load_url_conformance_data(name); }

// The URL API getters, read off the parsed record.
struct Getters {
  std::string href, protocol, username, password, host, hostname, port, pathname, search, hash;

  // protocol gets a trailing colon and an absent host becomes empty. search and hash get their
  // prefix only when present and non-empty, so an empty query reads as "", as the getters report
  // it.
  explicit Getters(const Url& url)
      : href(url.href),
        protocol(url.scheme + ":"),
        username(url.username),
        password(url.password),
        hostname(url.host.value_or("")),
        port(url.port ? std::to_string(*url.port) : ""),
        pathname(url.path),
        search(url.query && !url.query->empty() ? "?" + *url.query : ""),
        hash(url.fragment && !url.fragment->empty() ? "#" + *url.fragment : "") {
    // host is set in the body because it is declared before hostname and port, and so cannot be
    // initialised from them in the list; for example hostname a and port 8080 give a:8080.
    host = port.empty() ? hostname : hostname + ":" + port;
  }

  // Collects each getter that differs from the row as name="got" (want "expected"), so an empty
  // result means all ten match; at() throws if the row lacks a field.
  std::string differences(const json& expected) const {
    std::string out;
    const std::pair<const char*, const std::string*> fields[] = {
        {"href", &href},     {"protocol", &protocol}, {"username", &username}, {"password", &password},
        {"host", &host},     {"hostname", &hostname}, {"port", &port},         {"pathname", &pathname},
        {"search", &search}, {"hash", &hash}};
    for (const auto& [name, value] : fields) {
      const std::string wanted = expected.at(name).get<std::string>();
      if (*value != wanted) out += std::string(" ") + name + "=\"" + *value + "\" (want \"" + wanted + "\")";
    }
    return out;
  }
};

struct Tally {
  int passed = 0;
  int total = 0;
};

// Every case without a base must pass: failures fail, successes give the expected getters.
Tally run_parser_cases(const std::string& name) {
  Tally tally;
  for (const json& test : load(name)) {
    // Rows that are not objects are skipped, and so are rows with a present, non-null base, since
    // parse_url is given no base.
    if (!test.is_object() || (test.contains("base") && !test["base"].is_null())) continue;
    ++tally.total;
    const std::string input = test["input"].get<std::string>();
    const auto url = parse_url(input);
    // A row marked as failure passes only when parsing fails; value() treats a missing failure key
    // as false.
    if (test.value("failure", false)) {
      if (url) {
        ADD_FAILURE() << name << ": input \"" << input << "\" should fail, gave \"" << url->href << "\"";
      } else {
        ++tally.passed;
      }
      continue;
    }
    if (!url) {
      ADD_FAILURE() << name << ": input \"" << input << "\" failed (" << url.error().description << "), want \""
                    << test["href"].get<std::string>() << "\"";
      continue;
    }
    const std::string differences = Getters(*url).differences(test);
    if (differences.empty()) {
      ++tally.passed;
    } else {
      ADD_FAILURE() << name << ": input \"" << input << "\":" << differences;
    }
  }
  std::cout << name << ": " << tally.passed << "/" << tally.total << " cases without a base pass\n";
  return tally;
}

TEST(UrlParser, PassesEveryBaseLessCaseOfTheConformanceData) {
  for (const char* name : {"urltestdata.json", "urltestdata-javascript-only.json"}) {
    const Tally tally = run_parser_cases(name);
    EXPECT_GT(tally.total, 0) << name;
    EXPECT_EQ(tally.passed, tally.total) << name;
  }
}

// Host cases as the conformance suite runs them: through "https://<input>/x". Failing rows are
// printed; the count may only rise.
int count_host_cases(const std::string& name) {
  int passed = 0;
  int total = 0;
  for (const json& test : load(name)) {
    if (!test.is_object() || test["input"].get<std::string>().empty()) continue;
    ++total;
    const std::string input = test["input"].get<std::string>();
    const auto url = parse_url("https://" + input + "/x");
    bool ok;
    // A null output means the host must be rejected. Otherwise the serialised host, the path and
    // the whole href must all match.
    if (test["output"].is_null()) {
      ok = !url.has_value();
    } else {
      const std::string output = test["output"].get<std::string>();
      ok = url && url->host == output && url->path == "/x" && url->href == "https://" + output + "/x";
    }
    if (ok) {
      ++passed;
    } else {
      std::cout << name << ": input \"" << input << "\" gave " << (url ? "\"" + url->href + "\"" : "a failure")
                << ", want " << test["output"].dump() << "\n";
    }
  }
  std::cout << name << ": " << passed << "/" << total << " pass\n";
  return passed;
}

TEST(UrlParser, DomainToAsciiPassesTheToAsciiData) { EXPECT_GE(count_host_cases("toascii.json"), 87); }

// The rest differ by libidn2's older Unicode tables.
TEST(UrlParser, DomainToAsciiPassesTheIdnaTestData) { EXPECT_GE(count_host_cases("IdnaTestV2.json"), 2667); }

// One expected record per input, in which nullopt marks a field that must be absent; the getters
// would show such a field as empty.
struct FieldCase {
  const char* input;
  const char* href;
  const char* scheme;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  const char* path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  bool opaque;
};

// The record's own fields, where the getters cannot tell (absent versus empty, opaque paths).
TEST(UrlParser, FillsTheRecordFields) {
  // The first row strips the surrounding whitespace and lowercases the scheme and host. It drops
  // the default port 443, removes the . and %2e%2E segments, and keeps a bare ? and # as an empty
  // query and fragment.
  const FieldCase cases[] = {
      {" \tHTTPS://Pelmora.Example:443/a/./b/%2e%2E/login?#\n", "https://pelmora.example/a/login?#", "https",
       "pelmora.example", std::nullopt, "/a/login", "", "", false},
      {"https://pelmora.example:8443", "https://pelmora.example:8443/", "https", "pelmora.example", 8443, "/",
       std::nullopt, std::nullopt, false},
      {"mailto:Someone@Example.com?subject=x", "mailto:Someone@Example.com?subject=x", "mailto", std::nullopt,
       std::nullopt, "Someone@Example.com", "subject=x", std::nullopt, true},
      {"file:///C|/dir/../x", "file:///C:/x", "file", "", std::nullopt, "/C:/x", std::nullopt, std::nullopt, false},
      {"web+demo:/.//p", "web+demo:/.//p", "web+demo", std::nullopt, std::nullopt, "//p", std::nullopt, std::nullopt,
       false},
      {"http://[::ffff:192.0.2.1]:80/", "http://[::ffff:c000:201]/", "http", "[::ffff:c000:201]", std::nullopt, "/",
       std::nullopt, std::nullopt, false},
      {"http://0x7f.1/", "http://127.0.0.1/", "http", "127.0.0.1", std::nullopt, "/", std::nullopt, std::nullopt,
       false},
  };
  for (const FieldCase& row : cases) {
    SCOPED_TRACE(row.input);
    const auto url = parse_url(row.input);
    ASSERT_TRUE(url.has_value()) << url.error().description;
    EXPECT_EQ(url->href, row.href);
    EXPECT_EQ(url->scheme, row.scheme);
    EXPECT_EQ(url->host, row.host);
    EXPECT_EQ(url->port, row.port);
    EXPECT_EQ(url->path, row.path);
    EXPECT_EQ(url->query, row.query);
    EXPECT_EQ(url->fragment, row.fragment);
    EXPECT_EQ(url->has_opaque_path, row.opaque);
  }
}

// Bytes that are not UTF-8 arrive as U+FFFD, as a browser would decode them.
TEST(UrlParser, ReadsIllFormedUtf8AsReplacementCharacters) {
  // Each ill-formed part becomes one U+FFFD, which is percent-encoded as three bytes in the path,
  // query and fragment; the same kind of byte in a host makes parsing fail.
  const auto url = parse_url("https://x/\xC3(\xF0\x9F\x98?\xFF#\xED\xA0\x80");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href, "https://x/%EF%BF%BD(%EF%BF%BD?%EF%BF%BD#%EF%BF%BD%EF%BF%BD%EF%BF%BD");
  EXPECT_FALSE(parse_url("https://\xFF/").has_value());
}

TEST(UrlParser, GivesDefaultPortsOfSpecialSchemesOnly) {
  EXPECT_EQ(pelmora::platform::default_port("https"), 443);
  EXPECT_EQ(pelmora::platform::default_port("http"), 80);
  EXPECT_EQ(pelmora::platform::default_port("wss"), 443);
  EXPECT_EQ(pelmora::platform::default_port("ftp"), 21);
  EXPECT_EQ(pelmora::platform::default_port("file"), std::nullopt);
  // The lookup is case-sensitive, so uppercase HTTPS gets no default port, and file has none.
  EXPECT_EQ(pelmora::platform::default_port("HTTPS"), std::nullopt);
}

}  // namespace
