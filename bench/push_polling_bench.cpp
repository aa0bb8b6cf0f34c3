// Sends rounds of 100 polls, each round through one client, to Debian's nginx over HTTP/2 and over
// HTTP/1.1 and to the TLS stand-in, all on 127.0.0.1, and prints the TLS handshakes (and resumed
// ones) that each server saw and the CPU time spent per round. The goal is one handshake per 100
// polls. Usage: push_polling_bench [rounds]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "services/push_request.hpp"
#include "support/nginx_peer.hpp"
#include "support/tls_stand_in.hpp"

namespace {

using pelmora::services::PushOutcomeKind;

// Each round uses one new client for this many polls, and the goal allows it exactly one full
// handshake.
constexpr int kPollsPerRound = 100;

// User plus system CPU seconds for RUSAGE_THREAD or RUSAGE_SELF. The difference of two calls gives
// the CPU spent between them.
double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Three notifications with non-ASCII titles and bodies. A poll counts as accepted only when its
// body equals this text byte for byte.
std::string poll_reply() {
  std::string reply = R"({"notifications":[)";
  for (int i = 0; i < 3; ++i) {
    reply += std::string(i == 0 ? "" : ",") + R"({"title":"عنوان )" + std::to_string(i) + R"(","body":"نص الإشعار"})";
  }
  return reply + "]}";
}

// Counts since the server started. measure subtracts a reading taken before a round from one taken
// after it.
struct Handshakes {
  std::size_t full = 0;
  std::size_t resumed = 0;
};

// One server under test: how a client reaches it, and the handshakes it has counted so far.
struct Peer {
  const char* name;
  pelmora::platform::HttpsClientSettings settings;
  std::function<Handshakes()> handshakes;
};

// Polls in rounds; false when a round missed the goal.
bool measure(const Peer& peer, int rounds, const std::string& reply) {
  const std::string body = R"({"action":"windows-poll","installationId":"installation-0001"})";
  bool goal_met = true;
  // Each round makes a fresh client, so its first poll must handshake. The one-handshake goal
  // holds only if that connection serves all 100 polls.
  for (int round = 1; round <= rounds; ++round) {
    // Read before the client exists, so the new client's handshake falls inside this round's
    // difference.
    const Handshakes before = peer.handshakes();
    const double thread_before = cpu_seconds(RUSAGE_THREAD);
    const double process_before = cpu_seconds(RUSAGE_SELF);
    const auto wall_before = std::chrono::steady_clock::now();

    auto client = pelmora::platform::HttpsClient::create(peer.settings);
    if (!client) {
      std::fprintf(stderr, "client: %s\n", client.error().detail.c_str());
      return false;
    }
    int accepted = 0;
    for (int poll = 0; poll < kPollsPerRound; ++poll) {
      const auto outcome = pelmora::services::send_push_request(*client, "session-token-0001", body, true);
      if (outcome.kind == PushOutcomeKind::accepted && outcome.body_read_ok && outcome.body == reply) ++accepted;
    }

    const double wall_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_before).count();
    // Thread CPU covers only this polling thread. Process CPU also takes in any other thread of
    // this process.
    const double thread_ms = (cpu_seconds(RUSAGE_THREAD) - thread_before) * 1000;
    const double process_ms = (cpu_seconds(RUSAGE_SELF) - process_before) * 1000;
    const Handshakes after = peer.handshakes();
    const std::size_t handshakes = after.full - before.full;
    std::printf("%-17s %5d  %5d  %10zu  %7zu  %13.1f  %14.1f  %7.1f\n", peer.name, round, accepted, handshakes,
                after.resumed - before.resumed, thread_ms, process_ms, wall_ms);
    // A round meets the goal only with all 100 polls accepted and exactly one full handshake.
    // Resumed handshakes are printed but not held against it.
    if (accepted != kPollsPerRound || handshakes != 1) goal_met = false;
  }
  return goal_met;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string reply = poll_reply();

  auto stand_in = pelmora::testing::TlsStandIn::start();
  if (!stand_in) {
    std::fprintf(stderr, "stand-in: %s\n", stand_in.error().c_str());
    return 2;
  }
  (*stand_in)->handle("/functions/v1/community-social-push", pelmora::testing::make_reply(200, reply));
  auto nginx_h2 = pelmora::testing::NginxPeer::start({.http2 = true, .push_reply = reply});
  auto nginx_h1 = pelmora::testing::NginxPeer::start({.http2 = false, .push_reply = reply});
  if (!nginx_h2 || !nginx_h1) {
    // Prints the error of whichever server failed, checking the HTTP/2 one first.
    std::fprintf(stderr, "nginx: %s\n", (!nginx_h2 ? nginx_h2 : nginx_h1).error().c_str());
    return 2;
  }
  // Returns a function that reads the server's request log and counts its connections and resumed
  // connections. It holds the server by reference, so the server must outlive `peers`.
  const auto nginx_handshakes = [](const pelmora::testing::NginxPeer& server) {
    return [&server] {
      const auto requests = server.requests();
      return Handshakes{pelmora::testing::connections_of(requests), pelmora::testing::resumed_connections_of(requests)};
    };
  };
  const Peer peers[] = {
      {"nginx HTTP/2", (*nginx_h2)->client_settings(), nginx_handshakes(**nginx_h2)},
      {"nginx HTTP/1.1", (*nginx_h1)->client_settings(), nginx_handshakes(**nginx_h1)},
      {"stand-in HTTP/1.1", (*stand_in)->client_settings(),
       [&server = **stand_in] {
         return Handshakes{server.handshakes(), 0};
       }},
  };

  bool goal_met = true;
  std::printf("server            round  polls  handshakes  resumed  client-cpu-ms  process-cpu-ms  wall-ms\n");
  // measure runs before the &&, so every peer is measured even after an earlier one missed the
  // goal.
  for (const Peer& peer : peers) goal_met = measure(peer, rounds, reply) && goal_met;
  std::printf("goal (every poll accepted, one handshake per %d polls): %s\n", kPollsPerRound,
              goal_met ? "met" : "missed");
  return goal_met ? 0 : 1;
}
