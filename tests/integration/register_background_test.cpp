/*
 * Integration tests for pelmora_register_background and the shell task that wraps it, run against
 * the same recording TLS server. The function trims the token and installation id and checks their
 * byte lengths, sends the registration POST, and only after an accepted reply stores the trimmed
 * pair in a BackgroundState; that state's lock can be poisoned by a holder that throws. The first
 * fixture calls the function directly with its own state. The derived fixture builds a shell app
 * that manages a shared state, then drives host::register_background_task and
 * host::command_handler with CommandRequests whose ReplyChannel records the answer. Results are
 * compared as text: "true", "false" or an error code.
 */
#include "services/register_background.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/build_app_context.hpp"
#include "config/program_assets.hpp"
#include "host/command_router.hpp"
#include "services/push_protocol.hpp"
#include "shell/app.hpp"
#include "shell/memory/memory_backend.hpp"
#include "support/tls_stand_in.hpp"

namespace pelmora::services {
namespace {

using testing::RecordedRequest;
using testing::TlsStandIn;

constexpr char kPath[] = "/functions/v1/community-social-push";
constexpr char kTokenA[] = "session-token-A";
constexpr char kIdA[] = "installation-A";

// "true", "false" or the error code, so a failing check prints it.
std::string answer_of(const std::expected<bool, ErrorCode>& result) {
  return result ? (*result ? "true" : "false") : std::string(code_text(result.error()));
}

std::string header(const RecordedRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (key == name) return value;
  }
  return "<none>";
}

// A holder that fails inside the lock marks it broken for good.
void poison(BackgroundState& state) {
  // The guard lives inside the try block, so the throw unwinds while the lock is held; the catch
  // swallows the exception and lets the test carry on.
  try {
    auto guard = state.lock();
    throw std::runtime_error("failed while holding the lock");
  } catch (const std::runtime_error&) {
  }
}

class RegisterBackgroundTest : public testing::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    if (HasFatalFailure()) return;
    // By default every registration gets a bodyless 200 and is accepted, unless a test scripts a
    // different reply.
    server->handle(kPath, testing::make_reply(200));
  }

  std::string register_pair(std::string_view token, std::string_view id) {
    return answer_of(pelmora_register_background(state, token, id, client_settings));
  }

  std::optional<Registration> stored() { return state.lock().registration(); }

  BackgroundState state;
};

// The argument is an optional Registration; an empty optional never matches.
MATCHER_P2(IsPair, token, id, "") { return arg && arg->session_token == token && arg->installation_id == id; }

// The token must be 8 to 512 bytes and the id 8 to 200 bytes, counted after trimming the outer
// white space. The token is checked first, so when both are out of range the code is
// INVALID_SESSION. For example, four two-byte letters make 8 bytes and pass, while three make 6
// and fail.
TEST_F(RegisterBackgroundTest, TrimsThenCountsBytesTokenFirst) {
  const std::string a7(7, 'a'), a8(8, 'a'), a512(512, 'a'), a513(513, 'a');
  const std::string id8(8, 'i'), id200(200, 'i'), id201(201, 'i'), id7(7, 'i');
  const std::string beh = "\xD8\xA8";  // one letter, two bytes
  const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80", zero_width = "\xE2\x80\x8B";
  struct Case {
    const char* name;
    std::string token;
    std::string id;
    std::string result;        // "true" or the code
    std::string stored_token;  // when accepted
    std::string stored_id;
  };
  const std::vector<Case> cases = {
      {"token 7 bytes", a7, id8, "INVALID_SESSION", "", ""},
      {"token 8 bytes", a8, id8, "true", a8, id8},
      {"token 512 bytes", a512, id8, "true", a512, id8},
      {"token 513 bytes", a513, id8, "INVALID_SESSION", "", ""},
      {"four two-byte letters", beh + beh + beh + beh, id8, "true", beh + beh + beh + beh, id8},
      {"three two-byte letters", beh + beh + beh, id8, "INVALID_SESSION", "", ""},
      {"id 7 bytes", a8, id7, "INVALID_INSTALLATION_ID", "", ""},
      {"id 200 bytes", a8, id200, "true", a8, id200},
      {"id 201 bytes", a8, id201, "INVALID_INSTALLATION_ID", "", ""},
      {"both out of range", a7, id201, "INVALID_SESSION", "", ""},
      {"outer white space goes", " \t\n" + nbsp + ideographic + a8 + ideographic + "\r\n" + nbsp,
       "\u2028 " + id8 + "\x0B\xC2\x85", "true", a8, id8},
      {"trimmed below the minimum", ideographic + ideographic + a7 + nbsp, id8, "INVALID_SESSION", "", ""},
      {"inner white space stays and counts", "abc" + nbsp + "def", " id-" + nbsp + "-id ", "true", "abc" + nbsp + "def",
       "id-" + nbsp + "-id"},
      {"a zero-width space is not white space", zero_width + "abcde", id8, "true", zero_width + "abcde", id8},
  };
  // Counts the accepted cases, which are the only ones that send a request.
  std::size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the stored pair before each case so that a pair left by an earlier case cannot pass
    // the check.
    state.lock().registration().reset();
    EXPECT_EQ(register_pair(c.token, c.id), c.result);
    const auto requests = server->requests();
    if (c.result == "true") {
      ASSERT_EQ(requests.size(), ++sent);
      EXPECT_EQ(header(requests.back(), "X-Community-Token"), c.stored_token);
      // The body is built from the trimmed id, which shows the trimming happens before the request
      // is written.
      EXPECT_EQ(requests.back().body, write_register_request(c.stored_id));
      EXPECT_THAT(stored(), IsPair(c.stored_token, c.stored_id));
    } else {
      EXPECT_EQ(requests.size(), sent) << "nothing is sent for a text of the wrong length";
      EXPECT_EQ(stored(), std::nullopt);
    }
  }
}

TEST_F(RegisterBackgroundTest, SendsTheRegistrationPost) {
  // Outer white space is trimmed from both values, while the quote inside the id is escaped in the
  // JSON. The trimmed id is sent as both deviceToken and installationId, with platform set to
  // "windows".
  ASSERT_EQ(register_pair("  tok\xC3\xA9n-1234 ", "\tinst\"1234\n"), "true");
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& seen = requests[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, kPath);
  std::vector<std::string> ours;
  for (const auto& [name, value] : seen.headers) {
    if (name == "Content-Type" || name == "X-Community-Token") ours.push_back(name + ": " + value);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"Content-Type: application/json", "X-Community-Token: tok\xC3\xA9n-1234"}));
  EXPECT_EQ(
      seen.body,
      R"({"action":"native-register","deviceToken":"inst\"1234","installationId":"inst\"1234","platform":"windows"})");
}

TEST_F(RegisterBackgroundTest, TokenWithALineFeedNeverReachesTheService) {
  // The token has a valid length, so it gets past the length check but is refused before any
  // connection opens, giving NATIVE_REGISTER_FAILED with nothing stored.
  EXPECT_EQ(register_pair("session\ntoken", kIdA), "NATIVE_REGISTER_FAILED");
  EXPECT_EQ(server->connections(), 0u);
  EXPECT_EQ(stored(), std::nullopt);
}

// Any 2xx reply, whatever its body, stores the pair; a later accepted registration overwrites the
// earlier one.
TEST_F(RegisterBackgroundTest, AnyAcceptedReplyStoresThePairAndALaterOneReplacesIt) {
  server->handle(kPath, testing::make_reply(201, "not json {"));
  EXPECT_EQ(register_pair(kTokenA, kIdA), "true");
  EXPECT_THAT(stored(), IsPair(kTokenA, kIdA));
  server->handle(kPath, testing::make_reply(204));
  EXPECT_EQ(register_pair("session-token-B", "installation-B"), "true");
  EXPECT_THAT(stored(), IsPair("session-token-B", "installation-B"));
}

// A 3xx, 4xx or 5xx reply, an off-host redirect and an absent server all give
// NATIVE_REGISTER_FAILED, and in every case pair A stays stored.
TEST_F(RegisterBackgroundTest, FailedOrRefusedRegistrationLeavesTheEarlierOneInForce) {
  ASSERT_EQ(register_pair(kTokenA, kIdA), "true");
  for (const int status : {300, 401, 500}) {
    SCOPED_TRACE(status);
    server->handle(kPath, testing::make_reply(status, R"({"ok":true})"));
    EXPECT_EQ(register_pair("session-token-B", "installation-B"), "NATIVE_REGISTER_FAILED");
    EXPECT_THAT(stored(), IsPair(kTokenA, kIdA));
  }
  // Another host would accept it, but the token must not travel there.
  server->handle("/elsewhere", testing::make_reply(200));
  server->handle(kPath, testing::make_reply(307, "", {{"Location", "https://localhost/elsewhere"}}));
  EXPECT_EQ(register_pair("session-token-B", "installation-B"), "NATIVE_REGISTER_FAILED");
  EXPECT_THAT(stored(), IsPair(kTokenA, kIdA));
  // The last recorded request is not /elsewhere, so the redirect to the other host was never
  // followed.
  EXPECT_NE(server->requests().back().path, "/elsewhere");
  server->stop();
  EXPECT_EQ(register_pair("session-token-B", "installation-B"), "NATIVE_REGISTER_FAILED");
  EXPECT_THAT(stored(), IsPair(kTokenA, kIdA));
}

// The client's limit, 10 seconds in the program, one here. A reply that would come later must not count.
TEST_F(RegisterBackgroundTest, ReplyAfterTheTimeLimitIsAFailure) {
  ASSERT_EQ(register_pair(kTokenA, kIdA), "true");
  // client_settings is passed on each call, so the one-second limit applies from the next call
  // onward. A time between 950 ms and 9 s shows that this limit was used and not the 10-second
  // one.
  client_settings.time_limit = std::chrono::seconds(1);
  auto late = testing::make_reply(200);
  late.delay_before_headers = std::chrono::seconds(30);
  server->handle(kPath, late);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(register_pair("session-token-B", "installation-B"), "NATIVE_REGISTER_FAILED");
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, std::chrono::milliseconds(950));
  EXPECT_LT(took, std::chrono::seconds(9));
  EXPECT_THAT(stored(), IsPair(kTokenA, kIdA));
}

// With the lock poisoned, the request for B and the one for C are still sent, three requests in
// all with A's. Storing then fails with STATE_LOCK_FAILED, and pair A remains.
TEST_F(RegisterBackgroundTest, PoisonedLockAnswersAfterTheRequestAndKeepsThePair) {
  ASSERT_EQ(register_pair(kTokenA, kIdA), "true");
  poison(state);
  EXPECT_EQ(register_pair("session-token-B", "installation-B"), "STATE_LOCK_FAILED");
  EXPECT_EQ(register_pair("session-token-C", "installation-C"), "STATE_LOCK_FAILED");
  EXPECT_EQ(server->requests().size(), 3u);
  EXPECT_THAT(stored(), IsPair(kTokenA, kIdA));
  // Length checks still come first.
  EXPECT_EQ(register_pair("short", kIdA), "INVALID_SESSION");
  // "short" fails the length check, so no fourth request is made.
  EXPECT_EQ(server->requests().size(), 3u);
}

// The call as the shell hands it over: arguments read by key, one answer as JSON.
class RegisterBackgroundTaskTest : public RegisterBackgroundTest {
 protected:
  // The builder manages shared_state, so the task and shared_stored() see the same
  // BackgroundState.
  void SetUp() override {
    RegisterBackgroundTest::SetUp();
    shell::Builder builder;
    builder.manage(shared_state);
    auto built =
        builder.build(config::build_app_context(config::program_assets()), std::make_unique<shell::MemoryBackend>());
    ASSERT_TRUE(built.has_value());
    app.emplace(built->handle());
  }

  // count shows that exactly one answer was given.
  struct Answer {
    int count = 0;
    bool ok = false;
    std::string json;
  };

  // The reply channel writes into the shared Answer; the shared_ptr keeps it alive for as long as
  // anything holds the channel.
  shell::CommandRequest call(std::string command, nlohmann::json payload, std::shared_ptr<Answer> answer) {
    return shell::CommandRequest(std::move(command), std::move(payload), *app, "main",
                                 shell::ReplyChannel([answer](bool ok, std::string json) {
                                   ++answer->count;
                                   answer->ok = ok;
                                   answer->json = std::move(json);
                                 }));
  }

  // The Answer is read right after the call returns, so these tests expect
  // register_background_task to have answered by then.
  Answer run_task(nlohmann::json payload) {
    auto answer = std::make_shared<Answer>();
    host::register_background_task(call("pelmora_register_background", std::move(payload), answer), client_settings);
    return *answer;
  }

  std::optional<Registration> shared_stored() { return shared_state->lock().registration(); }

  std::shared_ptr<BackgroundState> shared_state = std::make_shared<BackgroundState>();
  std::optional<shell::AppHandle> app;
};

TEST_F(RegisterBackgroundTaskTest, AnswersTrueOrTheCodeAsAJsonString) {
  // The extra key is ignored. Success answers the JSON text true, and a failure answers its code
  // as a quoted JSON string.
  Answer answer = run_task({{"token", kTokenA}, {"installationId", kIdA}, {"extra", 1}});
  EXPECT_EQ(answer.count, 1);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "true");
  EXPECT_THAT(shared_stored(), IsPair(kTokenA, kIdA));

  answer = run_task({{"token", "short"}, {"installationId", kIdA}});
  EXPECT_EQ(answer.count, 1);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, "\"INVALID_SESSION\"");
}

// The answer must be exactly the error the shell's read_text_argument gives for that key. With a
// null token and no id the complaint names the token, which shows the token is read first. Only
// the first, valid call ever reaches the server.
TEST_F(RegisterBackgroundTaskTest, ArgumentErrorsAreTheShellsAndRunNothing) {
  ASSERT_EQ(run_task({{"token", kTokenA}, {"installationId", kIdA}}).json, "true");
  struct Case {
    const char* name;
    nlohmann::json payload;
    std::string key;  // the argument the shell complains about
  };
  const std::vector<Case> cases = {
      {"no installationId", {{"token", "session-token-B"}}, "installationId"},
      {"token as a number", {{"token", 12345678}, {"installationId", "installation-B"}}, "token"},
      {"token read first", {{"token", nullptr}}, "token"},
      {"not an object", nlohmann::json::array({"session-token-B", "installation-B"}), "token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = std::make_shared<Answer>();
    shell::CommandRequest request = call("pelmora_register_background", c.payload, answer);
    // The expected error is computed from the request before it is moved into the task.
    const std::string expected = request.read_text_argument(c.key).error().value.dump();
    host::register_background_task(std::move(request), client_settings);
    EXPECT_EQ(answer->count, 1);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->json, expected);
  }
  EXPECT_EQ(server->requests().size(), 1u);
  EXPECT_THAT(shared_stored(), IsPair(kTokenA, kIdA));
}

TEST_F(RegisterBackgroundTaskTest, RouterReturnsAtOnceAndTheTaskAnswersLater) {
  auto slow = testing::make_reply(200);
  slow.delay_before_headers = std::chrono::milliseconds(300);
  server->handle(kPath, slow);
  auto answered = std::make_shared<std::promise<std::string>>();
  auto answer = answered->get_future();
  shell::CommandRequest request("pelmora_register_background", {{"token", kTokenA}, {"installationId", kIdA}}, *app,
                                "main", shell::ReplyChannel([answered](bool ok, std::string json) {
                                  answered->set_value((ok ? "ok " : "err ") + json);
                                }));
  // command_handler returns at once while the reply is still held back by 300 ms; the future being
  // not ready at 0 ms shows that the answer comes later, from the task.
  EXPECT_TRUE(host::command_handler({.push_client = client_settings})(std::move(request)));
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answer.get(), "ok true");
  EXPECT_THAT(shared_stored(), IsPair(kTokenA, kIdA));
}

}  // namespace
}  // namespace pelmora::services
