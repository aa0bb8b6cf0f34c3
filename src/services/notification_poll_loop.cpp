/*
 * Runs the endless background poll. Each cycle sleeps, makes sure an HTTPS client exists, and then
 * calls run_poll_cycle. That function copies the stored registration, posts a poll carrying its
 * session token, parses the reply and hands the first notifications to the desktop notifier. The
 * registration is copied out, so the state lock is already released when the network exchange
 * starts.
 */
#include "services/notification_poll_loop.hpp"

#include <optional>
#include <utility>

#include "platform/text.hpp"
#include "services/background_state.hpp"
#include "services/poll_response.hpp"
#include "services/push_protocol.hpp"
#include "services/push_request.hpp"
#include "shell/notification.hpp"

namespace pelmora::services {
namespace {

// The guard is local, so the lock ends on return and the caller works on its own copy. A missing
// state and a poisoned lock both give nothing, and the cycle then skips.
std::optional<Registration> copy_registration(const shell::AppHandle& app) {
  const auto state = app.state<BackgroundState>();
  if (!state) return std::nullopt;
  auto guard = state->lock();
  if (guard.poisoned()) return std::nullopt;
  return guard.registration();
}

}  // namespace

void run_poll_cycle(const shell::AppHandle& app, platform::HttpsClient& client) {
  const std::optional<Registration> registration = copy_registration(app);
  if (!registration) return;

  const PushOutcome outcome =
      send_push_request(client, registration->session_token, write_poll_request(registration->installation_id), true);
  if (outcome.kind != PushOutcomeKind::accepted || !outcome.body_read_ok) return;
  const auto response = parse_poll_response(outcome.body);
  if (!response) return;

  const auto notifier = app.notifier();
  if (!notifier) return;
  std::size_t shown = 0;
  for (const PollNotification& notification : response->notifications) {
    // The post-increment compares the count taken before this notification. With 20, the 21st
    // notification sees 20 and stops the loop.
    if (shown++ == kShownPerReply) break;
    shell::NotificationData data = shell::new_notification_data();
    data.title = platform::copy_first_chars(notification.title, kShownTitleChars);
    data.body = platform::copy_first_chars(notification.body, kShownBodyChars);
    // Shown or not, the next one follows.
    static_cast<void>(notifier->show_desktop_notification(data));
  }
}

void notification_poll_loop(shell::AppHandle app) { notification_poll_loop(std::move(app), PollLoopSeams{}); }

void notification_poll_loop(shell::AppHandle app, const PollLoopSeams& seams) {
  // The client is built once and kept across cycles. If building fails, the client stays empty for
  // the retry below.
  auto client = platform::HttpsClient::create(seams.client);
  for (;;) {
    seams.sleep(kPollWait);
    // A client that could not be built is tried again next cycle rather than never.
    if (!client) client = platform::HttpsClient::create(seams.client);
    if (client) run_poll_cycle(app, *client);
  }
}

}  // namespace pelmora::services
