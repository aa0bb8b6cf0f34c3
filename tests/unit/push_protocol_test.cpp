/*
 * Checks the push service's request bodies and its address. Both bodies come out as compact JSON
 * with keys in byte order, and the installation id is escaped only where JSON demands it. The
 * address joins the build's push host to a fixed path. The JSON object test pins the key ordering
 * and the rule that a repeated key replaces its value.
 */
#include "services/push_protocol.hpp"

#include "config/build_hosts.hpp"
#include "platform/json_writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelmora::services {
namespace {

TEST(PushProtocolTest, WritesBothBodiesCompactInKeyOrder) {
  EXPECT_EQ(write_register_request("inst-1"),
            R"({"action":"native-register","deviceToken":"inst-1","installationId":"inst-1","platform":"windows"})");
  EXPECT_EQ(write_poll_request("inst-1"), R"({"action":"windows-poll","installationId":"inst-1"})");
}

TEST(PushProtocolTest, EscapesOnlyWhatJsonRequiresInTheInstallationId) {
  struct Case {
    std::string id;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"a\"b", R"(a\"b)"},
      {"a\\b", R"(a\\b)"},
      {"a/b", "a/b"},
      {"\xD8\xAC\xD9\x87\xD8\xA7\xD8\xB2-\xC3\xA9-\xF0\x9F\x98\x80",
       "\xD8\xAC\xD9\x87\xD8\xA7\xD8\xB2-\xC3\xA9-\xF0\x9F\x98\x80"},
      {"a\tb\nc\rd\be\ff", R"(a\tb\nc\rd\be\ff)"},
      {std::string("a\0b", 3), R"(a\u0000b)"},
      {"\x01\x1F\x0B", R"(\u0001\u001f\u000b)"},
      {"\x7F", "\x7F"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(write_poll_request(c.id), R"({"action":"windows-poll","installationId":")" + c.written + R"("})");
    EXPECT_EQ(write_register_request(c.id), R"({"action":"native-register","deviceToken":")" + c.written +
                                                R"(","installationId":")" + c.written + R"(","platform":"windows"})");
  }
}

// Order is by raw bytes: 'B' (0x42) comes before 'b' (0x62), "b" comes before its extension "ba",
// and the 0xC3 lead byte sorts after all ASCII.
TEST(PushProtocolTest, JsonObjectOrdersKeysByBytesWhateverTheInsertionOrder) {
  platform::JsonObject object;
  platform::json_object_insert(object, "\xC3\xA9", "4");
  platform::json_object_insert(object, "b", "2");
  platform::json_object_insert(object, "B", "1");
  platform::json_object_insert(object, "ba", "3");
  // Inserting an existing key replaces its value, so the size stays 4 and "b" writes as 2'.
  platform::json_object_insert(object, "b", "2'");
  EXPECT_EQ(object.size(), 4u);
  EXPECT_EQ(object.write(), "{\"B\":\"1\",\"b\":\"2'\",\"ba\":\"3\",\"\xC3\xA9\":\"4\"}");
  EXPECT_EQ(platform::JsonObject().write(), "{}");
}

TEST(PushProtocolTest, AddressIsTheBuildsPushHostWithTheFixedPath) {
  EXPECT_EQ(push_service_address(),
            std::string("https://") + pelmora::config::kPushServiceHost + "/functions/v1/community-social-push");
}

}  // namespace
}  // namespace pelmora::services
