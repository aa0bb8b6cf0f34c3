// When the client must replace the handle of a connection that ended and the library cannot make
// one, that request fails and the client stays usable. The library's handle constructor is
// interposed here so that it can be made to fail.
#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "config/build_hosts.hpp"
#include "platform/https_client.hpp"
#include "support/tls_stand_in.hpp"

namespace {
std::atomic<bool> refuse_handles{false};
}

extern "C" CURL* curl_easy_init() {
  using Init = CURL* (*)();
  static const auto library = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "curl_easy_init"));
  return refuse_handles.load() ? nullptr : library();
}

namespace pelmora::platform {
namespace {

class HttpsClientHandleTest : public testing::StandInTest {};

TEST_F(HttpsClientHandleTest, NoNewHandleForAnEndedConnectionFailsThatRequestOnly) {
  testing::StandInReply closing = testing::make_reply(200, "fine");
  closing.close_unannounced = true;
  server->handle("/", closing);
  auto client = HttpsClient::create(client_settings);
  ASSERT_TRUE(client);
  HttpRequest request;
  request.url = std::string("https://") + config::kPushServiceHost + "/";

  ASSERT_TRUE(client->send(request));
  ASSERT_TRUE(server->wait_until_no_connection_open());
  refuse_handles = true;
  auto refused = client->send(request);
  refuse_handles = false;
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpErrorKind::client_setup);

  auto next = client->send(request);
  ASSERT_TRUE(next) << next.error().detail;
  EXPECT_EQ(next->body, "fine");
  EXPECT_EQ(server->requests().size(), 2u) << "the refused request never reached the server";
}

}  // namespace
}  // namespace pelmora::platform
