// Sends rounds of 100 polls, each round through one client, to the TLS stand-in on 127.0.0.1 and
// prints the TLS handshakes the server counted and the CPU time spent per round. The goal is one
// handshake per 100 polls. Usage: push_polling_bench [rounds]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "services/push_request.hpp"
#include "support/tls_stand_in.hpp"

namespace {

using pelmora::services::PushOutcomeKind;

constexpr int kPollsPerRound = 100;

double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  auto started = pelmora::testing::TlsStandIn::start();
  if (!started) {
    std::fprintf(stderr, "stand-in: %s\n", started.error().c_str());
    return 2;
  }
  auto& server = **started;
  std::string reply = R"({"notifications":[)";
  for (int i = 0; i < 3; ++i) {
    reply += std::string(i == 0 ? "" : ",") + R"({"title":"عنوان )" + std::to_string(i) + R"(","body":"نص الإشعار"})";
  }
  reply += "]}";
  server.handle("/functions/v1/community-social-push", pelmora::testing::make_reply(200, reply));
  const std::string body = R"({"action":"windows-poll","installationId":"installation-0001"})";

  bool goal_met = true;
  std::printf("round  polls  handshakes  client-cpu-ms  process-cpu-ms  wall-ms\n");
  for (int round = 1; round <= rounds; ++round) {
    const std::size_t handshakes_before = server.handshakes();
    const double thread_before = cpu_seconds(RUSAGE_THREAD);
    const double process_before = cpu_seconds(RUSAGE_SELF);
    const auto wall_before = std::chrono::steady_clock::now();

    auto client = pelmora::platform::HttpsClient::create(server.client_settings());
    if (!client) {
      std::fprintf(stderr, "client: %s\n", client.error().detail.c_str());
      return 2;
    }
    int accepted = 0;
    for (int poll = 0; poll < kPollsPerRound; ++poll) {
      const auto outcome = pelmora::services::send_push_request(*client, "session-token-0001", body, true);
      if (outcome.kind == PushOutcomeKind::accepted && outcome.body_read_ok && outcome.body == reply) ++accepted;
    }

    const double wall_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_before).count();
    const double thread_ms = (cpu_seconds(RUSAGE_THREAD) - thread_before) * 1000;
    const double process_ms = (cpu_seconds(RUSAGE_SELF) - process_before) * 1000;
    const std::size_t handshakes = server.handshakes() - handshakes_before;
    std::printf("%5d  %5d  %10zu  %13.1f  %14.1f  %7.1f\n", round, accepted, handshakes, thread_ms, process_ms,
                wall_ms);
    if (accepted != kPollsPerRound || handshakes != 1) goal_met = false;
  }
  std::printf("goal (every poll accepted, one handshake per %d polls): %s\n", kPollsPerRound,
              goal_met ? "met" : "missed");
  return goal_met ? 0 : 1;
}
