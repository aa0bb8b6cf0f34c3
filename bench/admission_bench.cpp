// Admission of one command call, in nanoseconds per call: calls cycle through several keys, from
// the local origin and from remote pages, admitted and refused. Goal: well under 1 microsecond.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>

#include "config/build_hosts.hpp"
#include "config/command_grants.hpp"
#include "shell/acl/command_authority.hpp"

namespace {

using pelmora::shell::CommandAuthority;
using pelmora::shell::PageOrigin;

// Builds the command authority once, on first use, from the compiled-in grants and reuses it for
// every case. A build error is printed and ends the process with status 1 before any timing
// starts.
const CommandAuthority& authority() {
  static const CommandAuthority built = [] {
    auto made = pelmora::config::build_command_authority();
    if (!made) {
      std::cerr << made.error() << "\n";
      std::exit(1);
    }
    return std::move(*made);
  }();
  return built;
}

struct Call {
  const char* key;
  const char* window;
  PageOrigin origin;
};

// Each iteration admits one call and steps to the next, wrapping to the front, so the keys take
// turns instead of one key running in a warm loop. With 4 calls, iterations 0 to 7 use calls 0, 1,
// 2, 3, 0, 1, 2, 3.
void run(benchmark::State& state, const std::vector<Call>& calls) {
  const CommandAuthority& from = authority();
  std::size_t next = 0;
  std::size_t admitted = 0;
  for (auto _ : state) {
    const Call& call = calls[next];
    next = next + 1 == calls.size() ? 0 : next + 1;
    auto result = pelmora::shell::admit_command_call(from, call.key, call.window, "main", call.origin);
    // has_value adds 1 for an admitted call and 0 for a refused one.
    admitted += result.has_value();
    benchmark::DoNotOptimize(result);
  }
  // The counter is the fraction of iterations admitted. For example, 3 admitted out of 4
  // iterations gives 0.75, so the output shows whether a case admitted and refused as its calls
  // intend.
  state.counters["admitted"] = static_cast<double>(admitted) / static_cast<double>(state.iterations());
}

// A page on the allowed host with a path, a query and a fragment, so remote calls carry an origin
// with every URL part present.
const std::string kPage = std::string("https://") + pelmora::config::kAllowedWebHost + "/community-games?tab=2#top";

void LocalHits(benchmark::State& state) {
  run(state, {{"pelmora_app_version", "main", PageOrigin::local()},
              {"plugin:window|title", "main", PageOrigin::local()},
              {"plugin:menu|set_as_windows_menu_for_nsapp", "main", PageOrigin::local()},
              {"plugin:tray|set_icon", "main", PageOrigin::local()}});
}
BENCHMARK(LocalHits);

void RemoteHits(benchmark::State& state) {
  run(state, {{"pelmora_install_windows_update", "main", PageOrigin::remote(kPage)},
              {"pelmora_register_background", "main", PageOrigin::remote(kPage)},
              {"plugin:webview|internal_toggle_devtools", "main", PageOrigin::remote(kPage)},
              {"plugin:app|version", "main", PageOrigin::remote(kPage)}});
}
BENCHMARK(RemoteHits);

// Every call from a page URL not seen just before, so each one is parsed afresh.
void RemoteHitsNewPages(benchmark::State& state) {
  // Builds 64 distinct addresses, kPage followed by 0 to 63, so consecutive calls never repeat a
  // page address.
  std::vector<Call> calls;
  for (int page = 0; page < 64; ++page) {
    calls.push_back({"pelmora_install_windows_update", "main", PageOrigin::remote(kPage + std::to_string(page))});
  }
  run(state, calls);
}
BENCHMARK(RemoteHitsNewPages);

void Misses(benchmark::State& state) {
  // Each call differs from an admitted one in a single respect: a key outside the grants, a key
  // without a local grant, another host, the window label "Main" in another case, or a key one
  // letter short.
  run(state, {{"plugin:window|close", "main", PageOrigin::remote(kPage)},
              {"plugin:notification|notify", "main", PageOrigin::local()},
              {"pelmora_app_version", "main", PageOrigin::remote("https://other.example/community-games")},
              {"pelmora_app_version", "Main", PageOrigin::local()},
              {"pelmora_app_versio", "main", PageOrigin::remote(kPage)}});
}
BENCHMARK(Misses);

// Alternates local and remote origins, an https and a plain http address, and an unknown key, so
// admitted and refused outcomes follow one another.
void Mixed(benchmark::State& state) {
  run(state, {{"pelmora_app_version", "main", PageOrigin::local()},
              {"pelmora_open_external", "main", PageOrigin::remote(kPage)},
              {"plugin:window|close", "main", PageOrigin::local()},
              {"plugin:path|join", "main",
               PageOrigin::remote("http://" + std::string(pelmora::config::kAllowedWebHost) + "/")},
              {"plugin:event|emit", "main", PageOrigin::remote(kPage)},
              {"unknown_command", "main", PageOrigin::local()}});
}
BENCHMARK(Mixed);

}  // namespace

BENCHMARK_MAIN();
