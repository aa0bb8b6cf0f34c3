/*
 * Runs notification_poll_loop on its own thread against a TLS test server. Its sleep seam is
 * replaced by a recorder that notes each wait's length, its time, the request count and the shown
 * count, and throws StopLoop after a chosen number of cycles. Tests store a token and installation
 * pair in the shared BackgroundState, script the server's replies for kPath, and then compare what
 * reached the server with what RecordingSink was handed. The sleep runs between cycles, so the
 * first recorded entry precedes any poll and each later entry follows one whole cycle.
 */
#include "services/notification_poll_loop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/background_state.hpp"
#include "services/push_protocol.hpp"
#include "shell/app.hpp"
#include "support/memory_app.hpp"
#include "support/tls_stand_in.hpp"

namespace pelmora::services {
namespace {

using namespace std::chrono_literals;
using testing::RecordedRequest;
using testing::StandInReply;
using testing::TlsStandIn;

constexpr char kPath[] = "/functions/v1/community-social-push";

std::string header(const RecordedRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (key == name) return value;
  }
  return "<none>";
}

// Keeps the given order in the "notifications" array. The dump always ends in "]}", which the
// bad-reply test relies on when it splices in an extra entry.
std::string reply_of(const std::vector<std::pair<std::string, std::string>>& notifications) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [title, body] : notifications) list.push_back({{"title", title}, {"body", body}});
  return nlohmann::json{{"notifications", list}}.dump();
}

// Concatenates piece `times` times; a count of 0 gives an empty string.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Records every notification handed over; refuses those whose title is listed.
class RecordingSink : public shell::NotificationSink {
 public:
  // The fields are optional so that a field the loop left unset stays distinct from an empty text,
  // which the empty-text case checks.
  struct Attempt {
    std::optional<std::string> title;
    std::optional<std::string> body;
  };
  // Records the attempt before deciding whether to refuse it, so refused notifications still
  // appear in attempts() and titles(). A refusal returns an error instead of throwing.
  std::expected<void, shell::Error> show(const shell::NotificationData& data) override {
    std::lock_guard lock(mutex_);
    attempts_.push_back({data.title, data.body});
    if (data.title && refused.contains(*data.title)) return std::unexpected(shell::Error{"refused"});
    return {};
  }
  // Returns a copy taken under the lock, so the test thread can read it while the loop thread may
  // still be calling show.
  std::vector<Attempt> attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
  }
  // An unset title becomes "<unset>", so it can never compare equal to a real empty title.
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const Attempt& a : attempts()) out.push_back(a.title.value_or("<unset>"));
    return out;
  }
  // Set this before run_cycles starts the loop thread, because show reads it on that thread.
  std::set<std::string> refused;

 private:
  // Declared mutable so the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<Attempt> attempts_;
};

// Thrown from the wait to end the otherwise endless loop.
struct StopLoop {};

class NotificationPollLoopTest : public testing::StandInTest {
 protected:
  // Skips building the app when StandInTest::SetUp already failed fatally. memory_app wires state
  // and sink into the handle the loop runs against.
  void SetUp() override {
    StandInTest::SetUp();
    if (HasFatalFailure()) return;
    app = testing::memory_app(state, sink);
    ASSERT_TRUE(app.has_value());
  }

  // Replaces any earlier pair under the state's lock; the loop picks it up from the next cycle on.
  void register_pair(std::string token, std::string id) {
    state->lock().registration() = Registration{std::move(token), std::move(id)};
  }

  // Runs the loop for `cycles` whole cycles. `before_cycle(i)` runs inside the i-th wait, when
  // the loop is between cycles; the wait after the last cycle ends the loop.
  void run_cycles(std::size_t cycles, std::function<void(std::size_t)> before_cycle = {}) {
    // Counts the waits that let a cycle follow. Once it equals `cycles`, the next wait throws. For
    // example, with cycles 2, waits 0 and 1 return and wait 2 throws, leaving three recorded
    // entries.
    std::size_t waits = 0;
    PollLoopSeams seams{.client = client_settings};
    // Everything is recorded before the stop check, so the final wait is captured too and every
    // recorded vector ends with cycles+1 entries. The seam only records and never sleeps, so waits
    // add no real time.
    seams.sleep = [&](std::chrono::milliseconds duration) {
      waits_seen.push_back(duration);
      wait_times.push_back(std::chrono::steady_clock::now());
      requests_at_wait.push_back(server->requests().size());
      shown_at_wait.push_back(sink->attempts().size());
      if (waits == cycles) throw StopLoop{};
      // Index n runs inside wait n, just before cycle n. A change made at index 2 is therefore
      // first seen by the third cycle.
      if (before_cycle) before_cycle(waits);
      ++waits;
    };
    // StopLoop is caught on the loop thread itself. Any other exception escaping the thread would
    // terminate the test program.
    std::thread loop([this, &seams] {
      try {
        notification_poll_loop(*app, seams);
      } catch (const StopLoop&) {
      }
    });
    // Joining guarantees the recorded vectors are complete and no longer being written when the
    // test reads them.
    loop.join();
  }

  std::shared_ptr<BackgroundState> state = std::make_shared<BackgroundState>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::optional<shell::AppHandle> app;
  std::vector<std::chrono::milliseconds> waits_seen;
  std::vector<std::chrono::steady_clock::time_point> wait_times;
  std::vector<std::size_t> requests_at_wait;
  std::vector<std::size_t> shown_at_wait;
};

TEST_F(NotificationPollLoopTest, WaitsFourSecondsBeforeEveryCycleAndPollsOnlyOnceRegistered) {
  // One fixed reply serves every poll to kPath.
  server->handle(kPath, testing::make_reply(200, reply_of({{"t", "b"}})));
  // Waits 0 and 1 find no registration, so cycles 0 and 1 send nothing. The pair lands in wait 2,
  // so cycles 2 and 3 poll, giving request counts 0,0,0,1,2 over the five waits.
  run_cycles(4, [&](std::size_t cycle) {
    if (cycle == 2) register_pair("session-token-A", "installation-A");
  });
  // Five waits for four cycles, each 4000 ms, including the waits before cycles that sent no poll.
  EXPECT_EQ(waits_seen, std::vector<std::chrono::milliseconds>(5, 4000ms));
  EXPECT_EQ(requests_at_wait, (std::vector<std::size_t>{0, 0, 0, 1, 2}));

  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const RecordedRequest& seen : requests) {
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, kPath);
    EXPECT_EQ(header(seen, "Content-Type"), "application/json");
    EXPECT_EQ(header(seen, "X-Community-Token"), "session-token-A");
    EXPECT_EQ(seen.body, R"({"action":"windows-poll","installationId":"installation-A"})");
  }
  // Two polls but only one TLS handshake, so the connection from the first poll was kept for the
  // second.
  EXPECT_EQ(server->handshakes(), 1u) << "one client serves every poll";
  EXPECT_EQ(sink->titles(), (std::vector<std::string>{"t", "t"}));
}

TEST_F(NotificationPollLoopTest, ShowsTheFirstTwentyInReplyOrderEveryTime) {
  std::vector<std::pair<std::string, std::string>> notifications;
  std::vector<std::string> first_twenty;
  // Builds 25 notifications, of which only the first 20 are expected to be shown in each cycle.
  for (int i = 1; i <= 25; ++i) {
    notifications.emplace_back("title " + std::to_string(i), "body " + std::to_string(i));
    if (i <= 20) first_twenty.push_back("title " + std::to_string(i));
  }
  server->handle(kPath, testing::make_reply(200, reply_of(notifications)));
  register_pair("session-token-A", "installation-A");
  run_cycles(2);
  std::vector<std::string> twice = first_twenty;
  twice.insert(twice.end(), first_twenty.begin(), first_twenty.end());
  EXPECT_EQ(sink->titles(), twice);
  // Index 19 is the 20th attempt, which checks that bodies stay paired with their titles right at
  // the cut.
  EXPECT_EQ(sink->attempts()[19].body, "body 20");
  // Each wait begins once the whole reply has been handed over.
  EXPECT_EQ(shown_at_wait, (std::vector<std::size_t>{0, 20, 40}));
}

TEST_F(NotificationPollLoopTest, CutsTextsByCharactersAndShowsEmptyOnesEmpty) {
  const std::string arabic = "\xD8\xB9";         // two bytes
  const std::string emoji = "\xF0\x9F\x94\x94";  // outside the Basic Multilingual Plane
  struct Case {
    std::string title;
    std::string body;
    std::string shown_title;
    std::string shown_body;
  };
  // The limits are 160 characters for titles and 500 for bodies, counted in characters, not bytes.
  // The two-byte piece repeated 501 times is cut to 500 copies, which is 1000 bytes. The four-byte
  // piece keeps 160 whole copies, so it counts as one character and is never split. The leading
  // "a" counts toward 500, leaving 499 copies. Empty texts must arrive as empty strings, not
  // unset.
  const std::vector<Case> cases = {
      {std::string(200, 't'), std::string(600, 'b'), std::string(160, 't'), std::string(500, 'b')},
      {std::string(160, 't'), std::string(500, 'b'), std::string(160, 't'), std::string(500, 'b')},
      {repeat(arabic, 160), repeat(arabic, 501), repeat(arabic, 160), repeat(arabic, 500)},
      {repeat(emoji, 161), "a" + repeat(emoji, 500), repeat(emoji, 160), "a" + repeat(emoji, 499)},
      {"", "", "", ""},
  };
  std::vector<std::pair<std::string, std::string>> notifications;
  for (const Case& c : cases) notifications.emplace_back(c.title, c.body);
  server->handle(kPath, testing::make_reply(200, reply_of(notifications)));
  register_pair("session-token-A", "installation-A");
  run_cycles(1);

  const auto attempts = sink->attempts();
  // Every case is handed over, including the empty one; none is skipped.
  ASSERT_EQ(attempts.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(attempts[i].title, cases[i].shown_title);
    EXPECT_EQ(attempts[i].body, cases[i].shown_body);
  }
}

TEST_F(NotificationPollLoopTest, RefusedNotificationDoesNotStopTheNext) {
  // With "first" in refused, the sink returns an error for that notification only.
  sink->refused = {"first"};
  server->handle(kPath, testing::make_reply(200, reply_of({{"first", "1"}, {"second", "2"}, {"third", "3"}})));
  register_pair("session-token-A", "installation-A");
  run_cycles(1);
  // All three were attempted, so an error from the sink for one entry does not end the rest of the
  // list.
  EXPECT_EQ(sink->titles(), (std::vector<std::string>{"first", "second", "third"}));
}

TEST_F(NotificationPollLoopTest, BadRepliesShowNothingAndTheNextCycleFollows) {
  // Nine replies are used, one per cycle, and only the 7th and the 9th are good.
  const std::string good = reply_of({{"shown", "body"}});
  std::vector<std::pair<std::string, std::string>> with_bad_last(24, {"t", "b"});
  std::string bad_last = reply_of(with_bad_last);
  // Inserting before the final two characters, "]}", appends a 25th object after the 24 good ones.
  // That single bad entry must make the whole reply show nothing, including the 24 good entries.
  bad_last.insert(bad_last.size() - 2, R"(,{"title":"t"})");  // the 25th lacks "body"
  // drop_after 100 cuts the 20000-byte body short, so the reply ends partway through.
  StandInReply dropped = testing::make_reply(200, reply_of({{"dropped", std::string(20000, 'x')}}));
  dropped.drop_after = 100;
  // If the 307 were followed, "elsewhere" would be shown and an extra request counted; neither is
  // expected.
  server->handle("/elsewhere", testing::make_reply(200, reply_of({{"elsewhere", "body"}})));
  // The Content-Length value gets a leading '+' in place of the usual length header.
  StandInReply malformed_length = testing::make_reply(200, reply_of({{"malformed", "body"}}));
  malformed_length.no_length = true;
  malformed_length.headers = {{"Content-Length", "+" + std::to_string(malformed_length.body.size())}};
  StandInReply hung_up;  // on the connection that the reply before kept open
  hung_up.hang_up = testing::Hangup::reset;
  const std::vector<StandInReply> replies = {
      testing::make_reply(401, reply_of({{"refused", "body"}})),
      testing::make_reply(200, "not json"),
      dropped,
      testing::make_reply(200, bad_last),
      testing::make_reply(307, "", {{"Location", "https://localhost/elsewhere"}}),
      malformed_length,
      testing::make_reply(200, good),
      hung_up,
      testing::make_reply(200, reply_of({{"shown again", "body"}})),
  };
  // Replies are served in order, one per request. Any request beyond the nine gets a 404 and would
  // also raise the request counts.
  server->handle(kPath, [&, next = std::size_t{0}](const RecordedRequest&) mutable {
    return next < replies.size() ? replies[next++] : testing::make_reply(404);
  });
  register_pair("session-token-A", "installation-A");
  run_cycles(replies.size());
  // One poll per cycle: none is followed elsewhere or sent again within its cycle.
  std::vector<std::size_t> one_each(replies.size() + 1);
  for (std::size_t i = 0; i < one_each.size(); ++i) one_each[i] = i;
  // The counts must be 0,1,...,9, meaning exactly one request per cycle whatever went wrong with
  // the reply.
  EXPECT_EQ(requests_at_wait, one_each);
  EXPECT_EQ(waits_seen, std::vector<std::chrono::milliseconds>(replies.size() + 1, 4000ms));
  // Only replies 7 and 9 are shown. The reset in cycle 8 did not stop cycle 9 from polling again
  // on the same loop.
  EXPECT_EQ(sink->titles(), (std::vector<std::string>{"shown", "shown again"}));
}

// The limit of each poll is the client's: 10 seconds in the program, one here.
TEST_F(NotificationPollLoopTest, AServiceSilentPastThePollsLimitShowsNothingAndTheUsualWaitFollows) {
  // Checks the default seam value before the fixture's own settings are shortened. run_cycles
  // passes client_settings as seams.client.
  EXPECT_EQ(PollLoopSeams{}.client.time_limit, 10s);
  client_settings.time_limit = 1s;
  StandInReply silent = testing::make_reply(200, reply_of({{"late", "body"}}));
  // Headers arrive 4 s late, past the 1 s limit, so the first poll fails.
  silent.delay_before_headers = 4s;
  server->handle(kPath, [&, calls = 0](const RecordedRequest&) mutable {
    return ++calls == 1 ? silent : testing::make_reply(200, reply_of({{"shown", "body"}}));
  });
  register_pair("session-token-A", "installation-A");
  run_cycles(2);
  ASSERT_EQ(wait_times.size(), 3u);
  // At least 950 ms passes between the first two waits, so cycle 0 lasted about the 1 s limit,
  // allowing 50 ms of timer slack.
  EXPECT_GE(wait_times[1] - wait_times[0], 950ms);
  // The wait after a timed-out poll is the usual 4000 ms, neither shortened nor lengthened.
  EXPECT_EQ(waits_seen, std::vector<std::chrono::milliseconds>(3, 4000ms));
  EXPECT_EQ(requests_at_wait, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(sink->titles(), std::vector<std::string>{"shown"});
}

TEST_F(NotificationPollLoopTest, PollNotAnsweredWithinItsLimitShowsNothingAndTheNextCycleFollows) {
  client_settings.time_limit = 1s;
  StandInReply late = testing::make_reply(200, reply_of({{"late", "body"}}));
  // 30 s is far past both the 1 s limit and the 10 s default, so the bounds on `took` show which
  // of them ended the poll.
  late.delay_before_headers = 30s;
  const std::vector<StandInReply> replies = {late, testing::make_reply(200, reply_of({{"next", "body"}}))};
  server->handle(kPath, [&, next = std::size_t{0}](const RecordedRequest&) mutable { return replies.at(next++); });
  register_pair("session-token-A", "installation-A");
  const auto started = std::chrono::steady_clock::now();
  run_cycles(2);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(sink->titles(), std::vector<std::string>{"next"});
  EXPECT_EQ(requests_at_wait, (std::vector<std::size_t>{0, 1, 2}));
  // The limit ended the first poll, not the service's answer 30 s later nor the default 10 s.
  EXPECT_GE(took, 950ms);
  // Under 9 s rules out both the 10 s default and waiting for the reply. The sleep seam adds no
  // time of its own.
  EXPECT_LT(took, 9s);
}

TEST_F(NotificationPollLoopTest, NewRegistrationTakesEffectFromTheNextCycle) {
  // The second pair lands while the first poll is in flight.
  server->handle(kPath, [&](const RecordedRequest&) {
    register_pair("session-token-B", "installation-B");
    return testing::make_reply(200, reply_of({}));
  });
  register_pair("session-token-A", "installation-A");
  run_cycles(2);
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(header(requests[0], "X-Community-Token"), "session-token-A");
  EXPECT_EQ(requests[0].body, write_poll_request("installation-A"));
  EXPECT_EQ(header(requests[1], "X-Community-Token"), "session-token-B");
  EXPECT_EQ(requests[1].body, write_poll_request("installation-B"));
}

TEST_F(NotificationPollLoopTest, PoisonedLockEndsPolling) {
  server->handle(kPath, testing::make_reply(200, reply_of({})));
  register_pair("session-token-A", "installation-A");
  // In wait 1, the state's lock is held while an exception unwinds. Cycle 0 had already polled
  // once. Afterwards the loop still waits before each cycle but sends no further poll, so the
  // count stays at 1 through waits 2 and 3.
  run_cycles(3, [&](std::size_t cycle) {
    if (cycle != 1) return;
    try {
      auto guard = state->lock();
      throw std::runtime_error("failed while holding the lock");
    } catch (const std::runtime_error&) {
    }
  });
  EXPECT_EQ(requests_at_wait, (std::vector<std::size_t>{0, 1, 1, 1}));
}

}  // namespace
}  // namespace pelmora::services
