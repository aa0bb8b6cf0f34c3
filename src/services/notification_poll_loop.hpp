#pragma once
// The background loop that turns the push service's waiting notifications into desktop notifications.
#include <chrono>
#include <cstddef>
#include <functional>

#include "platform/https_client.hpp"
#include "platform/tasks.hpp"
#include "services/push_protocol.hpp"
#include "shell/app.hpp"

namespace pelmora::services {

inline constexpr std::chrono::seconds kPollWait{4};
inline constexpr std::size_t kShownPerReply = 20;
inline constexpr std::size_t kShownTitleChars = 160;
inline constexpr std::size_t kShownBodyChars = 500;

// One cycle after its wait: copies the registration under the lock (a poisoned lock counts as
// none), polls with it, and shows at most the first 20 notifications of an accepted, readable
// reply, texts cut to 160 and 500 characters. Every failure ends the cycle in silence.
// Runs on a worker task; blocks up to the poll's time limit plus the showing.
void run_poll_cycle(const shell::AppHandle& app, platform::HttpsClient& client);

// What the loop takes from the system; tests replace parts of it.
struct PollLoopSeams {
  // Its time limit is each poll's; a client without one polls within 10 seconds all the same.
  platform::HttpsClientSettings client{.time_limit = kPushTimeLimit};
  std::function<void(std::chrono::milliseconds)> sleep = &platform::sleep_for;
};

// Waits 4 seconds before every cycle, for ever, on one client for the loop's whole life.
// Runs on a worker task of its own; never returns.
[[noreturn]] void notification_poll_loop(shell::AppHandle app);
[[noreturn]] void notification_poll_loop(shell::AppHandle app, const PollLoopSeams& seams);

}  // namespace pelmora::services
