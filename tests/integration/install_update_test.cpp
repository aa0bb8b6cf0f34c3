/*
 * Tests pelmora_install_windows_update end to end against the local TLS test server, and once
 * against an nginx peer speaking HTTP/2. The call checks the digest and then the address,
 * downloads the installer, checks its size and SHA-256, writes it into a temporary folder, starts
 * a hidden PowerShell command that runs it, and asks the application to end. UpdateSeams supply
 * the folder, the current executable and process start, so most tests record starts instead of
 * running anything. RunningApp keeps a real application loop on its own thread so that its exit
 * requests can be observed; further tests cover command routing, the private file writer and
 * SHA-256.
 */
#include "services/install_update.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/build_hosts.hpp"
#include "host/command_router.hpp"
#include "platform/private_file.hpp"
#include "platform/process.hpp"
#include "platform/sha256.hpp"
#include "services/updater.hpp"
#include "shell/app.hpp"
#include "shell/memory/memory_backend.hpp"
#include "support/nginx_peer.hpp"
#include "support/tls_stand_in.hpp"

namespace pelmora::services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pelmora::testing::StandInReply;

// RunningApp sends this code itself when it shuts down; exit_code() returns it only when nothing
// asked the loop to end before.
constexpr int kNoExitAsked = 99;

std::string web_url(std::string_view path) {
  return std::string("https://") + config::kAllowedWebHost + std::string(path);
}

// Bytes that differ from one seed to the next, so that a swapped body is noticed.
std::string make_body(std::size_t size, unsigned seed = 1) {
  // A xorshift generator; the seed moves the starting state, so each seed gives a different body
  // of the same size.
  std::string body(size, '\0');
  std::uint32_t state = 2463534242u + seed;
  for (char& c : body) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state);
  }
  return body;
}

// Used to check that the digest and the host are accepted in capitals.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// The file name the update call is expected to write, derived from this test process's id.
std::string installer_name() { return installer_file_name(static_cast<std::uint32_t>(::getpid())); }

// False once the process has ended; one that nobody has reaped yet counts as ended.
bool process_alive(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The state letter follows the command name, which is wrapped in parentheses and may itself
  // contain them, so the last ')' is searched. A missing file reads as empty and counts as ended,
  // as does state Z.
  const auto name_end = stat.rfind(')');
  return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] != 'Z';
}

// An application whose event loop runs on a thread of its own, so that an exit request ends the loop
// instead of the test process. It has its Updater, as start-up gives the program's one.
class RunningApp {
 public:
  // The backend pointer is kept before ownership moves into the builder; the constructor blocks
  // until the backend reports ready, so calls made right after construction meet a running loop.
  explicit RunningApp(bool with_updater = true) {
    auto backend = std::make_unique<shell::MemoryBackend>();
    backend_ = backend.get();
    std::promise<void> ready;
    backend->after_ready([&ready](shell::MemoryBackend&) { ready.set_value(); });
    shell::Builder builder;
    if (with_updater) builder.manage(std::make_shared<Updater>());
    auto built = builder.build(shell::AppContext{}, std::move(backend));
    // A constructor cannot use gtest assertions, so a failed build stops the whole process.
    if (!built) std::abort();
    handle_.emplace(built->handle());
    // The application is copied into the thread; code_ is written when run_until_exit returns and
    // read only after join().
    loop_ = std::thread([this, app = *built]() mutable { code_ = app.run_until_exit(); });
    ready.get_future().wait();
  }
  // Joining in the destructor keeps the thread from outliving the members it writes.
  ~RunningApp() { exit_code(); }

  const shell::AppHandle& handle() const { return *handle_; }
  // The code of an exit asked for so far, the loop still running or not.
  std::optional<int> requested_exit() const { return backend_->requested_exit(); }
  // The code that ended the loop; kNoExitAsked when nothing had asked it to end.
  int exit_code() {
    // Repeated calls only repeat the request; once the thread is joined they return the stored
    // code.
    backend_->request_exit(kNoExitAsked);
    if (loop_.joinable()) loop_.join();
    return code_;
  }

 private:
  shell::MemoryBackend* backend_ = nullptr;
  std::optional<shell::AppHandle> handle_;
  std::thread loop_;
  int code_ = -1;
};

struct Started {
  std::string program;
  std::vector<std::string> arguments;
};

class InstallUpdateTest : public pelmora::testing::StandInTest {
 protected:
  // The folder name holds an apostrophe and a byte that is not valid UTF-8, so the generated
  // command must quote and convert the path.
  void SetUp() override {
    StandInTest::SetUp();
    char pattern[] = "/tmp/pelmora-update-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    folder = root / "it's \xff tmp";
    fs::create_directory(folder);
  }
  // Removes the downloaded installer and any other file left by the test.
  void TearDown() override { fs::remove_all(root); }

  // Records every start; answers with `start_result`.
  UpdateSeams seams() {
    // Downloads reach the test server through the fixture's authority file and routing; the
    // starter records each call under started_mutex, since updates may run on several threads.
    UpdateSeams result = UpdateSeams{};
    result.client.ca_file = client_settings.ca_file;
    result.client.connect_to = client_settings.connect_to;
    result.temporary_folder = [this] { return folder; };
    result.current_executable = [this]() -> std::expected<fs::path, platform::ProcessError> { return program; };
    result.start_process =
        [this](std::string_view name,
               const std::vector<std::string>& arguments) -> std::expected<void, platform::ProcessError> {
      std::lock_guard lock(started_mutex);
      started.push_back({std::string(name), arguments});
      // Records the start first, then reports failure, so tests can count attempts that failed.
      if (start_fails)
        return std::unexpected(platform::ProcessError{std::make_error_code(std::errc::no_such_file_or_directory), "x"});
      return {};
    };
    return result;
  }

  // The command waits 1400 ms, runs the installer with /S and waits for it, then restarts the
  // program only if it exited with 0. Single quotes in paths are doubled, and the folder's invalid
  // byte is expected as the three-byte sequence written here.
  std::vector<std::string> expected_arguments() const {
    return {"-NoProfile",
            "-NonInteractive",
            "-ExecutionPolicy",
            "Bypass",
            "-WindowStyle",
            "Hidden",
            "-Command",
            "Start-Sleep -Milliseconds 1400; $p=Start-Process -FilePath '" + root.string() +
                "/it''s \xEF\xBF\xBD tmp/" + installer_name() +
                "' -ArgumentList '/S' -Wait -PassThru; if($p.ExitCode -eq 0){Start-Process -FilePath "
                "'/opt/pel''mora/bin/pelmora'}"};
  }

  fs::path root;
  fs::path folder;
  // An apostrophe in the program path checks quoting of the restart target as well.
  fs::path program = "/opt/pel'mora/bin/pelmora";
  // Guards `started`, which the seam's starter appends to from whichever thread runs the update.
  std::mutex started_mutex;
  std::vector<Started> started;
  bool start_fails = false;
};

// The default installer: 100000 bytes, the smallest size the default bounds accept, as the
// 99999-byte cases below show.
const std::string kBody = make_body(100000);
const std::string kDigest = platform::sha256_hex(kBody);

// An announced value overrides the real length in the Content-Length field, and no_length leaves
// that field out so the body ends with the connection.
StandInReply reply(std::string body = kBody, std::optional<std::uint64_t> announced = std::nullopt,
                   bool no_length = false) {
  StandInReply result;
  result.body = std::move(body);
  result.announced_length = announced;
  result.no_length = no_length;
  return result;
}

// The body framed by the connection's end, announced by these Content-Length fields as written.
StandInReply with_lengths(std::vector<std::string> lengths, std::string body = kBody) {
  StandInReply result = reply(std::move(body), std::nullopt, true);
  for (std::string& length : lengths) result.headers.emplace_back("Content-Length", std::move(length));
  return result;
}

std::string one_digit_off(std::string digest) {
  // The 41st hex digit is changed, so the digest stays well-formed and the call must fail on the
  // comparison, not on the format.
  digest[40] = digest[40] == '0' ? '1' : '0';
  return digest;
}

struct RefusedCase {
  RefusedCase(const char* name, std::string url, std::string sha256, std::optional<StandInReply> served, ErrorCode code,
              bool body_unread = false, std::optional<UpdateSizeBounds> bounds = std::nullopt)
      : name(name),
        url(std::move(url)),
        sha256(std::move(sha256)),
        served(std::move(served)),
        code(code),
        body_unread(body_unread),
        bounds(bounds) {}

  const char* name;
  std::string url;
  std::string sha256;
  std::optional<StandInReply> served;  // for the url's path
  ErrorCode code;
  // Checked through the server's reply_finished flag after the call returns.
  bool body_unread;  // the client must leave before the body has been sent whole
  std::optional<UpdateSizeBounds> bounds;
};

// Every refusal must return its own code, leave the folder empty, start nothing, ask for no exit
// and send at most one request.
TEST_F(InstallUpdateTest, EachRefusalGivesItsCodeWritesNothingAndKeepsTheProgramRunning) {
  // Copies a reply and sets its status, so error statuses can carry a full-sized body.
  const auto served = [](int status, StandInReply r = reply()) {
    r.status = status;
    return std::optional(std::move(r));
  };
  // 40 ms per chunk makes the body long enough that a client leaving early shows as an unfinished
  // reply.
  const auto slow = [](StandInReply r) {
    r.delay_per_chunk = 40ms;
    return std::optional(std::move(r));
  };
  // 64 characters long but ending in a letter that is not hex, so only the character check can
  // refuse it.
  const std::string wrong_letter = kDigest.substr(0, 63) + "g";
  using enum ErrorCode;
  // The digest is checked first (an empty one even beats a bad address), then the address: https
  // only, exact host, path under "/downloads/" in that case after dot segments resolve. Statuses
  // fail before length; announced lengths outside the bounds or overflowing are refused unread.
  const std::vector<RefusedCase> cases = {
      {"63 digits", "not an address", kDigest.substr(1), {}, invalid_update_hash},
      {"65 digits", "not an address", kDigest + "0", {}, invalid_update_hash},
      {"letter beyond f", "not an address", wrong_letter, {}, invalid_update_hash},
      {"empty hash before a bad address", "", "", {}, invalid_update_hash},
      {"hash with inner blank",
       web_url("/downloads/a"),
       kDigest.substr(0, 32) + " " + kDigest.substr(32),
       {},
       invalid_update_hash},
      {"unparsable address", "not an address", kDigest, {}, invalid_update_url},
      {"http",
       std::string("http://") + config::kAllowedWebHost + "/downloads/a.exe",
       kDigest,
       {},
       update_url_not_allowed},
      {"other host", "https://other.example/downloads/a.exe", kDigest, {}, update_url_not_allowed},
      {"sub-domain",
       std::string("https://www.") + config::kAllowedWebHost + "/downloads/a.exe",
       kDigest,
       {},
       update_url_not_allowed},
      {"no final slash", web_url("/downloads"), kDigest, {}, update_url_not_allowed},
      {"first segment in capitals", web_url("/Downloads/a.exe"), kDigest, {}, update_url_not_allowed},
      {"dot segment out of the folder", web_url("/downloads/../a.exe"), kDigest, {}, update_url_not_allowed},
      {"404", web_url("/downloads/r404"), kDigest, slow(*served(404)), update_download_failed, true},
      {"500", web_url("/downloads/r500"), kDigest, served(500), update_download_failed},
      // The status is looked at before the announced length.
      {"404, short", web_url("/downloads/s404"), kDigest, served(404, reply("not found")), update_download_failed},
      {"500, short", web_url("/downloads/s500"), kDigest, served(500, reply("", 0)), update_download_failed},
      {"announced 2^64", web_url("/downloads/a2p64"), kDigest, slow(with_lengths({"18446744073709551616"})),
       update_size_invalid, true},
      {"announced in 23 digits", web_url("/downloads/a23"), kDigest, slow(with_lengths({"12345678901234567890123"})),
       update_size_invalid, true},
      {"announced with a sign", web_url("/downloads/signed"), kDigest, slow(with_lengths({"+100000"})),
       update_download_failed, true},
      {"announced twice, differently", web_url("/downloads/twice"), kDigest, slow(with_lengths({"100000", "150000"})),
       update_download_failed, true},
      {"announced 99999", web_url("/downloads/a99999"), kDigest, slow(reply(kBody, 99999)), update_size_invalid, true},
      {"announced 209715201", web_url("/downloads/a209715201"), kDigest, slow(reply(kBody, 209715201)),
       update_size_invalid, true},
      // Passes the check; the body then ends short of what was announced.
      {"announced 209715200", web_url("/downloads/a209715200"), kDigest, reply(kBody, 209715200),
       update_download_failed},
      {"unannounced 99999", web_url("/downloads/u99999"), kDigest, reply(kBody.substr(1), std::nullopt, true),
       update_size_invalid},
      {"connection lost in the body", web_url("/downloads/lost"), kDigest,
       [] {
         auto r = reply();
         r.drop_after = 50000;
         return r;
       }(),
       update_download_failed},
      {"digest one digit off", web_url("/downloads/off"), one_digit_off(kDigest), reply(), update_hash_mismatch},
      {"unannounced at a lower limit", web_url("/downloads/l300000"), kDigest,
       reply(make_body(300000), std::nullopt, true), update_hash_mismatch, false, UpdateSizeBounds{100000, 300000}},
      {"unannounced past a lower limit", web_url("/downloads/l300001"), kDigest,
       reply(make_body(300001), std::nullopt, true), update_size_invalid, false, UpdateSizeBounds{100000, 300000}},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = server->requests().size();
    // Registers the reply under the part of the address from "/downloads" on, which is the path
    // the server sees.
    if (c.served) server->handle(c.url.substr(c.url.find("/downloads")), *c.served);
    UpdateSeams with = seams();
    if (c.bounds) with.bounds = *c.bounds;
    // A fresh application per case, so one case's exit request cannot hide another's.
    RunningApp app;

    EXPECT_EQ(pelmora_install_windows_update(app.handle(), c.url, c.sha256, with), std::unexpected(c.code));

    EXPECT_EQ(app.exit_code(), kNoExitAsked);
    EXPECT_TRUE(folder_entries(folder).empty());
    EXPECT_TRUE(started.empty());
    // Cases without a served reply fail before any network access, so they add no request.
    const std::size_t sent = c.served ? 1 : 0;
    // Waits until the server has finished or abandoned each reply before reading its
    // reply_finished flag.
    ASSERT_TRUE(server->wait_for_replies(before + sent));
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), before + sent);
    if (c.body_unread) {
      EXPECT_FALSE(requests.back().reply_finished);
    }
  }
}

TEST_F(InstallUpdateTest, ABodyWithoutLengthIsAbandonedOnceItPassesTheLimit) {
  // 32 MiB with no length against a 300000-byte upper bound: the download must stop once the limit
  // is passed, so the reply stays unfinished.
  StandInReply endless = reply(make_body(32 << 20), std::nullopt, true);
  server->handle("/downloads/endless", endless);
  UpdateSeams with = seams();
  with.bounds = {100000, 300000};
  RunningApp app;

  EXPECT_EQ(pelmora_install_windows_update(app.handle(), web_url("/downloads/endless"), kDigest, with),
            std::unexpected(ErrorCode::update_size_invalid));
  // Waits for every reply recorded so far to end before looking at the last one.
  ASSERT_TRUE(server->wait_for_replies(server->requests().size()));
  EXPECT_FALSE(server->requests().back().reply_finished);
  EXPECT_TRUE(folder_entries(folder).empty());
}

struct AcceptedCase {
  const char* name;
  std::string given;  // the address's path as the page writes it
  std::string path;   // with the query, as sent
  std::string sha256;
  StandInReply served;
};

// Blanks, tabs and capitals around the digest and the host are accepted; a query is sent on;
// "/downloads/" itself is allowed; status 299 counts as success; dot segments are resolved before
// the path is checked and sent.
TEST_F(InstallUpdateTest, AVerifiedInstallerIsSavedStartedAndTheProgramAskedToEnd) {
  const std::vector<AcceptedCase> cases = {
      {"capitals and blanks, announced, with a query", "/downloads/app.exe?channel=stable",
       "/downloads/app.exe?channel=stable", " \t" + upper(kDigest) + "\n ", reply(kBody, kBody.size())},
      {"the folder itself, unannounced 100000 bytes", "/downloads/", "/downloads/", kDigest,
       reply(kBody, std::nullopt, true)},
      {"status 299, reached through a dot segment", "/other/../downloads/v2/setup.exe", "/downloads/v2/setup.exe",
       kDigest,
       [] {
         auto r = reply();
         r.status = 299;
         return r;
       }()},
  };
  for (const AcceptedCase& c : cases) {
    SCOPED_TRACE(c.name);
    started.clear();
    const std::size_t before = server->requests().size();
    // The server matches paths without the query, so the handler is registered on the part before
    // '?'.
    server->handle(c.path.substr(0, c.path.find('?')), c.served);
    RunningApp app;

    // Leading blanks, a trailing newline and a host in capitals must all be accepted.
    const std::string url = "  https://" + upper(config::kAllowedWebHost) + c.given + "\n";
    EXPECT_EQ(pelmora_install_windows_update(app.handle(), url, c.sha256, seams()), true);

    // Success asks the application to end with code 0.
    EXPECT_EQ(app.exit_code(), 0);
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().method, "GET");
    EXPECT_EQ(requests.back().target, c.path);
    // Exactly one Accept field asking for raw bytes.
    std::vector<std::string> accept;
    for (const auto& [name, value] : requests.back().headers) {
      if (name == "Accept") accept.push_back(value);
    }
    EXPECT_EQ(accept, std::vector<std::string>{"application/octet-stream"});

    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{installer_name()});
    EXPECT_TRUE(read_file(folder / installer_name()) == kBody);
    // lstat, so that a link at the path is reported as a link instead of being followed.
    struct stat info {};
    ASSERT_EQ(::lstat((folder / installer_name()).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // Mode 0700 and owned by the current user: runnable by the owner and unreadable by others.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, ::getuid());
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].program, "powershell.exe");
    EXPECT_EQ(started[0].arguments, expected_arguments());
  }
}

// Web hosts' front servers speak HTTP/2: the download works through a real one.
TEST_F(InstallUpdateTest, AnInstallerServedOverHttp2IsDownloadedWhole) {
  // The download goes through a real HTTP/2 front server; its authority and routing replace the
  // test server's in the seams.
  auto nginx = pelmora::testing::NginxPeer::start({.http2 = true});
  ASSERT_TRUE(nginx) << nginx.error();
  (*nginx)->add_download("setup.exe", kBody);
  UpdateSeams with = seams();
  const platform::HttpsClientSettings reach = (*nginx)->client_settings();
  with.client.ca_file = reach.ca_file;
  with.client.connect_to = reach.connect_to;
  RunningApp app;

  EXPECT_EQ(pelmora_install_windows_update(app.handle(), web_url("/downloads/setup.exe"), kDigest, with), true);
  EXPECT_EQ(app.exit_code(), 0);
  const auto requests = (*nginx)->requests(1);
  ASSERT_EQ(requests.size(), 1u);
  // Confirms the request really used HTTP/2 rather than falling back.
  EXPECT_EQ(requests[0].protocol, "HTTP/2.0");
  EXPECT_EQ(requests[0].uri, "/downloads/setup.exe");
  EXPECT_TRUE(read_file(folder / installer_name()) == kBody);
  EXPECT_EQ(started.size(), 1u);
}

TEST_F(InstallUpdateTest, ALinkPlantedAtTheInstallerPathIsReplacedNotFollowed) {
  // A file outside the folder, targeted by a link planted where the installer will be written.
  const fs::path victim = root / "victim";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, folder / installer_name());
  server->handle("/downloads/planted", reply());
  RunningApp app;

  EXPECT_EQ(pelmora_install_windows_update(app.handle(), web_url("/downloads/planted"), kDigest, seams()), true);

  // The target keeps its contents and the path becomes a regular file, so the write replaced the
  // link instead of writing through it.
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_FALSE(fs::is_symlink(folder / installer_name()));
  EXPECT_TRUE(read_file(folder / installer_name()) == kBody);
  // Only the installer is left, with no temporary file beside it.
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{installer_name()});
}

// One application throughout: a step that fails leaves it as free to install as it was.
TEST_F(InstallUpdateTest, FailuresAfterTheDownloadGiveTheirCodesAndALaterCallOnTheSameApplicationSucceeds) {
  server->handle("/downloads/first", reply());
  const std::string second_body = make_body(150000, 2);
  server->handle("/downloads/second", reply(second_body));
  const std::string url = web_url("/downloads/first");
  RunningApp app;
  {
    SCOPED_TRACE("write");
    UpdateSeams with = seams();
    // A folder that does not exist makes the write fail after a successful download.
    with.temporary_folder = [this] { return root / "missing"; };
    EXPECT_EQ(pelmora_install_windows_update(app.handle(), url, kDigest, with),
              std::unexpected(ErrorCode::update_write_failed));
    EXPECT_EQ(app.requested_exit(), std::nullopt);
  }
  {
    SCOPED_TRACE("current executable");
    UpdateSeams with = seams();
    with.current_executable = []() -> std::expected<fs::path, platform::ProcessError> {
      return std::unexpected(platform::ProcessError{std::make_error_code(std::errc::permission_denied), "x"});
    };
    // Failure to learn the current executable is reported as current_exe_failed and asks for no
    // exit.
    EXPECT_EQ(pelmora_install_windows_update(app.handle(), url, kDigest, with),
              std::unexpected(ErrorCode::current_exe_failed));
    EXPECT_EQ(app.requested_exit(), std::nullopt);
  }
  // No start was attempted by the two failures above, as both happen before the launch.
  EXPECT_TRUE(started.empty());
  {
    SCOPED_TRACE("launch");
    // The starter records the call and then fails, so exactly one start is counted.
    start_fails = true;
    EXPECT_EQ(pelmora_install_windows_update(app.handle(), url, kDigest, seams()),
              std::unexpected(ErrorCode::update_launch_failed));
    EXPECT_EQ(app.requested_exit(), std::nullopt);
    EXPECT_EQ(started.size(), 1u);
  }
  // The earlier file stays; the next call writes the same name again and starts it.
  EXPECT_TRUE(read_file(folder / installer_name()) == kBody);
  start_fails = false;
  // A different body under the same name replaces the earlier file and succeeds on the same
  // application.
  EXPECT_EQ(pelmora_install_windows_update(app.handle(), web_url("/downloads/second"),
                                           platform::sha256_hex(second_body), seams()),
            true);
  EXPECT_EQ(app.exit_code(), 0);
  EXPECT_EQ(started.size(), 2u);
  EXPECT_TRUE(read_file(folder / installer_name()) == second_body);
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{installer_name()});
}

// Checks that two overlapping calls never both sit between choosing the folder and starting the
// process.
TEST_F(InstallUpdateTest, OverlappingCallsWriteAndStartOneAtATime) {
  server->handle("/downloads/a", reply());
  const std::string other = make_body(120000, 3);
  server->handle("/downloads/b", reply(other));
  start_fails = true;  // neither asks the program to end, so the loop outlives both

  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  int most_inside = 0;
  int entered = 0;
  UpdateSeams with = seams();
  // The recording starter is kept so the wrappers below still record each start.
  const auto start = with.start_process;
  // Counts calls inside the section and waits up to 300 ms for the other call to enter; if calls
  // overlapped, most_inside would reach 2.
  with.temporary_folder = [&] {
    std::unique_lock lock(mutex);
    most_inside = std::max(most_inside, ++inside);
    ++entered;
    changed.notify_all();
    // Gives an unserialised second call the time to step in.
    changed.wait_for(lock, 300ms, [&] { return entered == 2; });
    return folder;
  };
  // Leaving the section happens when the process is started, which ends the window the folder seam
  // opened.
  with.start_process = [&](std::string_view program, const std::vector<std::string>& arguments) {
    {
      std::lock_guard lock(mutex);
      --inside;
    }
    return start(program, arguments);
  };
  RunningApp app;
  auto first = std::async(std::launch::async, [&] {
    return pelmora_install_windows_update(app.handle(), web_url("/downloads/a"), kDigest, with);
  });
  auto second = std::async(std::launch::async, [&] {
    return pelmora_install_windows_update(app.handle(), web_url("/downloads/b"), platform::sha256_hex(other), with);
  });
  EXPECT_EQ(first.get(), std::unexpected(ErrorCode::update_launch_failed));
  EXPECT_EQ(second.get(), std::unexpected(ErrorCode::update_launch_failed));
  // Both calls reached the section, so most_inside being 1 shows they took turns rather than one
  // call skipping it.
  EXPECT_EQ(entered, 2);
  EXPECT_EQ(most_inside, 1);
  EXPECT_EQ(started.size(), 2u);
}

TEST_F(InstallUpdateTest, TheTimeLimitCoversTheWholeDownload) {
  // The default limit covers the whole download, not only the headers.
  EXPECT_EQ(UpdateSeams{}.client.time_limit, 120s);
  StandInReply trickle = reply();
  trickle.chunk_size = 10000;
  // Ten chunks of 10000 bytes at 200 ms each; the late reply waits 2 s before headers. Both exceed
  // the 600 ms limit set below.
  trickle.delay_per_chunk = 200ms;  // about 2 seconds in all
  StandInReply late = reply();
  late.delay_before_headers = 2s;
  server->handle("/downloads/trickle", trickle);
  server->handle("/downloads/late", late);
  for (const char* path : {"/downloads/trickle", "/downloads/late"}) {
    SCOPED_TRACE(path);
    UpdateSeams with = seams();
    with.client.time_limit = 600ms;
    RunningApp app;
    EXPECT_EQ(pelmora_install_windows_update(app.handle(), web_url(path), kDigest, with),
              std::unexpected(ErrorCode::update_download_failed));
    EXPECT_EQ(app.exit_code(), kNoExitAsked);
    EXPECT_TRUE(folder_entries(folder).empty());
  }
  // Within the limit the same trickle is taken.
  RunningApp app;
  EXPECT_EQ(pelmora_install_windows_update(app.handle(), web_url("/downloads/trickle"), kDigest, seams()), true);
}

TEST_F(InstallUpdateTest, TheAllowRuleIgnoresPortUserPasswordAndFragment) {
  // Routes the host on port 8443 to the test server; added before seams() copies client_settings
  // so the downloads use it.
  client_settings.connect_to.push_back(std::string(config::kAllowedWebHost) +
                                       ":8443:127.0.0.1:" + std::to_string(server->port()));
  const std::string host(config::kAllowedWebHost);
  struct Case {
    std::string url;
    std::string target;  // as the server sees it
  };
  // Port, user info and fragment don't affect the allow rule; the fragment is never sent, while a
  // query is.
  const std::vector<Case> cases = {
      {"https://" + host + ":8443/downloads/port.exe", "/downloads/port.exe"},
      {"https://user:pass@" + host + "/downloads/credentials.exe", "/downloads/credentials.exe"},
      {"https://" + host + "/downloads/fragment.exe#part", "/downloads/fragment.exe"},
      {"https://u@" + host + ":443/downloads/all.exe?q=1#f", "/downloads/all.exe?q=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    started.clear();
    // The handler is registered by path alone because the server matches paths without the query.
    server->handle(c.target.substr(0, c.target.find('?')), reply());
    RunningApp app;
    EXPECT_EQ(pelmora_install_windows_update(app.handle(), c.url, kDigest, seams()), true);
    EXPECT_EQ(app.exit_code(), 0);
    EXPECT_EQ(server->requests().back().target, c.target);
    EXPECT_EQ(started.size(), 1u);
  }
}

// The digest protects what arrives from elsewhere; the address's credentials and any cookie stay home.
TEST_F(InstallUpdateTest, ARedirectToAnotherHostIsFollowedWithoutTheAddresssSecrets) {
  // Lets the host on port 8443 reach the test server, so a redirect to the same host on another
  // port can be followed.
  client_settings.connect_to.push_back(std::string(config::kAllowedWebHost) +
                                       ":8443:127.0.0.1:" + std::to_string(server->port()));
  server->handle("/mirror/installer.exe", reply());
  const auto header_of = [](const pelmora::testing::RecordedRequest& request, std::string_view name) {
    std::vector<std::string> values;
    for (const auto& [key, value] : request.headers) {
      // Header names are matched without regard to case, so a field sent in any case is found.
      if (std::ranges::equal(key, name, [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        values.push_back(value);
      }
    }
    return values;
  };
  // One target is another host, the other the same host on another port; both count as another
  // origin, and both lead outside "/downloads".
  for (const std::string& target : {std::string("https://localhost/mirror/installer.exe"),
                                    std::string("https://") + config::kAllowedWebHost + ":8443/mirror/installer.exe"}) {
    SCOPED_TRACE(target);
    server->handle("/downloads/moved", pelmora::testing::make_reply(
                                           302, "", {{"Set-Cookie", "session=secret; Path=/"}, {"Location", target}}));
    const std::size_t before = server->requests().size();
    RunningApp app;
    EXPECT_EQ(pelmora_install_windows_update(
                  app.handle(), std::string("https://user:secret@") + config::kAllowedWebHost + "/downloads/moved",
                  kDigest, seams()),
              true);
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), before + 2);
    // The first request, to the address's own host, carries the credentials from the address as
    // one Authorization field.
    EXPECT_EQ(header_of(requests[before], "Authorization").size(), 1u) << "the address's own host gets them";
    EXPECT_EQ(requests[before + 1].path, "/mirror/installer.exe");
    EXPECT_TRUE(header_of(requests[before + 1], "Authorization").empty());
    // The followed request carries neither the credentials nor the cookie the redirect set, while
    // the digest still checks its body.
    EXPECT_TRUE(header_of(requests[before + 1], "Cookie").empty());
  }
}

// Once an installer has been started and the program asked to end, no other call writes or starts anything.
TEST_F(InstallUpdateTest, OnlyTheFirstInstallerIsEverStarted) {
  const std::string other = make_body(120000, 4);
  StandInReply first_reply = reply();
  StandInReply other_reply = reply(other);
  // Both calls are past their first look before either download ends.
  first_reply.delay_before_headers = other_reply.delay_before_headers = 300ms;
  server->handle("/downloads/first", first_reply);
  server->handle("/downloads/other", other_reply);
  UpdateSeams with = seams();
  // A second start would ask an ended program to end again, which ends this process: refusing it
  // here lets the test see it.
  with.start_process = [this, start = with.start_process](
                           std::string_view program,
                           const std::vector<std::string>& arguments) -> std::expected<void, platform::ProcessError> {
    auto result = start(program, arguments);
    std::lock_guard lock(started_mutex);
    // The recording happens first, so any start after the first is counted and then refused.
    if (started.size() > 1)
      return std::unexpected(platform::ProcessError{std::make_error_code(std::errc::device_or_resource_busy), "x"});
    return result;
  };
  {
    SCOPED_TRACE("together");
    RunningApp app;
    auto first = std::async(std::launch::async, [&] {
      return pelmora_install_windows_update(app.handle(), web_url("/downloads/first"), kDigest, with);
    });
    auto second = std::async(std::launch::async, [&] {
      return pelmora_install_windows_update(app.handle(), web_url("/downloads/other"), platform::sha256_hex(other),
                                            with);
    });
    const auto answers = std::vector{first.get(), second.get()};
    EXPECT_EQ(app.exit_code(), 0);
    // Exactly one call wins; the other is refused as update_launch_failed.
    EXPECT_EQ(std::ranges::count(answers, std::expected<bool, ErrorCode>(true)), 1);
    EXPECT_EQ(
        std::ranges::count(answers, std::expected<bool, ErrorCode>(std::unexpect, ErrorCode::update_launch_failed)), 1);
    EXPECT_EQ(started.size(), 1u);
    // The saved file must match the winning call's body: answers[0] is true when the first call
    // won.
    EXPECT_TRUE(read_file(folder / installer_name()) == (answers[0] ? kBody : other));
  }
  {
    SCOPED_TRACE("one after the other");
    started.clear();
    RunningApp app;
    EXPECT_EQ(pelmora_install_windows_update(app.handle(), web_url("/downloads/first"), kDigest, with), true);
    const std::size_t requests = server->requests().size();
    // After one success the second call is refused at once, without downloading.
    EXPECT_EQ(
        pelmora_install_windows_update(app.handle(), web_url("/downloads/other"), platform::sha256_hex(other), with),
        std::unexpected(ErrorCode::update_launch_failed));
    EXPECT_EQ(server->requests().size(), requests) << "nothing more is downloaded either";
    EXPECT_EQ(started.size(), 1u);
    EXPECT_TRUE(read_file(folder / installer_name()) == kBody);
    EXPECT_EQ(app.exit_code(), 0);
  }
}

// Start-up always registers the Updater; an application without one starts and downloads nothing.
TEST_F(InstallUpdateTest, WithoutAnUpdaterACallDownloadsNothingAndAnswersLaunchFailed) {
  server->handle("/downloads/a", reply());
  const std::size_t before = server->requests().size();
  // An application built without an Updater.
  RunningApp app(false);

  // The address is still checked and refused with its own code.
  EXPECT_EQ(pelmora_install_windows_update(app.handle(), "not an address", kDigest, seams()),
            std::unexpected(ErrorCode::invalid_update_url));
  // A valid call is refused as update_launch_failed without downloading, writing or starting
  // anything.
  EXPECT_EQ(pelmora_install_windows_update(app.handle(), web_url("/downloads/a"), kDigest, seams()),
            std::unexpected(ErrorCode::update_launch_failed));
  EXPECT_EQ(server->requests().size(), before);
  EXPECT_TRUE(folder_entries(folder).empty());
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(app.exit_code(), kNoExitAsked);
}

// The real stand-in for the system's script host: it waits, runs the installer with "/S" and starts
// the program again only after the installer succeeded.
TEST_F(InstallUpdateTest, TheHiddenScriptRunsTheInstallerSilentlyAndRestartsTheProgramOnlyAfterSuccess) {
  // The script host built alongside the tests runs the real command, so the generated script
  // itself is checked.
  const fs::path script_host = fs::path(PELMORA_BINARY_DIR) / "bin" / "powershell.exe";
  ASSERT_TRUE(fs::exists(script_host));
  const fs::path e2e_folder = root / "it's e2e";
  fs::create_directory(e2e_folder);
  const fs::path restarted = root / "restarted";
  const fs::path restart = root / "pel'mora";
  // The restart target records its argument count, so a restart with no arguments writes "0".
  std::ofstream(restart) << "#!/bin/sh\necho \"$#\" > '" << restarted.string() << "'\n";
  fs::permissions(restart, fs::perms::owner_all);

  // The failing installer runs first, so the check that no restart happened cannot be spoiled by a
  // restart from the success case.
  for (const int installer_code : {1, 0}) {
    SCOPED_TRACE(installer_code);
    const fs::path record = root / ("installer-" + std::to_string(installer_code));
    // The installer records its argument count, its first argument and its parent's pid, then
    // exits with the case's code; the padding after the exit line brings it to the 100000-byte
    // minimum.
    std::string installer =
        "#!/bin/sh\necho \"$# $1 $PPID\" > '" + record.string() + "'\nexit " + std::to_string(installer_code) + "\n";
    installer.resize(100000, '#');
    const std::string path = "/downloads/e2e-" + std::to_string(installer_code);
    server->handle(path, reply(installer));
    UpdateSeams with = seams();
    with.temporary_folder = [&] { return e2e_folder; };
    with.current_executable = [&]() -> std::expected<fs::path, platform::ProcessError> { return restart; };
    // Starts the real script host detached instead of recording the call.
    with.start_process = [&](std::string_view program, const std::vector<std::string>& arguments) {
      EXPECT_EQ(program, "powershell.exe");
      return platform::start_detached_process(script_host.string(), arguments);
    };
    RunningApp app;

    EXPECT_EQ(pelmora_install_windows_update(app.handle(), web_url(path), platform::sha256_hex(installer), with), true);
    EXPECT_EQ(app.exit_code(), 0);

    // The installer names its parent, the script host; once that has ended, every start it made is known.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::string line;
    // The script host sleeps before running the installer, so the record file is polled for up to
    // 20 s.
    while (std::chrono::steady_clock::now() < deadline && (line = read_file(record)).empty())
      std::this_thread::sleep_for(20ms);
    std::istringstream fields(line);
    int count = 0;
    std::string argument;
    pid_t host_pid = 0;
    // Reads the three fields in the order the installer's echo wrote them.
    fields >> count >> argument >> host_pid;
    EXPECT_EQ(count, 1);
    EXPECT_EQ(argument, "/S");
    ASSERT_GT(host_pid, 0);
    while (std::chrono::steady_clock::now() < deadline && process_alive(host_pid)) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(process_alive(host_pid));
    if (installer_code == 0) {
      while (std::chrono::steady_clock::now() < deadline && read_file(restarted).empty())
        std::this_thread::sleep_for(20ms);
      EXPECT_EQ(read_file(restarted), "0\n");
    } else {
      // Gives a stray restart a short time to appear before checking that none happened.
      std::this_thread::sleep_for(200ms);
      EXPECT_FALSE(fs::exists(restarted));
    }
    // The installer file is left in place after it has run.
    EXPECT_TRUE(fs::exists(e2e_folder / installer_name()));
  }
}

// The call as the page makes it: routed, moved into a task, answered later.
class InstallUpdateRouteTest : public InstallUpdateTest {
 protected:
  // The command is routed like a call from the page; handle_command must accept it, and the answer
  // arrives later through the reply channel, fulfilling the promise.
  std::pair<bool, std::string> call(nlohmann::json payload) {
    std::promise<std::pair<bool, std::string>> answer;
    auto answered = answer.get_future();
    shell::CommandRequest request("pelmora_install_windows_update", std::move(payload), app.handle(), "main",
                                  shell::ReplyChannel([&answer](bool ok, std::string json) {
                                    answer.set_value({ok, std::move(json)});
                                  }));
    EXPECT_TRUE(host::handle_command(std::move(request)));
    return answered.get();
  }

  // A probe request with no application gives the shell's own error for reading the key, which the
  // routed call must return unchanged.
  static std::string argument_error(std::string_view key, nlohmann::json payload) {
    const shell::CommandRequest probe("pelmora_install_windows_update", std::move(payload), shell::AppHandle(nullptr),
                                      "main", shell::ReplyChannel([](bool, std::string) {}));
    return probe.read_text_argument(key).error().value.dump();
  }

  // A running application per test, built before each test body.
  RunningApp app;
};

TEST_F(InstallUpdateRouteTest, ArgumentErrorsComeFromTheShellAndCodesAsJsonStrings) {
  const nlohmann::json missing_hash = {{"url", web_url("/downloads/a")}};
  EXPECT_EQ(call(missing_hash), std::pair(false, argument_error("sha256", missing_hash)));
  const nlohmann::json number_url = {{"url", 7}};
  EXPECT_EQ(call(number_url), std::pair(false, argument_error("url", number_url)));
  // The digest is checked before the address, the extra key is ignored, and codes come back as
  // JSON strings in capitals.
  EXPECT_EQ(call({{"url", "not an address"}, {"sha256", "x"}, {"other", 1}}),
            std::pair(false, std::string("\"INVALID_UPDATE_HASH\"")));
  EXPECT_EQ(call({{"url", "not an address"}, {"sha256", kDigest}}),
            std::pair(false, std::string("\"INVALID_UPDATE_URL\"")));
  EXPECT_EQ(app.exit_code(), kNoExitAsked);
}

TEST(PrivateExecutable, AWriteThatFailsPartWayLeavesTheEarlierFileWholeAndNoPartBehind) {
  // A fresh folder holding an earlier installer, which a failed write must leave untouched.
  char pattern[] = "/tmp/pelmora-private-file-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path folder = pattern;
  std::ofstream(folder / "installer.exe") << "earlier";
  const std::string body = make_body(200000);
  // Written in two pieces, 150000 and 50000 bytes, so the failure comes in the middle of the
  // first.
  const std::vector<std::span<const char>> pieces = {std::span(body).first(150000), std::span(body).subspan(150000)};

  // Files may grow to 100000 bytes only: the write fails with EFBIG instead of a signal.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Ignoring SIGXFSZ makes writes past the limit fail with EFBIG instead of killing the process.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 100000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto written = platform::replace_with_private_executable(folder, "installer.exe", pieces);
  // Limits and handler are restored right after the write, before any assertion can return early.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(written.has_value());
  // Only the earlier file remains: no partial file is left beside it.
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"installer.exe"});
  EXPECT_EQ(read_file(folder / "installer.exe"), "earlier");
  // With normal limits the same pieces replace the file and the call returns its path.
  const auto again = platform::replace_with_private_executable(folder, "installer.exe", pieces);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, folder / "installer.exe");
  EXPECT_TRUE(read_file(*again) == body);
  fs::remove_all(folder);
}

TEST(Sha256, KnownDigestsWholeAndInPieces) {
  // Checks the helper on the empty string and on "abc".
  EXPECT_EQ(platform::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(platform::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A thousand updates of 1000 bytes each hash a million bytes in pieces, which must match the
  // digest of the same bytes whole.
  platform::Sha256 pieces;
  const std::string a(1000, 'a');
  for (int i = 0; i < 1000; ++i) pieces.update(a);
  EXPECT_EQ(pieces.finish_hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace pelmora::services
