/*
 * Integration tests drive send_push_request and push_service_address against a local TLS server
 * that records every request and plays back scripted replies. The fixture builds one HttpsClient
 * from client_settings in SetUp, and push() sends the fixed poll body through it, so the pushes
 * within a test share that client and any connection it keeps open. Each test scripts replies with
 * server->handle, makes one or more pushes, then checks the PushOutcome's kind, status, body and
 * body_read_ok against what the server recorded: requests, connections, handshakes and whether a
 * reply was finished. A test that changes client_settings must call make_client again before the
 * change has any effect.
 */
#include "services/push_request.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/build_hosts.hpp"
#include "support/tls_stand_in.hpp"

namespace pelmora::services {
namespace {

using namespace std::chrono_literals;
using testing::RecordedRequest;
using testing::StandInReply;
using testing::TlsStandIn;

// The path that push_service_address ends with; the server routes its scripted replies by this
// path, so every handler in these tests is keyed on it.
constexpr char kPath[] = "/functions/v1/community-social-push";
constexpr char kPollBody[] = R"({"action":"windows-poll","installationId":"install-0001"})";
constexpr char kToken[] = "session-token-0001";

// Turns a kind into text so that EXPECT_STREQ prints readable names on a mismatch; "?" covers a
// value outside the three enumerators.
const char* name_of(PushOutcomeKind kind) {
  switch (kind) {
    case PushOutcomeKind::failed: return "failed";
    case PushOutcomeKind::refused: return "refused";
    case PushOutcomeKind::accepted: return "accepted";
  }
  return "?";
}

class PushRequestTest : public testing::StandInTest {
 protected:
  // If the base setup failed fatally there is no usable server, so building a client from its
  // settings is skipped.
  void SetUp() override {
    StandInTest::SetUp();
    if (HasFatalFailure()) return;
    make_client();
  }

  // (Re)builds the client with the current settings.
  void make_client() {
    // A failed create fails the test with its detail; because the ASSERT only returns from this
    // helper, callers wrap it in ASSERT_NO_FATAL_FAILURE.
    auto made = platform::HttpsClient::create(client_settings);
    ASSERT_TRUE(made) << made.error().detail;
    // Replaces any earlier client, and with it whatever connection that client had kept open.
    client.emplace(std::move(*made));
  }

  // Defaults to the valid token and to reading the body, which is the normal poll.
  PushOutcome push(std::string_view token = kToken, bool read_body = true) {
    return send_push_request(*client, token, kPollBody, read_body);
  }

  // Optional because the client exists only after create succeeds, and some tests rebuild it with
  // new settings.
  std::optional<platform::HttpsClient> client;
};

// Returns the first X-Community-Token value with the name matched exactly, or nullopt when the
// header is absent, so a missing token shows up as a failed comparison.
std::optional<std::string> token_of(const RecordedRequest& request) {
  for (const auto& [name, value] : request.headers) {
    if (name == "X-Community-Token") return value;
  }
  return std::nullopt;
}

std::string push_host_url(std::string_view rest) {
  return std::string("https://") + config::kPushServiceHost + std::string(rest);
}

TEST_F(PushRequestTest, AddressIsThePushServicePath) {
  EXPECT_EQ(push_service_address(), std::string("https://") + config::kPushServiceHost + kPath);
}

// Only the final status decides the kind. 2xx is accepted, 3xx to 5xx is refused, and a bare
// interim reply fails. For example, 404 gives refused with status 404, body_read_ok false and an
// empty body, while 200 gives accepted with the JSON body read.
TEST_F(PushRequestTest, StatusDecidesTheOutcome) {
  struct Case {
    int status;
    PushOutcomeKind kind;
  };
  // 199 is an interim reply: with no final reply behind it there is no reply at all.
  const Case cases[] = {
      {199, PushOutcomeKind::failed},   {200, PushOutcomeKind::accepted}, {204, PushOutcomeKind::accepted},
      {299, PushOutcomeKind::accepted}, {300, PushOutcomeKind::refused},  {404, PushOutcomeKind::refused},
      {500, PushOutcomeKind::refused},
  };
  const std::string reply = R"({"notifications":[]})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // A 204 is sent with no body, which is why its expected body is empty even though it counts as
    // accepted.
    server->handle(kPath, testing::make_reply(c.status, c.status == 204 ? "" : reply));
    const PushOutcome outcome = push();
    EXPECT_STREQ(name_of(outcome.kind), name_of(c.kind));
    // A failed exchange has no final status to compare, so only its kind is checked.
    if (c.kind == PushOutcomeKind::failed) continue;
    EXPECT_EQ(outcome.status, c.status);
    const bool accepted = c.kind == PushOutcomeKind::accepted;
    EXPECT_EQ(outcome.body_read_ok, accepted);
    EXPECT_EQ(outcome.body, accepted && c.status != 204 ? reply : "");
  }
}

// A 201 whose body is not JSON is still accepted, because the outcome rests on the status alone.
// Passing read_body false leaves the body unread.
TEST_F(PushRequestTest, SendsOnePostWithBothHeadersInOrderAndTheBodyExactly) {
  // Raw bytes above 0x7F and an escaped quote check that the body travels byte for byte, with no
  // re-encoding.
  const std::string body = "{\"action\":\"native-register\",\"deviceToken\":\"\xd8\xa8\\\"x\"}";
  server->handle(kPath, testing::make_reply(201, "not json"));
  const PushOutcome outcome = send_push_request(*client, kToken, body, false);
  EXPECT_EQ(outcome.kind, PushOutcomeKind::accepted);
  EXPECT_EQ(outcome.status, 201);

  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& seen = requests[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, kPath);
  EXPECT_EQ(seen.body, body);
  std::vector<std::string> set_by_us;
  for (const auto& [name, value] : seen.headers) {
    // Only the headers this code sets are collected, so any others the client adds are ignored.
    // The lowercase spelling is included so that a second Content-Type would show up in the list.
    // The order recorded is the order in which they were sent.
    if (name == "Content-Type" || name == "X-Community-Token" || name == "content-type")
      set_by_us.push_back(name + ": " + value);
  }
  EXPECT_EQ(set_by_us,
            (std::vector<std::string>{"Content-Type: application/json", std::string("X-Community-Token: ") + kToken}));
}

// Tokens holding LF, CR, DEL or NUL fail before any connection is made, which is why the
// connection count stays 0. The NUL token is built with an explicit length of 13 so that its
// embedded NUL is not cut off.
TEST_F(PushRequestTest, TokenWithAControlCharacterNeverLeaves) {
  const std::vector<std::string> refused = {"session\ntoken", "session\rtoken", "session\x7ftoken",
                                            std::string("session\0token", 13)};
  for (const std::string& token : refused) {
    EXPECT_EQ(push(token).kind, PushOutcomeKind::failed) << ::testing::PrintToString(token);
  }
  EXPECT_EQ(server->connections(), 0u);

  server->handle(kPath, testing::make_reply(200, R"({"notifications":[]})"));
  // A tab and bytes above 0x7F are not refused; these tokens must reach the server unchanged.
  const std::vector<std::string> sent = {"session\ttoken", "\xd8\xb1\xd9\x85\xd8\xb2-token", "token-\x80\xfe\xff"};
  for (const std::string& token : sent) {
    EXPECT_EQ(push(token).kind, PushOutcomeKind::accepted) << ::testing::PrintToString(token);
  }
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), sent.size());
  // The last X-Community-Token value in each request must equal the token that was sent, byte for
  // byte.
  for (std::size_t i = 0; i < sent.size(); ++i) {
    std::optional<std::string> token;
    for (const auto& [name, value] : requests[i].headers) {
      if (name == "X-Community-Token") token = value;
    }
    EXPECT_EQ(token, sent[i]);
  }
}

TEST_F(PushRequestTest, BodyIsReadOnlyWhenAcceptedAndAskedFor) {
  // Far more than the socket buffers hold, so the server sees whether the body was read.
  const std::string large(16 << 20, 'n');
  // This reply promises 40000 bytes but the connection is cut after 10000. The status has already
  // arrived, so the push counts as accepted, yet body_read_ok ends up false.
  StandInReply dropped = testing::make_reply(200, std::string(40000, 'n'));
  dropped.drop_after = 10000;
  struct Case {
    const char* name;
    StandInReply reply;
    bool read_body;
    PushOutcomeKind kind;
    bool body_read_ok;
    bool reply_finished;
  };
  const Case cases[] = {
      {"accepted, read", testing::make_reply(200, large), true, PushOutcomeKind::accepted, true, true},
      {"accepted, dropped unread", testing::make_reply(200, large), false, PushOutcomeKind::accepted, false, false},
      {"refused", testing::make_reply(401, large), true, PushOutcomeKind::refused, false, false},
      {"accepted, connection broken mid-body", dropped, true, PushOutcomeKind::accepted, false, true},
  };
  // Counts all replies so far, so that wait_for_replies(++replies) blocks until this case's reply
  // is over and requests().back() belongs to this case.
  std::size_t replies = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->handle(kPath, c.reply);
    const PushOutcome outcome = push(kToken, c.read_body);
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.status, c.reply.status);
    EXPECT_EQ(outcome.body_read_ok, c.body_read_ok);
    // A body that was not fully read comes back empty, even when part of it had arrived.
    EXPECT_EQ(outcome.body.size(), c.body_read_ok ? c.reply.body.size() : 0u);
    ASSERT_TRUE(server->wait_for_replies(++replies));
    EXPECT_EQ(server->requests().back().reply_finished, c.reply_finished);
  }
}

// Three pushes through one client use a single TLS handshake, so the connection survives both a
// 200 with a body and a 401 without one. The counter is captured by value in a mutable lambda so
// that only the second call is refused.
TEST_F(PushRequestTest, PollsThroughOneClientShareOneConnection) {
  server->handle(kPath, [calls = 0](const RecordedRequest&) mutable {
    // A refusal without a body leaves nothing to skip, so it keeps the connection too.
    return ++calls == 2 ? testing::make_reply(401) : testing::make_reply(200, R"({"notifications":[]})");
  });
  EXPECT_EQ(push().kind, PushOutcomeKind::accepted);
  EXPECT_EQ(push().kind, PushOutcomeKind::refused);
  EXPECT_EQ(push().kind, PushOutcomeKind::accepted);
  EXPECT_EQ(server->requests().size(), 3u);
  EXPECT_EQ(server->handshakes(), 1u);
}

TEST_F(PushRequestTest, InterimRepliesAreSkippedAndTheFinalReplyDecides) {
  // One interim 103 comes before the 200, and the 404 is preceded by 100 and then 103. The client
  // must skip every interim reply and report the final status and body.
  StandInReply accepted = testing::make_reply(200, R"({"notifications":[]})");
  accepted.interim = {103};
  StandInReply refused = testing::make_reply(404, "gone");
  refused.interim = {100, 103};
  server->handle(kPath, accepted);
  PushOutcome outcome = push();
  EXPECT_EQ(outcome.kind, PushOutcomeKind::accepted);
  EXPECT_EQ(outcome.status, 200);
  EXPECT_EQ(outcome.body, accepted.body);
  server->handle(kPath, refused);
  outcome = push();
  EXPECT_EQ(outcome.kind, PushOutcomeKind::refused);
  EXPECT_EQ(outcome.status, 404);
}

// The session token must never reach another host, nor the push host on another port or scheme.
TEST_F(PushRequestTest, RedirectIsFollowedOnlyOnThePushHost) {
  // Maps the push host at port 8443 onto the local server, so the "other port" redirect could
  // really connect; it must still fail without a second request.
  client_settings.connect_to.push_back(std::string(config::kPushServiceHost) +
                                       ":8443:127.0.0.1:" + std::to_string(server->port()));
  ASSERT_NO_FATAL_FAILURE(make_client());
  server->handle("/elsewhere", testing::make_reply(200, R"({"notifications":[{"title":"t","body":"b"}]})"));
  struct Case {
    const char* name;
    int status;
    std::string location;
    PushOutcomeKind kind;
  };
  // Failed cases record exactly one request, meaning the redirect was not followed. A relative
  // Location, and an absolute one with an uppercase scheme and host and the default port 443
  // written out, count as the same origin and are followed.
  const Case cases[] = {
      {"other host", 307, "https://localhost/elsewhere", PushOutcomeKind::failed},
      {"other host, found", 302, "https://localhost/elsewhere", PushOutcomeKind::failed},
      {"other port", 307, push_host_url(":8443/elsewhere"), PushOutcomeKind::failed},
      {"other scheme", 307, std::string("http://") + config::kPushServiceHost + "/elsewhere", PushOutcomeKind::failed},
      {"same host, relative", 307, "/elsewhere", PushOutcomeKind::accepted},
      {"same host, absolute, port written out, capitals", 307,
       "HTTPS://" +
           [] {
             // Each char is cast to unsigned char before toupper, because passing a negative char
             // to toupper is undefined.
             std::string host(config::kPushServiceHost);
             for (char& c : host) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return host;
           }() +
           ":443/elsewhere",
       PushOutcomeKind::accepted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = server->requests().size();
    // Each case swaps in a bodyless redirect on kPath, while the /elsewhere handler from above
    // stays in place to serve the followed request.
    server->handle(kPath, testing::make_reply(c.status, "", {{"Location", c.location}}));
    const PushOutcome outcome = push();
    EXPECT_STREQ(name_of(outcome.kind), name_of(c.kind));
    const auto requests = server->requests();
    if (c.kind == PushOutcomeKind::failed) {
      ASSERT_EQ(requests.size(), before + 1);
      continue;
    }
    // A 307 keeps the method and the body; the token stays on the push host.
    ASSERT_EQ(requests.size(), before + 2);
    // The followed request must keep the method, the body and the token, as a 307 requires.
    EXPECT_EQ(requests.back().path, "/elsewhere");
    EXPECT_EQ(requests.back().method, "POST");
    EXPECT_EQ(requests.back().body, kPollBody);
    EXPECT_EQ(token_of(requests.back()), kToken);
    EXPECT_EQ(outcome.body, R"({"notifications":[{"title":"t","body":"b"}]})");
  }
}

// Content-Length must be a plain decimal number, and any repeats must agree. The body is 20 bytes,
// so "00020" and "20" sent twice are accepted, while "+20", "20" with "5", "20abc" and "0x14" (20
// in hexadecimal) fail, leaving the body empty.
TEST_F(PushRequestTest, ALengthThatIsNotOneDecimalNumberFailsTheExchange) {
  const std::string body = R"({"notifications":[]})";
  struct Case {
    const char* name;
    std::vector<std::string> lengths;
    PushOutcomeKind kind;
  };
  const std::string size = std::to_string(body.size());
  const Case cases[] = {
      {"sign", {"+" + size}, PushOutcomeKind::failed},
      {"two different values", {size, "5"}, PushOutcomeKind::failed},
      {"hexadecimal", {"0x14"}, PushOutcomeKind::failed},
      {"trailing letters", {size + "abc"}, PushOutcomeKind::failed},
      {"leading zeros", {"000" + size}, PushOutcomeKind::accepted},
      {"the same value twice", {size, size}, PushOutcomeKind::accepted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInReply reply = testing::make_reply(200, body);
    // Turns off the length the server would add on its own, so only the values listed for the case
    // are sent.
    reply.no_length = true;
    for (const std::string& length : c.lengths) reply.headers.emplace_back("Content-Length", length);
    server->handle(kPath, reply);
    const PushOutcome outcome = push();
    EXPECT_STREQ(name_of(outcome.kind), name_of(c.kind));
    EXPECT_EQ(outcome.body, c.kind == PushOutcomeKind::accepted ? body : "");
  }
}

// A poll that reached the service is never sent again, not even when the service drops a
// connection that had been kept open; the next attempt is the caller's next exchange.
TEST_F(PushRequestTest, ARequestThatReachedTheServiceIsNotSentAgain) {
  const std::string body = R"({"notifications":[]})";
  // Covers both hang-up styles on a fresh connection and on one kept open from an earlier poll.
  for (const testing::Hangup hang_up : {testing::Hangup::reset, testing::Hangup::close}) {
    for (const bool kept_open : {true, false}) {
      SCOPED_TRACE(std::string(hang_up == testing::Hangup::reset ? "reset" : "close") +
                   (kept_open ? ", kept-open connection" : ", fresh connection"));
      // Stop the old server, start a new one, take its settings, then rebuild the client; this
      // order gives each combination zero counters and no connection left over from the previous
      // pass.
      server->stop();
      auto restarted = TlsStandIn::start();
      ASSERT_TRUE(restarted) << restarted.error();
      server = std::move(*restarted);
      client_settings = server->client_settings();
      ASSERT_NO_FATAL_FAILURE(make_client());

      // Hangs up on the first request when the connection is fresh, or on the second when a
      // successful push has first left a connection open.
      server->handle(kPath, [&, calls = 0](const RecordedRequest&) mutable {
        StandInReply reply = testing::make_reply(200, body);
        if (++calls == (kept_open ? 2 : 1)) reply.hang_up = hang_up;
        return reply;
      });
      if (kept_open) {
        ASSERT_EQ(push().kind, PushOutcomeKind::accepted);
      }
      // The failed push adds exactly one request, so it was not retried; the next push adds one
      // more and succeeds.
      const std::size_t before = server->requests().size();
      EXPECT_STREQ(name_of(push().kind), "failed");
      EXPECT_EQ(server->requests().size(), before + 1);
      const PushOutcome next = push();
      EXPECT_STREQ(name_of(next.kind), "accepted");
      EXPECT_EQ(next.body, body);
      EXPECT_EQ(server->requests().size(), before + 2);
    }
  }
}

// The service closing a connection while it lies idle costs no exchange.
TEST_F(PushRequestTest, AConnectionClosedWhileIdleIsNoticedBeforeUse) {
  const std::string body = R"({"notifications":[]})";
  // The server closes after each reply without announcing it. wait_until_no_connection_open makes
  // sure the close has happened before the next push, so the client has to notice the dead
  // connection itself and open a new one. That gives three requests over three connections, with
  // none failed.
  StandInReply closing = testing::make_reply(200, body);
  closing.close_unannounced = true;
  server->handle(kPath, closing);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(server->wait_until_no_connection_open());
    const PushOutcome outcome = push();
    EXPECT_EQ(outcome.kind, PushOutcomeKind::accepted);
    EXPECT_EQ(outcome.body, body);
  }
  EXPECT_EQ(server->requests().size(), 3u);
  EXPECT_EQ(server->connections(), 3u);
}

// Slow by nature: runs against the real 10-second limit, two exchanges at once.
TEST_F(PushRequestTest, TheTenSecondLimitCoversTheBody) {
  // Ten chunks of 1000 bytes. At 800 ms per chunk the body ends near 8 s, inside the limit; at
  // 1300 ms per chunk it would end near 13 s, past it.
  const std::string body(10 * 1000, 'n');
  StandInReply in_time = testing::make_reply(200, body);
  in_time.chunk_size = 1000;
  in_time.delay_per_chunk = 800ms;  // the last piece at about 8 seconds
  StandInReply too_slow = in_time;
  too_slow.delay_per_chunk = 1300ms;  // the last piece at about 13 seconds
  // The first request to arrive gets the timely reply. The two threads race, so which push that is
  // remains open, and the results are matched up below by body_read_ok.
  server->handle(kPath, [&, calls = 0](const RecordedRequest&) mutable { return ++calls == 1 ? in_time : too_slow; });

  struct Timed {
    PushOutcome outcome;
    std::chrono::steady_clock::duration took;
  };
  // Each call builds its own client so that the two exchanges run at the same time on separate
  // connections. EXPECT is used rather than ASSERT because this lambda returns a value.
  const auto timed_push = [&] {
    auto made = platform::HttpsClient::create(client_settings);
    EXPECT_TRUE(made);
    const auto started = std::chrono::steady_clock::now();
    PushOutcome outcome = send_push_request(*made, kToken, kPollBody, true);
    return Timed{std::move(outcome), std::chrono::steady_clock::now() - started};
  };
  auto first = std::async(std::launch::async, timed_push);
  auto second = std::async(std::launch::async, timed_push);
  Timed read = first.get();
  Timed dropped = second.get();
  // Puts the outcome that did read its body into `read`, whichever thread produced it.
  if (dropped.outcome.body_read_ok) std::swap(read, dropped);

  EXPECT_EQ(read.outcome.kind, PushOutcomeKind::accepted);
  EXPECT_TRUE(read.outcome.body_read_ok);
  EXPECT_EQ(read.outcome.body, body);
  // At least 7500 ms shows the slow body was really waited for and not cut short early.
  EXPECT_GE(read.took, 7500ms);
  // The too-slow reply is still accepted because its status arrived in time; only its body is
  // dropped, and only after close to the full 10 seconds.
  EXPECT_EQ(dropped.outcome.kind, PushOutcomeKind::accepted);
  EXPECT_FALSE(dropped.outcome.body_read_ok);
  EXPECT_EQ(dropped.outcome.body, "");
  EXPECT_GE(dropped.took, 9900ms);
}

TEST_F(PushRequestTest, NoServiceIsAFailure) {
  // With the server stopped, no status ever arrives, so the outcome is failed and status stays 0.
  server->stop();
  const PushOutcome outcome = push();
  EXPECT_EQ(outcome.kind, PushOutcomeKind::failed);
  EXPECT_EQ(outcome.status, 0);
}

}  // namespace
}  // namespace pelmora::services
