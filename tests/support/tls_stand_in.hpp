#pragma once
// A real HTTPS/1.1 server on 127.0.0.1 for tests, with a certificate authority made at start.
// Its leaf certificate names the build's web host, its push host, localhost and 127.0.0.1;
// client_settings() routes both hosts on port 443 to it and trusts its authority. Replies are
// scripted per path; every request is recorded with its headers in the order sent and its
// exact body. Thread-safe.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/https_client.hpp"

namespace pelmora::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;           // as sent: path and query
  std::string path;             // target without the query
  HeaderList headers;           // in the order sent; values without surrounding blanks
  std::string body;             // exact bytes
  std::size_t connection = 0;   // which accepted connection carried it, counted from 1
  bool reply_finished = false;  // the whole scripted reply was written (false: the client left)
};

enum class Hangup {
  none,
  close,  // a clean close: TLS close_notify, then FIN
  reset,  // a TCP reset
};

struct StandInReply {
  int status = 200;          // below 200: sent as an interim reply, then the connection is closed
  std::vector<int> interim;  // 1xx replies written before this one
  HeaderList headers;        // sent before the framing header the stand-in adds itself
  std::string body;
  std::optional<std::uint64_t> announced_length;  // Content-Length, when it should differ from the body
  bool no_length = false;  // neither Content-Length nor chunks: the body ends when the connection closes
  std::chrono::milliseconds delay_before_headers{0};
  std::chrono::milliseconds delay_per_chunk{0};  // pause before each piece of the body
  std::size_t chunk_size = 16384;
  std::optional<std::size_t> drop_after;  // close the connection abruptly after this many body bytes
  bool close_after = false;               // close the connection (cleanly) after this reply
  bool close_unannounced = false;         // close it after this reply although the reply keeps it open
  Hangup hang_up = Hangup::none;          // read the request, then end the connection without any reply
};

inline StandInReply make_reply(int status, std::string body = {}, HeaderList headers = {}) {
  StandInReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.headers = std::move(headers);
  return reply;
}

using StandInHandler = std::function<StandInReply(const RecordedRequest&)>;

class TlsStandIn {
 public:
  // Listens on a free port of 127.0.0.1 and serves until stopped or destroyed.
  static std::expected<std::unique_ptr<TlsStandIn>, std::string> start();
  ~TlsStandIn();
  TlsStandIn(const TlsStandIn&) = delete;
  TlsStandIn& operator=(const TlsStandIn&) = delete;

  // Closes the listener and every open connection, and waits for all server threads.
  void stop();

  std::uint16_t port() const { return port_; }

  // Replies for requests to `path` (any method). Unscripted paths get 404 with an empty body.
  // Handlers run on server threads, one at a time.
  void handle(std::string path, StandInHandler handler);
  void handle(std::string path, StandInReply reply);

  std::vector<RecordedRequest> requests() const;
  // Waits until `count` replies have ended (written whole or given up); false on `limit`.
  bool wait_for_replies(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Waits until the stand-in holds no connection open; false on `limit`.
  bool wait_until_no_connection_open(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  std::size_t connections() const;  // accepted TCP connections
  std::size_t handshakes() const;   // completed TLS handshakes

  // PEM file trusting the stand-in's authority; removed when the stand-in is destroyed.
  const std::string& ca_file() const { return ca_file_; }
  // "HOST:443:127.0.0.1:PORT" for the web host, the push host and localhost.
  std::vector<std::string> connect_to() const;
  // Settings for a client that trusts the stand-in and reaches it for those hosts.
  platform::HttpsClientSettings client_settings() const {
    platform::HttpsClientSettings settings;
    settings.ca_file = ca_file();
    settings.connect_to = connect_to();
    return settings;
  }

  struct Shared;

 private:
  TlsStandIn() = default;
  std::uint16_t port_ = 0;
  std::string ca_file_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace pelmora::testing

namespace pelmora::testing {

// A test with a fresh stand-in server, and the settings under which a client trusts and reaches it.
class StandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = TlsStandIn::start();
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    client_settings = server->client_settings();
  }

  std::unique_ptr<TlsStandIn> server;
  platform::HttpsClientSettings client_settings;
};

}  // namespace pelmora::testing
