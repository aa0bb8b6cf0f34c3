// Downloads a 200 MiB installer from the TLS stand-in on 127.0.0.1 and verifies it, through the update
// command (everything but the process start) and, as the baseline, through `curl -o FILE` followed by
// `sha256sum FILE`. Each side runs in child processes of its own, so that wall time and peak resident
// memory are theirs alone. Goals: at most 1.0x the baseline's time; peak memory at most 1.1x the body.
// Usage: update_download_bench [rounds]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/build_hosts.hpp"
#include "platform/sha256.hpp"
#include "services/install_update.hpp"
#include "services/updater.hpp"
#include "shell/app.hpp"
#include "shell/memory/memory_backend.hpp"
#include "support/tls_stand_in.hpp"

// Passed to posix_spawnp so that each child inherits this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// 200 << 20 = 209,715,200 bytes.
constexpr std::size_t kBodySize = std::size_t{200} << 20;

// One side's result for a round. `seconds` is wall time from spawn to reap, and `ok` is set only
// on exit status 0.
struct Run {
  double seconds = 0;
  long peak_kib = 0;  // the largest resident set of the processes of one side
  bool ok = false;
};

// Runs `arguments` as a child and waits for it; its own peak resident memory comes from wait4.
Run run_child(const std::vector<std::string>& arguments) {
  // The pointers point into `arguments`, which must outlive the spawn. posix_spawnp takes
  // non-const char pointers, hence the const_cast.
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  Run run;
  // A failed spawn or wait returns the default Run: not ok, zero time and zero memory.
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return run;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // On Linux, ru_maxrss from wait4 is the child's peak resident set in KiB.
  run.peak_kib = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// The child: one update call with the process start left out.
int client(const std::string& url, const std::string& digest, const std::string& folder, const std::string& ca_file,
           const std::string& route) {
  // Builds the app with an in-memory backend and the Updater, then runs its event loop on a second
  // thread. The update command is called only after the backend reports ready.
  auto backend = std::make_unique<pelmora::shell::MemoryBackend>();
  std::promise<void> ready;
  backend->after_ready([&ready](pelmora::shell::MemoryBackend&) { ready.set_value(); });
  pelmora::shell::Builder builder;
  builder.manage(std::make_shared<pelmora::services::Updater>());
  auto app = builder.build(pelmora::shell::AppContext{}, std::move(backend));
  if (!app) return 3;
  std::optional<int> exit_code;
  std::thread loop([&exit_code, app = *app]() mutable { exit_code = app.run_until_exit(); });
  ready.get_future().wait();

  pelmora::services::UpdateSeams seams;
  seams.client.ca_file = ca_file;
  seams.client.connect_to = {route};
  seams.temporary_folder = [&folder] { return fs::path(folder); };
  // The process-start seam does nothing, so the installer is downloaded and verified but never
  // started.
  seams.start_process = [](std::string_view,
                           const std::vector<std::string>&) -> std::expected<void, pelmora::platform::ProcessError> {
    return {};
  };
  const auto result = pelmora::services::pelmora_install_windows_update(app->handle(), url, digest, seams);
  if (!result) {
    const std::string_view code = pelmora::services::code_text(result.error());
    std::fprintf(stderr, "update: %.*s\n", static_cast<int>(code.size()), code.data());
    // On failure the app is told to exit with 1, so the loop ends and join returns.
    app->handle().exit(1);
  }
  loop.join();
  // Success needs both an accepted update and an event loop that ended with code 0.
  return result && exit_code == 0 ? 0 : 1;
}

struct ServerFacts {
  std::uint16_t port = 0;
  std::string ca_file;
  std::string digest;
};

// The stand-in lives in a process of its own, so that its copies of the body count for no measured
// child (a spawned child starts from its parent's pages). Serves until `stop_fd` closes.
std::optional<ServerFacts> start_server(int& stop_fd) {
  // facts_pipe carries the server's facts from child to parent, and stop_pipe lets the parent end
  // the server by closing its end.
  int facts_pipe[2];
  int stop_pipe[2];
  if (pipe(facts_pipe) != 0 || pipe(stop_pipe) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    close(facts_pipe[0]);
    close(stop_pipe[1]);
    auto started = pelmora::testing::TlsStandIn::start();
    if (!started) _exit(2);
    auto& server = **started;
    pelmora::testing::StandInReply announced;
    announced.body.resize(kBodySize);
    // A pattern computed from each index, so the body and its digest are the same in every run.
    for (std::size_t i = 0; i < kBodySize; ++i) announced.body[i] = static_cast<char>((i * 2654435761u) >> 13);
    announced.chunk_size = 1 << 20;
    pelmora::testing::StandInReply unannounced = announced;
    // The same body served without a length, which exercises the download path for a body of
    // unknown size.
    unannounced.no_length = true;
    // Three lines: the port, the CA file path and the hex SHA-256 of the body.
    const std::string facts = std::to_string(server.port()) + "\n" + server.ca_file() + "\n" +
                              pelmora::platform::sha256_hex(announced.body) + "\n";
    server.handle("/downloads/announced.exe", std::move(announced));
    server.handle("/downloads/unannounced.exe", std::move(unannounced));
    if (write(facts_pipe[1], facts.data(), facts.size()) != static_cast<ssize_t>(facts.size())) _exit(2);
    close(facts_pipe[1]);
    char byte;
    // Blocks until the parent closes its end of stop_pipe, when read returns 0, and only then
    // stops the server.
    while (read(stop_pipe[0], &byte, 1) > 0) {
    }
    server.stop();
    started->reset();
    // _exit leaves out the forked copy's exit handlers and static destructors.
    _exit(0);
  }
  // The parent must close its own write end of facts_pipe, or the read loop below would never see
  // end of file.
  close(facts_pipe[1]);
  close(stop_pipe[0]);
  stop_fd = stop_pipe[1];
  std::string text;
  char buffer[512];
  for (ssize_t count; (count = read(facts_pipe[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(count));
  close(facts_pipe[0]);
  ServerFacts facts;
  const auto first = text.find('\n');
  const auto second = text.find('\n', first + 1);
  if (first == std::string::npos || second == std::string::npos) return std::nullopt;
  facts.port = static_cast<std::uint16_t>(std::atoi(text.substr(0, first).c_str()));
  facts.ca_file = text.substr(first + 1, second - first - 1);
  // The digest is the 64 hex characters after the second newline.
  facts.digest = text.substr(second + 1, 64);
  return facts;
}

}  // namespace

int main(int argc, char** argv) {
  // A copy of this program started as `self --client url digest folder ca route` has 7 arguments
  // and runs only the update call.
  if (argc == 7 && std::string(argv[1]) == "--client") return client(argv[2], argv[3], argv[4], argv[5], argv[6]);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

  int stop_fd = -1;
  const auto server = start_server(stop_fd);
  if (!server) {
    std::fprintf(stderr, "the stand-in did not start\n");
    return 2;
  }
  const std::string& digest = server->digest;

  char pattern[] = "/tmp/pelmora-update-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 2;
  const fs::path folder = pattern;
  const std::string host = pelmora::config::kAllowedWebHost;
  // The host:443:address:port form of curl's --connect-to, used both by curl and by the client's
  // connect_to.
  const std::string route = host + ":443:127.0.0.1:" + std::to_string(server->port);
  // This binary's own path, started again as the client child.
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  std::printf("body %zu bytes (%.0f MiB), %d rounds, median of each\n", kBodySize, kBodySize / 1048576.0, rounds);
  struct Side {
    const char* name;
    std::vector<Run> runs;
  };
  Side ours_announced{"update command, length announced", {}};
  Side ours_unannounced{"update command, no length", {}};
  Side baseline{"curl -o + sha256sum", {}};
  bool all_ok = true;
  for (int round = 0; round < rounds; ++round) {
    // Both update sides run in each round. The folder is emptied after each run, so no earlier
    // file is there when the next one starts.
    for (Side* side : {&ours_announced, &ours_unannounced}) {
      const std::string path = side == &ours_announced ? "/downloads/announced.exe" : "/downloads/unannounced.exe";
      const Run run =
          run_child({self, "--client", "https://" + host + path, digest, folder.string(), server->ca_file, route});
      all_ok = all_ok && run.ok;
      side->runs.push_back(run);
      fs::remove_all(folder);
      fs::create_directory(folder);
    }
    const std::string file = (folder / "curl.out").string();
    const Run download = run_child({"curl", "-sS", "--fail", "-o", file, "--cacert", server->ca_file, "--connect-to",
                                    route, "https://" + host + "/downloads/announced.exe"});
    const std::string sums = (folder / "sums").string();
    const Run hash = run_child(
        {"sh", "-c", "sha256sum \"$1\" > \"$2\" && test \"$(cut -c1-64 \"$2\")\" = \"$3\"", "sh", file, sums, digest});
    // The baseline time is the sum of its two children. Its peak is the larger of the two, since
    // they run one after the other.
    baseline.runs.push_back(
        {download.seconds + hash.seconds, std::max(download.peak_kib, hash.peak_kib), download.ok && hash.ok});
    all_ok = all_ok && download.ok && hash.ok;
    fs::remove_all(folder);
    fs::create_directory(folder);
  }
  fs::remove_all(folder);
  // Closing stop_fd ends the server's read loop, and wait reaps that process.
  close(stop_fd);
  wait(nullptr);

  // Sorts a copy by the chosen member and takes index size / 2. For example, 3 rounds give index
  // 1.
  const auto median = [](std::vector<Run> runs, auto field) {
    std::ranges::sort(runs, {}, field);
    return runs[runs.size() / 2].*field;
  };
  const double base_seconds = median(baseline.runs, &Run::seconds);
  const double body_kib = kBodySize / 1024.0;
  bool goals_met = all_ok;
  std::printf("%-34s %9s %8s %13s %10s\n", "side", "wall-s", "x-base", "peak-rss-MiB", "x-body");
  for (const Side* side : {&ours_announced, &ours_unannounced, &baseline}) {
    const double seconds = median(side->runs, &Run::seconds);
    const long peak = median(side->runs, &Run::peak_kib);
    std::printf("%-34s %9.3f %8.2f %13.1f %10.3f\n", side->name, seconds, seconds / base_seconds, peak / 1024.0,
                peak / body_kib);
    // For each update side, the median time must not exceed the baseline's, and the peak must stay
    // within 1.1 x 204,800 KiB = 225,280 KiB.
    if (side != &baseline) goals_met = goals_met && seconds <= base_seconds && peak <= 1.1 * body_kib;
  }
  std::printf("%s\n", !all_ok ? "a run failed" : goals_met ? "goals met" : "goals missed");
  return goals_met ? 0 : 1;
}
