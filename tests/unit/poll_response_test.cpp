/*
 * Tests parse_poll_response, which reads a poll reply into notifications that each have a title
 * and a body. An accepted reply is either an object with one notifications array or an outer array
 * holding exactly one array; each notification is either an object with title and body or an array
 * of two strings. Unknown keys are skipped but must still follow the JSON grammar and be valid
 * UTF-8, including at a million levels of nesting. A failure carries a description naming the
 * problem, the expected shape and the line and column. Helpers build large or deeply nested
 * inputs, and expect_outcome checks the count and the first notification.
 */
#include "services/poll_response.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pelmora::services {
namespace {

// Count value meaning the reply must be refused.
constexpr int kRejected = -1;

// One reply and its expected result; title and body are compared only for the first notification,
// and only when count is positive.
struct ReplyCase {
  std::string input;
  int count;  // notifications read, or kRejected
  std::string first_title = {};
  std::string first_body = {};
};

// Wraps inner in depth copies of open and close; for example, depth 2 with [ and ] around an empty
// inner gives [[]]. The reserve call sizes the buffer exactly before appending.
std::string nested(std::size_t depth, std::string_view open, std::string_view inner, std::string_view close) {
  std::string text;
  text.reserve(depth * (open.size() + close.size()) + inner.size());
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// Writes count notifications titled t0, t1, …; with last_without_body the final one lacks its
// body, so a single bad entry after many good ones must still fail the whole reply.
std::string many_notifications(int count, bool last_without_body) {
  std::string text = R"({"notifications":[)";
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    const bool cut = last_without_body && i == count - 1;
    text += R"({"title":"t)" + std::to_string(i) + (cut ? R"("})" : R"(","body":"b"})");
  }
  return text + "]}";
}

void expect_outcome(const ReplyCase& c) {
  // The trace is cut to 300 bytes because some inputs run to millions of characters.
  SCOPED_TRACE(c.input.size() > 300 ? c.input.substr(0, 300) + "..." : c.input);
  const auto result = parse_poll_response(c.input);
  if (c.count == kRejected) {
    EXPECT_FALSE(result.has_value());
    return;
  }
  // ASSERT so a failed parse prints its description and no fields are read from it.
  ASSERT_TRUE(result.has_value()) << result.error().description;
  ASSERT_EQ(result->notifications.size(), static_cast<std::size_t>(c.count));
  if (c.count > 0) {
    EXPECT_EQ(result->notifications[0].title, c.first_title);
    EXPECT_EQ(result->notifications[0].body, c.first_body);
  }
}

TEST(PollResponseTest, ReadsTheAcceptedShapesAndRejectsTheRest) {
  // One object-form notification, reused to build the larger inputs.
  const std::string one = R"({"title":"a","body":"b"})";
  const std::vector<ReplyCase> cases = {
      // The outer value.
      {"", kRejected},
      {" \t\r\n", kRejected},
      {R"({"notifications":[]})", 0},
      {R"({"notifications":[)" + one + "]}", 1, "a", "b"},
      {" \n{ \"notifications\" : [ { \"title\" : \"a\" , \"body\" : \"b\" } ] }\r\n\t ", 1, "a", "b"},
      {R"({"n":1.5e3,"notifications":[)" + one + R"(],"deep":)" + nested(1000, "{\"k\":", "null", "}") + "}", 1, "a",
       "b"},
      {"{}", kRejected},
      {R"({"Notifications":[]})", kRejected},
      {R"({"notifications":null})", kRejected},
      {R"({"notifications":{}})", kRejected},
      {R"({"notifications":"x"})", kRejected},
      {R"({"notifications":[],"notifications":[]})", kRejected},
      {R"({"notif\u0069cations":[)" + one + "]}", 1, "a", "b"},
      {"[[" + one + "]]", 1, "a", "b"},
      {"[[]]", 0},
      {"[]", kRejected},
      {"[[],[]]", kRejected},
      {"[{}]", kRejected},
      {"[null]", kRejected},
      {R"("notifications")", kRejected},
      {"1", kRejected},
      {"true", kRejected},
      {"null", kRejected},
      {"\xEF\xBB\xBF{\"notifications\":[]}", kRejected},
      {"\f{\"notifications\":[]}", kRejected},
      // One notification.
      {R"({"notifications":[["a","b"]]})", 1, "a", "b"},
      {R"({"notifications":[[ "a" , "b" ]]})", 1, "a", "b"},
      {R"({"notifications":[[]]})", kRejected},
      {R"({"notifications":[["a"]]})", kRejected},
      {R"({"notifications":[["a","b","c"]]})", kRejected},
      {R"({"notifications":[["a",1]]})", kRejected},
      {R"({"notifications":[{"body":"b","title":"a"}]})", 1, "a", "b"},
      {R"({"notifications":[{"id":7,"title":"a","seen":[true,{}],"body":"b"}]})", 1, "a", "b"},
      {R"({"notifications":[{"Title":"a","body":"b"}]})", kRejected},
      {R"({"notifications":[{"\u0074itle":"a","bo\u0064y":"b"}]})", 1, "a", "b"},
      {R"({"notifications":[{"title":"","body":""}]})", 1, "", ""},
      {R"({"notifications":[{"title":"a"}]})", kRejected},
      {R"({"notifications":[{"body":"b"}]})", kRejected},
      {R"({"notifications":[{"title":"a","body":"b","title":"a"}]})", kRejected},
      {R"({"notifications":[{"title":"a","body":"b","body":"b"}]})", kRejected},
      {R"({"notifications":[{"title":null,"body":"b"}]})", kRejected},
      {R"({"notifications":[{"title":1,"body":"b"}]})", kRejected},
      {R"({"notifications":[{"title":["a"],"body":"b"}]})", kRejected},
      {R"({"notifications":["a"]})", kRejected},
      {R"({"notifications":[null]})", kRejected},
      {many_notifications(25, false), 25, "t0", "b"},
      {many_notifications(25, true), kRejected},
      // After the outer value.
      {R"({"notifications":[]}x)", kRejected},
      {R"({"notifications":[]}{})", kRejected},
      {R"({"notifications":[]}})", kRejected},
      {"[[]]]", kRejected},
      // Separators.
      {R"({"notifications":[],})", kRejected},
      {R"({"notifications":[)" + one + ",]}", kRejected},
      {R"({"notifications":[{"title":"a","body":"b",}]})", kRejected},
      {R"({"notifications":[["a","b",]]})", kRejected},
      {R"({"x":[1,],"notifications":[]})", kRejected},
      {R"({"x":{"a":1,},"notifications":[]})", kRejected},
      {R"({"x":[1 2],"notifications":[]})", kRejected},
      {R"({"x":{"a" 1},"notifications":[]})", kRejected},
      {R"({"x":{"a":1 "b":2},"notifications":[]})", kRejected},
      {R"({"x":{"a":1],"notifications":[]})", kRejected},
      {R"({"x":[{"a":1]},"notifications":[]})", kRejected},
      {R"({notifications:[]})", kRejected},
      {R"({"x":{1:2},"notifications":[]})", kRejected},
      {R"({"notifications" []})", kRejected},
      {R"({"notifications":[],,"x":1})", kRejected},
      {R"({"notifications":[)" + one + one + "]}", kRejected},
      // Cut short.
      {R"({"notifications":[)", kRejected},
      {R"({"notifications":[{"title":"a)", kRejected},
      {R"({"notifications":[],"x":[[[)", kRejected},
      {R"({"notifications":[],"x":)", kRejected},
      {R"({"notifications":[],"x")", kRejected},
      {R"({"notifications":[],"x":"\)", kRejected},
  };
  for (const auto& c : cases) expect_outcome(c);
}

// Each value is placed once under an unknown top-level key and once under an unknown key inside a
// notification. An invalid value must refuse both replies; a valid one leaves the counts at 0 and
// 1.
TEST(PollResponseTest, ChecksSkippedValuesAgainstTheJsonGrammar) {
  const std::vector<std::pair<std::string, bool>> values = {
      {"0", true},          {"-0", true},
      {"123", true},        {"-1.5", true},
      {"0.25e10", true},    {"1E+2", true},
      {"1e-2", true},       {"9007199254740993123456789", true},
      {"01", false},        {"-", false},
      {"+1", false},        {"1.", false},
      {".5", false},        {"1e", false},
      {"1e+", false},       {"--1", false},
      {"0x10", false},      {"NaN", false},
      {"Infinity", false},  {"1.e2", false},
      {"true", true},       {"false", true},
      {"null", true},       {"tru", false},
      {"True", false},      {"nul", false},
      {"nulll", false},     {R"("a\/b\"\\\b\f\n\r\t\u00e9")", true},
      {R"("\x")", false},   {R"("\u12G4")", false},
      {R"("\u12")", false}, {"\"a\x01\"", false},
      {"\"a\xC3\"", false}, {"\"\xFF\"", false},
      {"'a'", false},       {"", false},
      {"[", false},         {"]", false},
      {"{\"a\"}", false},   {R"([{"a":[1,{"b":null}],"c":"d"},[],{},"e",-2])", true},
  };
  for (const auto& [value, valid] : values) {
    expect_outcome({R"({"notifications":[],"x":)" + value + "}", valid ? 0 : kRejected});
    expect_outcome(
        {R"({"notifications":[{"title":"a","body":"b","x":)" + value + "}]}", valid ? 1 : kRejected, "a", "b"});
  }
}

TEST(PollResponseTest, ResolvesEscapesAndKeepsUtf8InTexts) {
  struct TextCase {
    std::string written;  // between the quotes of a title
    bool accepted;
    std::string text = {};
  };
  const std::vector<TextCase> cases = {
      {R"(a\"b\\c\/d)", true, "a\"b\\c/d"},
      {R"(\b\f\n\r\t)", true, "\b\f\n\r\t"},
      {R"(\u0041\u00e9\u00E9\u0627)", true, "A\xC3\xA9\xC3\xA9\xD8\xA7"},
      {R"(\u0000)", true, std::string(1, '\0')},
      {R"(\uD83D\uDE00\ud83d\ude00)", true, "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
      {"\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xF0\x9F\x8E\x89", true,
       "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xF0\x9F\x8E\x89"},
      {"\x7F", true, "\x7F"},
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", true, "\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
      // Surrogate escapes must pair up: alone they are not text.
      {R"(\uD83D)", false},
      {R"(\uDE00)", false},
      {R"(\uD83Dx)", false},
      {R"(\uD83D\u0041)", false},
      {R"(\uD83D\uD83D)", false},
      {R"(\uDE00\uD83D)", false},
      // Malformed escapes.
      {R"(\x)", false},
      {R"(\U0041)", false},
      {R"(\u004)", false},
      {R"(\u00G1)", false},
      {"\\", false},
      // Raw control characters.
      {"a\tb", false},
      {"a\nb", false},
      {std::string("a\0b", 3), false},
      {"\x1F", false},
      // Bytes that are not UTF-8.
      {"\x80", false},
      {"\xC0\x80", false},
      {"\xC1\xBF", false},
      {"\xE0\x80\x80", false},
      {"\xED\xA0\x80", false},
      {"\xF0\x80\x80\x80", false},
      {"\xF4\x90\x80\x80", false},
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\xD9", false},
      {"\xE2\x82", false},
      {"\xD9\x41", false},
  };
  for (const auto& c : cases) {
    // The body is fixed, so only the title decides whether the reply is accepted.
    const std::string reply = R"({"notifications":[{"title":")" + c.written + R"(","body":"b"}]})";
    SCOPED_TRACE(c.written);
    const auto result = parse_poll_response(reply);
    // When a case expected to pass is refused, the description is printed.
    ASSERT_EQ(result.has_value(), c.accepted) << (result ? "" : result.error().description);
    if (c.accepted) {
      EXPECT_EQ(result->notifications.at(0).title, c.text);
    }
  }
}

// Plain runs are passed over several bytes at a time, so each special byte is tried at every
// offset of a long text.
TEST(PollResponseTest, FindsSpecialBytesAtEveryOffsetOfALongText) {
  // Total filler stays at 40 bytes, so only the position of the special sequence changes from one
  // pass to the next.
  for (std::size_t offset = 0; offset < 40; ++offset) {
    SCOPED_TRACE(offset);
    const std::string before(offset, 'x');
    const std::string after(40 - offset, 'y');
    // Returns the decoded title, or nullopt if the reply was refused; it uses the two-string array
    // form.
    const auto title = [&](std::string_view written) {
      const auto result =
          parse_poll_response(R"({"notifications":[[")" + before + std::string(written) + after + R"(","b"]]})");
      return result ? std::optional(result->notifications.at(0).title) : std::nullopt;
    };
    EXPECT_EQ(title(R"(\")"), before + "\"" + after);
    EXPECT_EQ(title("\xD8\xA7"), before + "\xD8\xA7" + after);
    EXPECT_EQ(title("\xF0\x9F\x98\x80"), before + "\xF0\x9F\x98\x80" + after);
    // A raw control byte and a byte that is not valid UTF-8 must refuse the reply at each offset.
    EXPECT_EQ(title("\x1F"), std::nullopt);
    EXPECT_EQ(title("\xA7"), std::nullopt);
    EXPECT_EQ(title(R"(",")"), std::nullopt);  // a third element
    // The same scanning applies to a skipped key, which is checked after the notifications have
    // been read.
    EXPECT_EQ(
        parse_poll_response(R"({"notifications":[["a","b"]],")" + before + "\x01" + after + R"(":0})").has_value(),
        false);
  }
}

TEST(PollResponseTest, KeysAndSkippedStringsMayHoldUnpairedSurrogateEscapes) {
  // The grammar allows them; only a title or a body has to become UTF-8 text.
  expect_outcome({R"({"x":"\uD800","notifications":[],"\uDFFF":"\uDBFF\u0041"})", 0});
  // A key holding a lone surrogate escape is not title, so it is skipped, and the real title key
  // that follows is still read.
  expect_outcome({R"({"notifications":[{"title\uD800":"x","title":"a","body":"b"}]})", 1, "a", "b"});
  // Invalid UTF-8 is never allowed, skipped or not.
  expect_outcome({"{\"x\":\"\xED\xA0\x80\",\"notifications\":[]}", kRejected});
  expect_outcome({"{\"\xC0\xAE\":0,\"notifications\":[]}", kRejected});
}

// Each deep value reaches about a million levels: arrays in a key before notifications, objects
// after it, and alternating arrays and objects inside a notification, where each of the kDepth/2
// steps opens two levels.
TEST(PollResponseTest, PassesOverAMillionLevelsOfNestingWithoutRecursion) {
  constexpr std::size_t kDepth = 1'000'000;
  const std::string arrays = nested(kDepth, "[", "", "]");
  const std::string objects = nested(kDepth, R"({"k":)", "[1,{}]", "}");
  const std::string mixed = nested(kDepth / 2, R"([0,{"k":)", "null", "}]");
  expect_outcome({R"({"deep":)" + arrays + R"(,"notifications":[["a","b"]]})", 1, "a", "b"});
  expect_outcome({R"({"notifications":[["a","b"]],"deep":)" + objects + "}", 1, "a", "b"});
  expect_outcome({R"({"notifications":[{"deep":)" + mixed + R"(,"title":"a","body":"b"}]})", 1, "a", "b"});

  // unclosed drops the final ], leaving one level open; overclosed adds one extra ]; crossed
  // closes arrays with }. Each must be refused, whether or not the outer object is closed.
  const std::string unclosed = nested(kDepth, "[", "", "]").substr(0, 2 * kDepth - 1);
  const std::string overclosed = arrays + "]";
  const std::string crossed = nested(kDepth, "[", "", "}");
  expect_outcome({R"({"notifications":[],"deep":)" + unclosed + "}", kRejected});
  expect_outcome({R"({"notifications":[],"deep":)" + unclosed, kRejected});
  expect_outcome({R"({"notifications":[],"deep":)" + overclosed + "}", kRejected});
  expect_outcome({R"({"notifications":[],"deep":)" + crossed + "}", kRejected});
  // Nesting in the read shape itself is not skipped and is refused at once.
  expect_outcome({"[" + arrays + "]", kRejected});
}

// The first check pins the full text. Lines and columns count from 1, and column 20 lands on the n
// of null: two spaces, the brace, the 15-character quoted key and the colon fill columns 1 to 19.
// The other checks look only for a fragment, such as the struct name and the element count the
// array form expects.
TEST(PollResponseTest, DescriptionNamesTheProblemTheShapeAndThePlace) {
  const auto description = [](std::string_view reply) {
    const auto result = parse_poll_response(reply);
    return result ? std::string() : result.error().description;
  };
  EXPECT_EQ(description("\n\n  {\"notifications\":null}"),
            "invalid type: null, expected a sequence at line 3 column 20");
  EXPECT_NE(description("[]").find("struct PollResponse with 1 element"), std::string::npos);
  EXPECT_NE(description("7").find("struct PollResponse"), std::string::npos);
  EXPECT_NE(description(R"([[["a"]]])").find("struct PollNotification with 2 elements"), std::string::npos);
  EXPECT_NE(description(R"({"notifications":[7]})").find("struct PollNotification"), std::string::npos);
  EXPECT_NE(description(R"({"notifications":[{"title":"a"}]})").find("missing field `body`"), std::string::npos);
  EXPECT_NE(description(R"({"notifications":[],"notifications":[]})").find("duplicate field"), std::string::npos);
  EXPECT_NE(description("[[]] x").find("trailing characters"), std::string::npos);
  EXPECT_NE(description(R"({"notifications":[[1,"b"]]})").find("a string"), std::string::npos);
  // The shape names that appear inside descriptions can also be obtained on their own.
  EXPECT_EQ(describe_poll_response(), "struct PollResponse");
  EXPECT_EQ(describe_poll_notification(), "struct PollNotification");
}

}  // namespace
}  // namespace pelmora::services
