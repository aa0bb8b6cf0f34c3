/*
 * Tests compile_glob_pattern on window labels. A compiled pattern must match the whole label,
 * case-sensitively, with * for any run, ? for one code point, bracket classes with ranges and ! or
 * ^ negation, a leading ] taken as a literal member, and backslash escapes. Malformed patterns
 * such as an unclosed class, a trailing backslash or a reversed range must fail to compile.
 */
#include "shell/acl/glob_pattern.hpp"

#include <gtest/gtest.h>

namespace pelmora::shell {
namespace {

TEST(GlobPattern, MatchesWholeLabels) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "mai", false},
      {"main", "", false},
      {"", "", true},
      {"*", "", true},
      {"*", "anything", true},
      {"m*n", "main", true},
      {"m*n", "mains", false},
      {"*a*b", "xaxxb", true},
      {"*a*b", "xaxxbc", false},
      {"ma?n", "main", true},
      {"ma?n", "man", false},
      {"?", "\xC3\xA9", true},  // one code point
      {"[mn]ain", "nain", true},
      {"[!m]ain", "main", false},
      {"[^m]ain", "rain", true},
      {"[a-c]*", "b-side", true},
      {"[a-c]*", "d-side", false},
      {"[]]", "]", true},
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"win-[0-9]", "win-7", true},
  };
  for (const Case& c : cases) {
    const auto glob = compile_glob_pattern(c.pattern);
    // ASSERT because glob is dereferenced on the next line; the error text shows why a pattern was
    // rejected.
    ASSERT_TRUE(glob) << c.pattern << ": " << glob.error();
    EXPECT_EQ(glob->matches(c.label), c.matches) << c.pattern << " on \"" << c.label << "\"";
  }
}

TEST(GlobPattern, MalformedPatternsAreRefused) {
  for (const char* pattern : {"[abc", "main\\", "[z-a]", "[!"}) {
    EXPECT_FALSE(compile_glob_pattern(pattern)) << pattern;
  }
}

}  // namespace
}  // namespace pelmora::shell
