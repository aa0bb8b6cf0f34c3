#pragma once
// Debian's nginx on 127.0.0.1 as a real HTTPS peer: TLS 1.3 with the test authority's leaf, HTTP/2
// or HTTP/1.1, the push service's path answered with a fixed reply, files served under
// /downloads/, and /hang-up, whose requests it drops without a reply. What it served is read back from its access log:
// which connection carried each request, and whether that connection's handshake resumed a session.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/https_client.hpp"
#include "support/temp_folder.hpp"

namespace pelmora::testing {

struct NginxOptions {
  bool http2 = true;
  // How long it keeps an idle connection open (keepalive_timeout).
  std::chrono::seconds idle_timeout{75};
  std::string push_reply = R"({"notifications":[]})";  // without "'" or "\"
};

struct NginxRequest {
  std::size_t connection = 0;  // nginx's serial number of the connection
  bool resumed = false;        // that connection's TLS handshake resumed a session
  std::string protocol;        // "HTTP/2.0", "HTTP/1.1"
  std::string method;
  std::string uri;
  int status = 0;
};

class NginxPeer {
 public:
  static std::expected<std::unique_ptr<NginxPeer>, std::string> start(const NginxOptions& options = {});
  ~NginxPeer();
  NginxPeer(const NginxPeer&) = delete;
  NginxPeer& operator=(const NginxPeer&) = delete;

  std::uint16_t port() const { return port_; }
  // A client that trusts the test authority and reaches this server for the web and push hosts.
  platform::HttpsClientSettings client_settings() const;
  // Serves `content` at /downloads/<name>.
  void add_download(const std::string& name, const std::string& content) const;

  // Requests logged so far, once at least `count` are there or `limit` has passed.
  std::vector<NginxRequest> requests(std::size_t count = 0,
                                     std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

 private:
  NginxPeer() = default;
  TempFolder folder_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// Connections that carried the requests, and how many of them resumed a session.
std::size_t connections_of(const std::vector<NginxRequest>& requests);
std::size_t resumed_connections_of(const std::vector<NginxRequest>& requests);

}  // namespace pelmora::testing
