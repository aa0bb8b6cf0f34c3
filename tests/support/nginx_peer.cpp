/*
 * Runs nginx as a child process in a TempFolder and reads back what it served. start writes the
 * test authority's CA and leaf files, picks a free loopback port, writes nginx.conf for it, spawns
 * nginx, and polls until the port accepts connections. It tries up to five ports before giving up.
 * The destructor stops the process. client_settings routes the web and push hosts to the port.
 * requests parses the access log in the "served" format defined by configuration, and
 * connections_of and resumed_connections_of count what it returns.
 */
#include "support/nginx_peer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "config/build_hosts.hpp"
#include "support/test_authority.hpp"

// Passed to posix_spawn so nginx inherits this process's environment.
extern char** environ;

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A port of 127.0.0.1 that nobody listens on just now.
std::uint16_t free_port() {
  // Binding to port 0 lets the kernel choose a port, which getsockname reads back. The function
  // returns 0 if any step fails. The probe is closed so nginx can bind the port.
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  std::uint16_t port = 0;
  if (probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  if (probe >= 0) close(probe);
  return port;
}

// Succeeds once something listens on the loopback port; no data is sent.
bool accepts_connections(std::uint16_t port) {
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool connected = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (probe >= 0) close(probe);
  return connected;
}

// daemon off and master_process off keep nginx a single foreground process, so the spawned pid is
// the server itself. Every path, temp folder and log is under `folder`. The access log's
// space-separated fields follow the order in which requests() reads them, and $ssl_session_reused
// writes "r" for a resumed session. push_reply goes inside single quotes. Code 444 makes nginx
// close the connection without a response.
std::string configuration(const fs::path& folder, std::uint16_t port, const NginxOptions& options) {
  const std::string at = folder.string() + "/";
  std::ostringstream conf;
  conf << "daemon off;\nmaster_process off;\npid " << at << "nginx.pid;\nerror_log " << at << "error.log;\n"
       << "events { worker_connections 64; }\n"
       << "http {\n"
       << "  client_body_temp_path " << at << "body;\n  proxy_temp_path " << at << "proxy;\n"
       << "  fastcgi_temp_path " << at << "fastcgi;\n  uwsgi_temp_path " << at << "uwsgi;\n"
       << "  scgi_temp_path " << at << "scgi;\n"
       << "  log_format served '$connection $ssl_session_reused $server_protocol $request_method $uri $status';\n"
       << "  access_log " << at << "access.log served;\n"
       << "  server {\n"
       << "    listen 127.0.0.1:" << port << " ssl" << (options.http2 ? " http2" : "") << ";\n"
       << "    ssl_certificate " << at << "leaf.pem;\n    ssl_certificate_key " << at << "leaf.key;\n"
       << "    ssl_protocols TLSv1.3;\n"
       << "    keepalive_timeout " << options.idle_timeout.count() << "s;\n"
       << "    location = /functions/v1/community-social-push {\n"
       << "      default_type application/json;\n      return 200 '" << options.push_reply << "';\n    }\n"
       << "    location = /hang-up { return 444; }\n"
       << "    location /downloads/ { root " << at << "www; default_type application/octet-stream; }\n"
       << "  }\n}\n";
  return conf.str();
}

// -e sets the error log before the configuration is read, -p sets the prefix, and -c names the
// configuration. stdin reads /dev/null, and stdout and stderr are both appended to output.log.
std::expected<pid_t, std::string> spawn_nginx(const fs::path& folder) {
  const std::string program = PELMORA_NGINX;
  const std::string error_log = (folder / "error.log").string();
  const std::string prefix = folder.string() + "/";
  const std::string conf = (folder / "nginx.conf").string();
  const std::string output = (folder / "output.log").string();
  std::vector<std::string> arguments = {program, "-e", error_log, "-p", prefix, "-c", conf};
  std::vector<char*> command;
  // command points into the strings in arguments, so arguments must outlive the spawn call.
  for (std::string& argument : arguments) command.push_back(argument.data());
  command.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, command.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Only a failure to start the program is reported here; a configuration error shows up later
  // when nginx exits.
  if (failed != 0) return std::unexpected("cannot start " + program);
  return pid;
}

}  // namespace

std::expected<std::unique_ptr<NginxPeer>, std::string> NginxPeer::start(const NginxOptions& options) {
  // The constructor is private, so make_unique cannot reach it. The folder is created with the
  // peer and removed with it on every early return.
  std::unique_ptr<NginxPeer> peer(new NginxPeer());
  const fs::path& folder = peer->folder_.path();
  auto authority = TestAuthority::create();
  if (!authority) return std::unexpected(authority.error());
  if (auto written = authority->write_authority(folder / "ca.pem"); !written) return std::unexpected(written.error());
  if (auto written = authority->write_leaf(folder / "leaf.pem", folder / "leaf.key"); !written) {
    return std::unexpected(written.error());
  }
  // Matches the "root www" of the /downloads/ location, so /downloads/x is served from
  // www/downloads/x.
  fs::create_directories(folder / "www" / "downloads");

  // Another process may take the chosen port before nginx binds it: then nginx ends, and a new one is tried.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::uint16_t port = free_port();
    // Rewritten on each attempt with the newly chosen port.
    std::ofstream(folder / "nginx.conf") << configuration(folder, port, options);
    auto pid = spawn_nginx(folder);
    // A failure to spawn ends start at once, without another attempt.
    if (!pid) return std::unexpected(pid.error());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    bool ended = false;
    // Polls every 10 ms for up to 10 s. The loop stops early if nginx has exited, for example
    // because its port was taken.
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      if (accepts_connections(port)) {
        peer->pid_ = *pid;
        peer->port_ = port;
        return peer;
      }
      // WNOHANG reaps nginx if it has already exited, without blocking while it runs.
      ended = waitpid(*pid, nullptr, WNOHANG) == *pid;
      if (!ended) std::this_thread::sleep_for(10ms);
    }
    // Reaped already, its number may belong to another process.
    if (!ended) {
      // The process is still running after 10 s, so it is killed and reaped before the next
      // attempt.
      kill(*pid, SIGKILL);
      waitpid(*pid, nullptr, 0);
    }
  }
  // Both logs are included because start-up messages may land in either one.
  return std::unexpected("nginx did not start: " + read_text(folder / "output.log") + read_text(folder / "error.log"));
}

NginxPeer::~NginxPeer() {
  // pid_ stays -1 unless start succeeded, so a peer that never ran has nothing to stop.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Waits up to 500 * 10 ms = 5 s for nginx to end after SIGTERM, then forces it with SIGKILL.
  for (int waited = 0; waited < 500; ++waited) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(10ms);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

platform::HttpsClientSettings NginxPeer::client_settings() const {
  platform::HttpsClientSettings settings;
  settings.ca_file = (folder_.path() / "ca.pem").string();
  const std::string target = ":443:127.0.0.1:" + std::to_string(port_);
  settings.connect_to = {std::string(config::kAllowedWebHost) + target, std::string(config::kPushServiceHost) + target};
  return settings;
}

void NginxPeer::add_download(const std::string& name, const std::string& content) const {
  write_file(folder_.path() / "www" / "downloads" / name, content);
}

// Each poll re-reads the whole log, so the result holds every request since start, not only new
// ones. The result is returned at the deadline even with fewer than `count` requests.
std::vector<NginxRequest> NginxPeer::requests(std::size_t count, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::vector<NginxRequest> logged;
    std::istringstream lines(read_text(folder_.path() / "access.log"));
    std::string reused;
    NginxRequest request;
    // Parsing stops at the first line that does not fit the six fields.
    while (lines >> request.connection >> reused >> request.protocol >> request.method >> request.uri >>
           request.status) {
      // Any other value, such as ".", means a full handshake.
      request.resumed = reused == "r";
      logged.push_back(request);
    }
    if (logged.size() >= count || std::chrono::steady_clock::now() >= deadline) return logged;
    std::this_thread::sleep_for(10ms);
  }
}

// Counts distinct connection numbers, so several requests on one connection count once.
std::size_t connections_of(const std::vector<NginxRequest>& requests) {
  std::set<std::size_t> connections;
  for (const NginxRequest& request : requests) connections.insert(request.connection);
  return connections.size();
}

// Counts distinct connections that carried at least one resumed request.
std::size_t resumed_connections_of(const std::vector<NginxRequest>& requests) {
  std::set<std::size_t> resumed;
  for (const NginxRequest& request : requests) {
    if (request.resumed) resumed.insert(request.connection);
  }
  return resumed.size();
}

}  // namespace pelmora::testing
