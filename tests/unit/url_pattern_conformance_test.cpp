// Runs the public URL Pattern conformance data (tests/data/url) through the URL pattern compiler
// and matcher, as far as they take its inputs.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/url/url.hpp"
#include "platform/url/url_pattern.hpp"
#include "support/url_conformance_data.hpp"

namespace pelmora::platform {
namespace {

using nlohmann::json;

// Maps the conformance data's field names to components, in the order the checks walk them; the
// array must hold exactly kUrlComponentCount pairs.
constexpr std::array<std::pair<const char*, UrlComponent>, kUrlComponentCount> kComponents = {{
    {"protocol", UrlComponent::protocol},
    {"username", UrlComponent::username},
    {"password", UrlComponent::password},
    {"hostname", UrlComponent::hostname},
    {"port", UrlComponent::port},
    {"pathname", UrlComponent::pathname},
    {"search", UrlComponent::search},
    {"hash", UrlComponent::hash},
}};

// Copies each component present in the object, and baseURL, into a pattern init, and leaves absent
// keys unset; a value that is not a string makes get throw.
UrlPatternInit init_from(const json& object) {
  UrlPatternInit init;
  for (const auto& [name, component] : kComponents) {
    if (object.contains(name)) init[component] = object[name].get<std::string>();
  }
  if (object.contains("baseURL")) init.base_url = object["baseURL"].get<std::string>();
  return init;
}

// supported is false for cases this runner cannot take, and why explains a skip or a failure.
struct Outcome {
  bool supported = true;
  bool passed = false;
  std::string why;
};

Outcome unsupported(std::string why) { return {false, false, std::move(why)}; }
Outcome failed(std::string why) { return {true, false, std::move(why)}; }

// The URL getter values that a base URL lends to a pattern component left out of the expectation.
std::optional<std::string> base_value(const platform::Url& base, UrlComponent component) {
  switch (component) {
    case UrlComponent::protocol: return base.scheme;
    case UrlComponent::hostname: return base.host.value_or("");
    case UrlComponent::port: return base.port ? std::to_string(*base.port) : std::string();
    case UrlComponent::pathname: return base.path;
    case UrlComponent::search: return base.query.value_or("");
    case UrlComponent::hash: return base.fragment.value_or("");
    default: return std::nullopt;
  }
}

// Derives each component's expected pattern string in this order: the expectation's own value,
// empty if listed as exactly empty, the value given in the pattern object, the wildcard once an
// earlier component was given, the base URL's value, and finally the wildcard. The first mismatch
// ends the check.
Outcome check_pattern_strings(const json& entry, const UrlPattern& pattern) {
  const json& expected = entry["expected_obj"];
  // first is the first pattern argument, or an empty object when there are no arguments.
  const json& first = entry["pattern"].empty() ? json::object() : entry["pattern"][0];
  std::optional<platform::Url> base;
  // The base comes from the object's baseURL or from a string second argument, and a base that
  // fails to parse lends nothing.
  if (first.is_object() && first.contains("baseURL")) {
    if (auto parsed = platform::parse_url(first["baseURL"].get<std::string>())) base = *parsed;
  } else if (entry["pattern"].size() > 1 && entry["pattern"][1].is_string()) {
    if (auto parsed = platform::parse_url(entry["pattern"][1].get<std::string>())) base = *parsed;
  }
  const auto empty_listed = [&](const char* name) {
    if (!entry.contains("exactly_empty_components")) return false;
    for (const json& listed : entry["exactly_empty_components"]) {
      if (listed == name) return true;
    }
    return false;
  };
  bool earlier_given = false;
  for (const auto& [name, component] : kComponents) {
    std::string want;
    if (expected.contains(name)) {
      want = expected[name].get<std::string>();
    } else if (empty_listed(name)) {
      want = "";
    } else if (first.is_object() && first.contains(name)) {
      want = first[name].get<std::string>();
    } else if (first.is_object() && earlier_given) {
      want = "*";
    } else if (auto lent = base ? base_value(*base, component) : std::nullopt) {
      want = *lent;
    } else {
      want = "*";
    }
    // Only components other than username and password count as earlier given. With hostname
    // given, for example, port, pathname, search and hash all become the wildcard even when a base
    // exists.
    if (first.is_object() && first.contains(name) && component != UrlComponent::username &&
        component != UrlComponent::password) {
      earlier_given = true;
    }
    if (pattern[component].pattern_string() != want) {
      return failed(std::string(name) + " pattern is \"" + pattern[component].pattern_string() + "\", expected \"" +
                    want + "\"");
    }
  }
  return {true, true, {}};
}

Outcome check_match(const json& entry, const UrlPattern& pattern) {
  const json inputs = entry.contains("inputs") ? entry["inputs"] : json::array();
  // More than one input means matching against a base URL, which this runner does not do.
  if (inputs.size() > 1) return unsupported("matching against a base URL");
  const json& expected = entry["expected_match"];
  if (expected.is_string()) return unsupported("a match that must throw");

  std::optional<UrlPatternResult> result;
  // No inputs match against an empty init and an object input becomes an init. A string input is
  // parsed as a URL, and a parse failure leaves no result.
  if (inputs.empty() || inputs[0].is_object()) {
    result = pattern.exec(inputs.empty() ? UrlPatternInit{} : init_from(inputs[0]));
  } else if (auto url = platform::parse_url(inputs[0].get<std::string>())) {
    result = pattern.exec(*url);
  }
  // A null expectation passes only when nothing matched.
  if (expected.is_null()) return result ? failed("matched, expected no match") : Outcome{true, true, {}};
  if (!result) return failed("no match");
  const auto empty_listed = [&](const char* name) {
    if (!entry.contains("exactly_empty_components")) return false;
    for (const json& listed : entry["exactly_empty_components"]) {
      if (listed == name) return true;
    }
    return false;
  };
  for (const auto& [name, component] : kComponents) {
    // A component missing from the expectation must have empty input and a single group "0" of "",
    // or no groups at all when it is listed as exactly empty.
    json want = expected.contains(name)
                    ? expected[name]
                    : json{{"input", ""}, {"groups", empty_listed(name) ? json::object() : json{{"0", ""}}}};
    const UrlPatternComponentResult& got = (*result)[component];
    if (got.input != want["input"].get<std::string>()) {
      return failed(std::string(name) + " input \"" + got.input + "\", expected " + want["input"].dump());
    }
    json groups = json::object();
    // Groups are rebuilt as a JSON object with unmatched groups as null, so they compare directly
    // with the data.
    for (const auto& [group, value] : got.groups) groups[group] = value ? json(*value) : json();
    if (groups != want["groups"]) {
      return failed(std::string(name) + " groups " + groups.dump() + ", expected " + want["groups"].dump());
    }
  }
  return {true, true, {}};
}

Outcome run_case(const json& entry) {
  const json& arguments = entry["pattern"];
  // Starts as an error, so a branch that builds nothing leaves the case failing as "not built".
  std::expected<UrlPattern, std::string> pattern = std::unexpected(std::string("not built"));
  UrlPatternOptions options;
  const json& last = arguments.empty() ? json() : arguments.back();
  // ignoreCase is read from the last argument when that argument is an object carrying it.
  if (last.is_object() && last.contains("ignoreCase")) options.ignore_case = last["ignoreCase"].get<bool>();
  if (arguments.empty()) {
    pattern = UrlPattern::from_init({}, options);
  } else if (arguments[0].is_string()) {
    std::optional<std::string> base;
    if (arguments.size() > 1 && arguments[1].is_string()) base = arguments[1].get<std::string>();
    // A string followed by an object and further arguments is skipped as out of the constructor's
    // order.
    if (arguments.size() > 2 && arguments[1].is_object())
      return unsupported("arguments out of the constructor's order");
    pattern = UrlPattern::from_string(arguments[0].get<std::string>(), base, options);
  } else {
    if (arguments.size() > 1 && arguments[1].is_string()) return unsupported("a base URL beside a component object");
    pattern = UrlPattern::from_init(init_from(arguments[0]), options);
  }
  // An expected_obj of "error" passes only when building fails.
  if (entry["expected_obj"] == "error") {
    return pattern ? failed("built, expected an error") : Outcome{true, true, {}};
  }
  if (!pattern) return failed("not built: " + pattern.error());
  // Pattern strings are checked before matching, and a mismatch there ends the case.
  if (entry.contains("expected_obj")) {
    if (Outcome outcome = check_pattern_strings(entry, *pattern); !outcome.passed) return outcome;
  }
  if (!entry.contains("expected_match")) return {true, true, {}};
  return check_match(entry, *pattern);
}

struct Tally {
  int supported = 0;
  int passed = 0;
  int skipped = 0;
  std::vector<std::string> failures;
};

TEST(UrlPatternConformance, CasesThatThisLayerSupportsPass) {
  const json data = testing::load_url_conformance_data("urlpatterntestdata.json");
  ASSERT_TRUE(data.is_array()) << "conformance data missing";

  std::map<std::string, Tally> tallies;  // by the form of the pattern
  for (const json& entry : data) {
    if (!entry.is_object()) continue;
    // Entries whose first argument is a string are tallied as constructor string, and all others,
    // including entries with no arguments, as component object.
    const bool from_string = !entry["pattern"].empty() && entry["pattern"][0].is_string();
    Tally& tally = tallies[from_string ? "constructor string" : "component object"];
    const Outcome outcome = run_case(entry);
    if (!outcome.supported) {
      ++tally.skipped;
      continue;
    }
    ++tally.supported;
    if (outcome.passed) {
      ++tally.passed;
    } else {
      tally.failures.push_back(entry["pattern"].dump() + " " +
                               (entry.contains("inputs") ? entry["inputs"].dump() : "") + ": " + outcome.why);
    }
  }
  for (const auto& [form, tally] : tallies) {
    std::cout << form << ": " << tally.passed << " of " << tally.supported << " pass, " << tally.skipped
              << " not supported\n";
    // Every supported failure is reported after the counts, so a single run lists them all.
    for (const std::string& failure : tally.failures) ADD_FAILURE() << form << ": " << failure;
  }
  // The cases left out need a relative URL resolved against a base, or JavaScript argument handling.
  EXPECT_GE(tallies["constructor string"].supported, 64);
  EXPECT_GE(tallies["component object"].supported, 295);
}

}  // namespace
}  // namespace pelmora::platform
