#include "platform/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pelmora::platform {
namespace {

using namespace std::string_literals;

TEST(Utf8, IllFormedPartsBecomeOneReplacementEachOverTheirMaximalSubpart) {
  struct Case {
    std::string bytes;
    std::u32string code_points;
  };
  const Case cases[] = {
      {"a\0b"s, U"a\0b"s},
      {"\xD8\xA8\xF0\x9F\x8E\xB2", U"\u0628\U0001F3B2"},
      {"\xE2\x82x", U"\uFFFDx"},                          // a cut-short sequence is one part
      {"\x80\xBF", U"\uFFFD\uFFFD"},                      // lone continuation bytes are one each
      {"\xC0\xAF", U"\uFFFD\uFFFD"},                      // overlong lead
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},            // a surrogate's second byte is out of range
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"\xF0\x9F\x8E", U"\uFFFD"},                        // cut short at the end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8::code_points(c.bytes), c.code_points) << ::testing::PrintToString(c.bytes);
    const bool well_formed = c.code_points.find(U'\uFFFD') == std::u32string::npos;
    EXPECT_EQ(utf8::is_valid(c.bytes), well_formed) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(utf8::make_valid(c.bytes), utf8::encode(c.code_points)) << ::testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace pelmora::platform
