/*
 * Checks parse_semantic_version on well-formed texts, with and without pre-release and build
 * parts. It also checks malformed ones: too few or too many core parts, leading zeros, an empty or
 * zero-padded pre-release, non-digits, empty text, and a major number too large to hold.
 */
#include <gtest/gtest.h>

#include "config/semantic_version.hpp"

namespace pelmora::config {
namespace {

TEST(SemanticVersion, ReadsValidTextsAndRefusesMalformedOnes) {
  struct Case {
    const char* text;
    bool valid;
    shell::SemanticVersion expected;
  };
  const Case cases[] = {
      {"1.0.3", true, {1, 0, 3, "", ""}},
      {"10.20.30-rc.1+build.5", true, {10, 20, 30, "rc.1", "build.5"}},
      {"0.0.0", true, {0, 0, 0, "", ""}},
      {"1.0", false, {}},
      {"1.0.3.4", false, {}},
      {"01.0.3", false, {}},
      {"1.0.3-", false, {}},
      {"1.0.3-01", false, {}},
      {"1.0.x", false, {}},
      {"", false, {}},
      {"99999999999999999999.0.0", false, {}},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_semantic_version(c.text);
    EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
    if (parsed && c.valid) {
      EXPECT_EQ(*parsed, c.expected) << c.text;
    }
  }
}

}  // namespace
}  // namespace pelmora::config
