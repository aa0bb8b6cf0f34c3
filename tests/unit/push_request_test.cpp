/*
 * Exercises send_push_request against the fixture's server, which records each request and answers
 * with scripted replies. The tests cover how the status picks failed, refused or accepted, what
 * goes on the wire, and which tokens are stopped before any connection. They also cover when the
 * reply body is read and whether the connection is reused. Each test gets a fresh client from
 * SetUp, and the push helper sends the fixed poll body with the default token.
 */
#include "services/push_request.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "config/build_hosts.hpp"
#include "support/tls_stand_in.hpp"

namespace pelmora::services {
namespace {

using testing::RecordedRequest;
using testing::ScopedHttpsOverrides;
using testing::StandInReply;
using testing::TlsStandIn;

constexpr char kPath[] = "/functions/v1/community-social-push";
constexpr char kPollBody[] = R"({"action":"windows-poll","installationId":"install-0001"})";
constexpr char kToken[] = "session-token-0001";

// Turns an outcome kind into text so EXPECT_STREQ prints a readable name on a mismatch; the
// trailing "?" covers values outside the three enumerators.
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
  void SetUp() override {
    StandInTest::SetUp();
    // If the base setup already failed fatally, stop here so no client is built for a test that
    // will not run.
    if (HasFatalFailure()) return;
    auto made = platform::HttpsClient::create();
    ASSERT_TRUE(made) << made.error().detail;
    client.emplace(std::move(*made));
  }

  PushOutcome push(std::string_view token = kToken, bool read_body = true) {
    return send_push_request(*client, token, kPollBody, read_body);
  }

  // Starts empty and is filled in SetUp from create(), which can fail.
  std::optional<platform::HttpsClient> client;
};

TEST_F(PushRequestTest, AddressIsThePushServicePath) {
  EXPECT_EQ(push_service_address(), std::string("https://") + config::kPushServiceHost + kPath);
}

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
    // A 204 reply is given no body, so the expected body for it is empty even though it is
    // accepted.
    server->handle(kPath, testing::make_reply(c.status, c.status == 204 ? "" : reply));
    const PushOutcome outcome = push();
    EXPECT_STREQ(name_of(outcome.kind), name_of(c.kind));
    // For a failed outcome only the kind is checked.
    if (c.kind == PushOutcomeKind::failed) continue;
    EXPECT_EQ(outcome.status, c.status);
    const bool accepted = c.kind == PushOutcomeKind::accepted;
    // Only an accepted reply has its body read: for 300 and above, body_read_ok stays false and
    // the body stays empty.
    EXPECT_EQ(outcome.body_read_ok, accepted);
    EXPECT_EQ(outcome.body, accepted && c.status != 204 ? reply : "");
  }
}

TEST_F(PushRequestTest, SendsOnePostWithBothHeadersInOrderAndTheBodyExactly) {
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
    // The lowercase spelling is gathered too, so a second Content-Type sent in another case would
    // make the list differ.
    if (name == "Content-Type" || name == "X-Community-Token" || name == "content-type") set_by_us.push_back(name + ": " + value);
  }
  EXPECT_EQ(set_by_us, (std::vector<std::string>{"Content-Type: application/json", std::string("X-Community-Token: ") + kToken}));
}

// A newline, return, DEL or NUL in the token fails the push before any connection opens, shown by
// the zero connection count; tab and bytes at 0x80 and above are sent unchanged, as the header
// loop confirms.
TEST_F(PushRequestTest, TokenWithAControlCharacterNeverLeaves) {
  const std::vector<std::string> refused = {"session\ntoken", "session\rtoken", "session\x7ftoken",
                                            std::string("session\0token", 13)};
  for (const std::string& token : refused) {
    EXPECT_EQ(push(token).kind, PushOutcomeKind::failed) << ::testing::PrintToString(token);
  }
  EXPECT_EQ(server->connections(), 0u);

  server->handle(kPath, testing::make_reply(200, R"({"notifications":[]})"));
  const std::vector<std::string> sent = {"session\ttoken", "\xd8\xb1\xd9\x85\xd8\xb2-token", "token-\x80\xfe\xff"};
  for (const std::string& token : sent) {
    EXPECT_EQ(push(token).kind, PushOutcomeKind::accepted) << ::testing::PrintToString(token);
  }
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), sent.size());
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
  StandInReply dropped = testing::make_reply(200, std::string(40000, 'n'));
  // The server breaks the connection after 10000 of the 40000 body bytes, so the read fails after
  // an accepted status.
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
  std::size_t replies = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->handle(kPath, c.reply);
    const PushOutcome outcome = push(kToken, c.read_body);
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.status, c.reply.status);
    EXPECT_EQ(outcome.body_read_ok, c.body_read_ok);
    // A body is kept only when it was read in full; a broken or unread body leaves it empty.
    EXPECT_EQ(outcome.body.size(), c.body_read_ok ? c.reply.body.size() : 0u);
    // Waiting for the running total of replies makes sure the server has finished this case before
    // its reply_finished flag is read.
    ASSERT_TRUE(server->wait_for_replies(++replies));
    // reply_finished is false when the client left the 16 MiB body unread, as for the refusal and
    // for the accepted reply with no read asked.
    EXPECT_EQ(server->requests().back().reply_finished, c.reply_finished);
  }
}

TEST_F(PushRequestTest, PollsThroughOneClientShareOneConnection) {
  // The counter lives in the mutable lambda, so only the second of the three calls is refused.
  server->handle(kPath, [calls = 0](const RecordedRequest&) mutable {
    // A refusal without a body leaves nothing to skip, so it keeps the connection too.
    return ++calls == 2 ? testing::make_reply(401) : testing::make_reply(200, R"({"notifications":[]})");
  });
  EXPECT_EQ(push().kind, PushOutcomeKind::accepted);
  EXPECT_EQ(push().kind, PushOutcomeKind::refused);
  EXPECT_EQ(push().kind, PushOutcomeKind::accepted);
  EXPECT_EQ(server->requests().size(), 3u);
  // One handshake for three requests shows the client kept the connection through an accepted, a
  // refused and another accepted reply.
  EXPECT_EQ(server->handshakes(), 1u);
}

TEST_F(PushRequestTest, NoServiceIsAFailure) {
  server->stop();
  const PushOutcome outcome = push();
  EXPECT_EQ(outcome.kind, PushOutcomeKind::failed);
  // With no server to reach there is no reply, so the status stays 0.
  EXPECT_EQ(outcome.status, 0);
}

}  // namespace
}  // namespace pelmora::services
