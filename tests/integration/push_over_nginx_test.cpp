// The push exchanges against a real server, over HTTP/2 and HTTP/1.1 as servers on the internet
// speak them: polls keep their connection, a connection the server closed while idle costs no
// poll and its replacement resumes the TLS session.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "config/build_hosts.hpp"
#include "services/background_state.hpp"
#include "services/notification_poll_loop.hpp"
#include "services/register_background.hpp"
#include "shell/app.hpp"
#include "support/memory_app.hpp"
#include "support/nginx_peer.hpp"

namespace pelmora::services {
namespace {

using namespace std::chrono_literals;
using testing::NginxOptions;
using testing::NginxPeer;

constexpr char kPushPath[] = "/functions/v1/community-social-push";

// Counts successful shows only; the notification contents are not checked.
class CountingSink : public shell::NotificationSink {
 public:
  std::expected<void, shell::Error> show(const shell::NotificationData& /*data*/) override {
    ++shown;
    return {};
  }
  std::atomic<int> shown{0};
};

struct Version {
  const char* name;
  bool http2;
  // Compared with the protocol the server logs for each request, for example "HTTP/2.0".
  const char* logged;  // as nginx logs the protocol
};

// Lets gtest print the parameter by its name in test output.
void PrintTo(const Version& version, std::ostream* out) { *out << version.name; }

class PushOverNginxTest : public ::testing::TestWithParam<Version> {
 protected:
  void start(NginxOptions options) {
    // Every poll is answered with one notification, so each successful poll shows exactly one.
    options.http2 = GetParam().http2;
    options.push_reply = R"({"notifications":[{"title":"مرحبا","body":"نص"}]})";
    auto started = NginxPeer::start(options);
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);

    app = testing::memory_app(state, sink);
    ASSERT_TRUE(app.has_value());
    // The pair is stored before any poll, so each run_poll_cycle sends one request.
    state->lock().registration() = Registration{"session-token-A", "installation-A"};
    // One client is kept for every poll in a test, which is what lets connection reuse and session
    // resumption be counted.
    auto made = platform::HttpsClient::create(server->client_settings());
    ASSERT_TRUE(made);
    client.emplace(std::move(*made));
  }

  // Every poll reached the server once, in the expected protocol, and was shown.
  void expect_each_poll_served_once(int polls) {
    const auto requests = server->requests(polls);
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(polls)) << "nothing is sent twice, nothing is lost";
    for (const auto& request : requests) {
      EXPECT_EQ(request.protocol, GetParam().logged);
      EXPECT_EQ(request.method, "POST");
      EXPECT_EQ(request.uri, kPushPath);
      EXPECT_EQ(request.status, 200);
    }
    EXPECT_EQ(sink->shown.load(), polls);
  }

  std::unique_ptr<NginxPeer> server;
  std::shared_ptr<BackgroundState> state = std::make_shared<BackgroundState>();
  std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();
  std::optional<shell::AppHandle> app;
  std::optional<platform::HttpsClient> client;
};

TEST_P(PushOverNginxTest, PollsRideOneConnection) {
  start({});
  if (HasFatalFailure()) return;
  constexpr int kPolls = 20;
  // Twenty cycles on one client with no pause; connections_of must then count a single connection.
  for (int i = 0; i < kPolls; ++i) run_poll_cycle(*app, *client);
  expect_each_poll_served_once(kPolls);
  EXPECT_EQ(testing::connections_of(server->requests(kPolls)), 1u);
}

TEST_P(PushOverNginxTest, AConnectionClosedWhileIdleCostsNoPollAndTheNextResumesTheSession) {
  start({.idle_timeout = 1s});
  if (HasFatalFailure()) return;
  constexpr int kPolls = 3;
  for (int i = 0; i < kPolls; ++i) {
    // 2500 ms against a 1 s idle limit leaves the server's close well behind before the next poll.
    if (i > 0) std::this_thread::sleep_for(2500ms);  // well past the server's idle limit
    run_poll_cycle(*app, *client);
  }
  expect_each_poll_served_once(kPolls);
  const auto requests = server->requests(kPolls);
  // Three connections for three polls, yet still exactly three requests, so each closed idle
  // connection was replaced without a failed poll.
  EXPECT_EQ(testing::connections_of(requests), 3u);
  EXPECT_EQ(testing::resumed_connections_of(requests), 2u) << "a new connection resumes the last one's session";
}

TEST_P(PushOverNginxTest, ARequestDroppedUnansweredOnAKeptConnectionIsNotSentAgain) {
  start({});
  if (HasFatalFailure()) return;
  run_poll_cycle(*app, *client);
  platform::HttpRequest dropped;
  dropped.method = platform::HttpMethod::post;
  // Requests to this path are logged with status 444 and left unanswered, so the request fails on
  // the kept connection.
  dropped.url = std::string("https://") + config::kPushServiceHost + "/hang-up";
  dropped.body = "{}";
  // The failed send is not retried, so the server logs /hang-up only once.
  EXPECT_FALSE(client->send(dropped));
  run_poll_cycle(*app, *client);

  const auto requests = server->requests(3);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].uri, "/hang-up");
  EXPECT_EQ(requests[1].status, 444);
  EXPECT_EQ(sink->shown.load(), 2) << "the next poll follows on the same client";
}

TEST_P(PushOverNginxTest, RegistrationIsAccepted) {
  start({});
  if (HasFatalFailure()) return;
  BackgroundState fresh;
  // Registers through a separate BackgroundState using the server's client settings; on success
  // the pair is stored there.
  EXPECT_EQ(pelmora_register_background(fresh, "session-token-B", "installation-B", server->client_settings()), true);
  ASSERT_TRUE(fresh.lock().registration().has_value());
  const auto requests = server->requests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].protocol, GetParam().logged);
}

// Each test runs once per protocol, and the name printer labels the runs http2 and http1.
INSTANTIATE_TEST_SUITE_P(Versions, PushOverNginxTest,
                         ::testing::Values(Version{"http2", true, "HTTP/2.0"}, Version{"http1", false, "HTTP/1.1"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelmora::services
