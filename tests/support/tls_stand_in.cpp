/*
 * Runs an HTTPS/1.1 test server. start() builds a TLS context from a fresh TestAuthority's leaf,
 * writes the authority to a temporary PEM file, binds a loopback listener on a port the kernel
 * picks, and then starts the acceptor thread. The acceptor starts one thread per connection. Each
 * of those threads completes the handshake and then loops on serve_request, which parses a
 * request, records it, asks the scripted handler, and writes the reply through write_reply.
 * write_reply's Next result says whether to keep the connection, close it cleanly, drop it or
 * reset it. Counters, the request log, the handler map and the open-socket set live in Shared
 * under one mutex, and its condition variable wakes waiters and pauses when a reply ends, a
 * connection closes or stop() begins.
 */
#include "support/tls_stand_in.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "config/build_hosts.hpp"
#include "support/test_authority.hpp"

namespace pelmora::testing {
namespace {

// Only the acceptor thread calls this. Threads it creates inherit its signal mask, so every
// connection thread blocks SIGPIPE as well.
void block_broken_pipe_signal() {
  // Writes to a client that went away then fail with EPIPE on this thread instead of ending the process.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Strips only spaces and tabs from both ends, so a CR or other whitespace stays; an all-blank
// input becomes empty.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// ranges::equal compares lengths first, so strings of different length never match. The casts to
// unsigned char keep tolower defined for bytes above 127.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// Returns the first header whose name matches without regard to case, so later copies of a
// repeated header are ignored; null when there is none.
const std::string* find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_case(key, name)) return &value;
  }
  return nullptr;
}

// Any status not listed, 304 and every 1xx included, gets the placeholder phrase "Status".
const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// Buffers bytes read from an SSL connection so a request can be taken apart by lines and then by
// exact lengths. Both readers consume from one buffer, so body bytes that arrive together with the
// headers are not lost.
class TlsStream {
 public:
  explicit TlsStream(SSL* ssl) : ssl_(ssl) {}

  bool write(std::string_view data) {
    while (!data.empty()) {
      // Each SSL_write gets at most 1 MiB so the size fits the int parameter. A partial count only
      // advances the view, and the loop writes the rest.
      const int written = SSL_write(ssl_, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
      if (written <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }

  // The next line without its CRLF, or nothing when the peer left or the line is too long.
  std::optional<std::string> read_line() {
    for (;;) {
      const auto end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return line;
      }
      // The cap applies only while no CRLF has been found: more than 65536 buffered bytes without
      // one ends the read instead of growing the buffer.
      if (buffer_.size() > (1 << 16) || !fill()) return std::nullopt;
    }
  }

  // Bytes beyond count stay buffered for the next request on the same connection; a count of 0
  // returns an empty string at once.
  std::optional<std::string> read_exactly(std::size_t count) {
    while (buffer_.size() < count) {
      if (!fill()) return std::nullopt;
    }
    std::string data = buffer_.substr(0, count);
    buffer_.erase(0, count);
    return data;
  }

 private:
  // SSL_read gives 0 or less on close_notify, a reset or an error, and every one of these counts
  // as the peer having left.
  bool fill() {
    char chunk[16384];
    const int read = SSL_read(ssl_, chunk, sizeof chunk);
    if (read <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(read));
    return true;
  }

  SSL* ssl_;
  std::string buffer_;
};

// Only text that is entirely one number in base is accepted. A sign, a blank, trailing text, empty
// input or a value over 64 bits gives nothing; with base 16, "1a" gives 26.
std::optional<std::uint64_t> parse_number(std::string_view text, int base = 10) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> read_chunked_body(TlsStream& stream) {
  std::string body;
  for (;;) {
    auto line = stream.read_line();
    if (!line) return std::nullopt;
    // Any chunk extension after ';' is cut off and blanks are trimmed before the hex size is read,
    // so "1A;x=y" gives 26.
    const auto size = parse_number(trim_blanks(std::string_view(*line).substr(0, line->find(';'))), 16);
    if (!size) return std::nullopt;
    if (*size == 0) break;
    auto data = stream.read_exactly(*size);
    auto end = stream.read_line();
    // Each chunk's data must be followed by an empty line, which is its closing CRLF; anything
    // else means the framing is off, and the connection is dropped.
    if (!data || !end || !end->empty()) return std::nullopt;
    body += *data;
  }
  for (;;) {  // trailers
    auto line = stream.read_line();
    if (!line) return std::nullopt;
    // Trailer lines are discarded; the empty line after them completes the body.
    if (line->empty()) return body;
  }
}

}  // namespace

// State shared by the TlsStandIn, its acceptor and every connection thread. The mutex guards
// stopping, handlers, requests, the counters, open_sockets and connection_threads.
struct TlsStandIn::Shared {
  SSL_CTX* context = nullptr;
  int listen_fd = -1;
  // stop() writes one byte to the write end so the acceptor's poll returns. accept_loop only
  // checks that end for readiness and never drains it.
  int wake_pipe[2] = {-1, -1};

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stopping = false;
  std::map<std::string, std::shared_ptr<StandInHandler>> handlers;
  std::mutex handler_mutex;  // handlers run one at a time, so they may keep state
  std::vector<RecordedRequest> requests;
  // Counts replies that ended, whether or not they were written whole; wait_for_replies compares
  // against it.
  std::size_t replies_ended = 0;
  std::size_t connections = 0;
  std::size_t handshakes = 0;
  // Sockets of live connections, kept so stop() can shut them down and unblock the reads of their
  // threads.
  std::set<int> open_sockets;
  std::vector<std::thread> connection_threads;
  std::thread acceptor;

  // Connection sockets are closed by their own threads; only the listener, the pipe and the
  // context are released here.
  ~Shared() {
    if (listen_fd >= 0) close(listen_fd);
    for (int fd : wake_pipe) {
      if (fd >= 0) close(fd);
    }
    SSL_CTX_free(context);
  }

  // Waits `delay` unless the stand-in stops first; false when it stops.
  bool pause(std::chrono::milliseconds delay) {
    // A zero or negative delay returns at once, without taking the lock.
    if (delay.count() <= 0) return true;
    std::unique_lock lock(mutex);
    // wait_for with a predicate returns the predicate's last value, so stopping during the wait
    // yields false.
    return !changed.wait_for(lock, delay, [&] { return stopping; });
  }

  void accept_loop() {
    block_broken_pipe_signal();
    for (;;) {
      pollfd watched[2] = {{listen_fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
      // poll is retried after a failure such as EINTR. The infinite timeout means only a new
      // connection or the wake byte ends the wait.
      if (poll(watched, 2, -1) < 0) continue;
      // The wake pipe is checked before the listener, so a pending connection never delays
      // stopping.
      if (watched[1].revents != 0) return;
      const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Checking stopping under the lock keeps stop() from missing a socket. Either stop() later
      // finds the socket in open_sockets and shuts it down, or this code sees stopping and closes
      // it.
      std::lock_guard lock(mutex);
      if (stopping) {
        close(fd);
        return;
      }
      const int no_delay = 1;
      // With TCP_NODELAY each small write, such as one body piece between delays, is sent without
      // waiting for more data.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
      // The counter is incremented first, so connection ids start at 1, as
      // RecordedRequest::connection documents.
      const std::size_t id = ++connections;
      open_sockets.insert(fd);
      connection_threads.emplace_back([this, fd, id] { serve_connection(fd, id); });
    }
  }

  // If SSL_new, SSL_set_fd or the handshake fails, serving is skipped and cleanup runs straight
  // away; the handshake counter then stays unchanged.
  void serve_connection(int fd, std::size_t id) {
    SSL* ssl = SSL_new(context);
    bool clean_close = false;
    if (ssl != nullptr && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1) {
      {
        std::lock_guard lock(mutex);
        ++handshakes;
      }
      TlsStream stream(ssl);
      // Requests are served one after another on this connection until serve_request returns
      // anything other than keep_open.
      Next next = Next::keep_open;
      while (next == Next::keep_open) next = serve_request(stream, id);
      clean_close = next == Next::close;
      if (next == Next::reset) {
        // Linger on with a zero timeout makes close() send a TCP reset instead of a FIN.
        const linger abort_at_close{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_at_close, sizeof abort_at_close);
      }
      // Only a clean close sends close_notify; drop and reset end the TLS stream without it.
      if (clean_close) SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    {
      // The socket is removed and closed under the lock, so stop() never shuts down a descriptor
      // that is already closed and possibly reused.
      std::lock_guard lock(mutex);
      open_sockets.erase(fd);
      close(fd);
    }
    // Wakes wait_until_no_connection_open and anything else waiting on changed.
    changed.notify_all();
  }

  // keep_open reads another request, close sends close_notify and then FIN, drop closes without
  // close_notify, and reset closes with a TCP reset.
  enum class Next { keep_open, close, drop, reset };

  Next serve_request(TlsStream& stream, std::size_t connection) {
    auto request_line = stream.read_line();
    if (!request_line) return Next::drop;
    RecordedRequest request;
    request.connection = connection;
    {
      std::string_view line = *request_line;
      // The method ends at the first space and the target at the last, so "GET /a?b HTTP/1.1"
      // gives GET and /a?b. A line with fewer than two spaces is dropped.
      const auto first = line.find(' ');
      const auto last = line.rfind(' ');
      if (first == std::string_view::npos || last == first) return Next::drop;
      request.method = std::string(line.substr(0, first));
      request.target = std::string(line.substr(first + 1, last - first - 1));
      request.path = request.target.substr(0, request.target.find('?'));
    }
    for (;;) {
      auto line = stream.read_line();
      if (!line) return Next::drop;
      if (line->empty()) break;
      const auto colon = line->find(':');
      // A header line without a colon drops the connection. The name is kept exactly as sent, in
      // its case and with any blanks.
      if (colon == std::string::npos) return Next::drop;
      request.headers.emplace_back(line->substr(0, colon),
                                   std::string(trim_blanks(std::string_view(*line).substr(colon + 1))));
    }
    // 100 Continue is written before the body is read, so a client that waits for it before
    // sending goes on.
    if (const auto* expect = find_header(request.headers, "expect");
        expect && equals_ignoring_case(*expect, "100-continue")) {
      if (!stream.write("HTTP/1.1 100 Continue\r\n\r\n")) return Next::drop;
    }
    // Any Transfer-Encoding, whatever its value, is read as chunked and takes precedence over
    // Content-Length.
    if (const auto* encoding = find_header(request.headers, "transfer-encoding"); encoding != nullptr) {
      auto body = read_chunked_body(stream);
      if (!body) return Next::drop;
      request.body = std::move(*body);
    } else if (const auto* length_text = find_header(request.headers, "content-length"); length_text != nullptr) {
      const auto length = parse_number(*length_text);
      if (!length) return Next::drop;
      auto body = stream.read_exactly(*length);
      if (!body) return Next::drop;
      request.body = std::move(*body);
    }
    const auto* connection_header = find_header(request.headers, "connection");
    const bool client_closes = connection_header != nullptr && equals_ignoring_case(*connection_header, "close");

    std::shared_ptr<StandInHandler> handler;
    std::size_t index = 0;
    {
      // The handler lookup and the log entry share one lock. The index is kept so the reply's
      // outcome can be stored on this entry later.
      std::lock_guard lock(mutex);
      if (auto found = handlers.find(request.path); found != handlers.end()) handler = found->second;
      index = requests.size();
      requests.push_back(request);
    }
    StandInReply reply;
    if (handler) {
      // The handler runs outside the main lock, so requests() and the waits still work while it
      // runs.
      std::lock_guard serial(handler_mutex);
      reply = (*handler)(request);
    } else {
      // An unscripted path gets 404 with the default empty body.
      reply.status = 404;
    }
    bool finished = false;
    const Next next = write_reply(stream, request, reply, client_closes, finished);
    {
      std::lock_guard lock(mutex);
      // reply_finished and replies_ended change together, so a test woken by wait_for_replies sees
      // the outcome of that reply.
      requests[index].reply_finished = finished;
      ++replies_ended;
    }
    changed.notify_all();
    return next;
  }

  // finished becomes true only when the whole scripted reply is written, or all bytes up to
  // drop_after. It stays false when the client left or the reply was abandoned.
  Next write_reply(TlsStream& stream, const RecordedRequest& request, const StandInReply& reply, bool client_closes,
                   bool& finished) {
    if (!pause(reply.delay_before_headers)) return Next::drop;
    // hang_up ends the connection before any byte of a reply is written.
    if (reply.hang_up != Hangup::none) return reply.hang_up == Hangup::reset ? Next::reset : Next::close;
    std::string head;
    // Each interim status goes out as a header-only message with the phrase "Interim".
    for (const int status : reply.interim) head += "HTTP/1.1 " + std::to_string(status) + " Interim\r\n\r\n";
    head += "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_phrase(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    // A final status below 200 gets no framing header, and the connection closes after it.
    if (reply.status < 200) {
      finished = stream.write(head + "\r\n");
      return Next::close;
    }
    const bool bodyless = reply.status == 204 || reply.status == 304 || request.method == "HEAD";
    // announced is the body size unless announced_length overrides it, so Content-Length normally
    // matches the body.
    const std::uint64_t announced = reply.announced_length.value_or(reply.body.size());
    if (reply.no_length) {
      head += "Connection: close\r\n";
    } else if (!bodyless || reply.announced_length) {
      head += "Content-Length: " + std::to_string(announced) + "\r\n";
      if (reply.close_after) head += "Connection: close\r\n";
    }
    if (!stream.write(head + "\r\n")) return Next::drop;
    if (!bodyless) {
      // drop_after caps the bytes sent. With a 10-byte body, drop_after 4 and chunk_size 3, pieces
      // of 3 and 1 bytes are written and the connection is then dropped.
      const std::size_t stop_at = std::min(reply.body.size(), reply.drop_after.value_or(reply.body.size()));
      // A chunk_size of 0 is raised to 1 so the loop always advances.
      const std::size_t chunk = std::max<std::size_t>(reply.chunk_size, 1);
      for (std::size_t offset = 0; offset < stop_at; offset += chunk) {
        if (!pause(reply.delay_per_chunk)) return Next::drop;
        if (!stream.write(std::string_view(reply.body).substr(offset, std::min(chunk, stop_at - offset)))) {
          return Next::drop;
        }
      }
      if (reply.drop_after) {
        finished = true;
        return Next::drop;
      }
    }
    finished = true;
    // When announced differs from the body size, the client's framing no longer lines up with the
    // stream, so the connection closes instead of serving another request.
    const bool framing_broken = !bodyless && announced != reply.body.size();
    if (reply.no_length || reply.close_after || reply.close_unannounced || client_closes || framing_broken) {
      return Next::close;
    }
    return Next::keep_open;
  }
};

std::expected<std::unique_ptr<TlsStandIn>, std::string> TlsStandIn::start() {
  auto shared = std::make_shared<Shared>();

  auto authority = TestAuthority::create();
  if (!authority) return std::unexpected(authority.error());

  shared->context = SSL_CTX_new(TLS_server_method());
  // TLS 1.2 is the oldest version accepted; the certificate and key are the fresh authority's
  // leaf.
  if (shared->context == nullptr || SSL_CTX_set_min_proto_version(shared->context, TLS1_2_VERSION) != 1 ||
      SSL_CTX_use_certificate(shared->context, authority->leaf_certificate()) != 1 ||
      SSL_CTX_use_PrivateKey(shared->context, authority->leaf_key()) != 1) {
    return std::unexpected(openssl_failure("server context"));
  }

  // new is used directly because the constructor is private and make_unique cannot reach it.
  std::unique_ptr<TlsStandIn> stand_in(new TlsStandIn());
  // mkstemps keeps the last 4 characters, ".pem", and fills in the six Xs. The file is created
  // empty and closed, then filled by write_authority.
  char ca_path[] = "/tmp/pelmora-test-ca-XXXXXX.pem";
  const int ca_fd = mkstemps(ca_path, 4);
  if (ca_fd < 0) return std::unexpected("cannot create the CA bundle file");
  close(ca_fd);
  // ca_file_ is set before writing, so on a failed write the destructor still removes the file.
  stand_in->ca_file_ = ca_path;
  if (auto written = authority->write_authority(ca_path); !written) return std::unexpected(written.error());

  shared->listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (shared->listen_fd < 0 || pipe2(shared->wake_pipe, O_CLOEXEC) != 0)
    return std::unexpected("cannot create sockets");
  const int reuse = 1;
  setsockopt(shared->listen_fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back.
  address.sin_port = 0;
  socklen_t address_size = sizeof address;
  if (bind(shared->listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(shared->listen_fd, 64) != 0 ||
      getsockname(shared->listen_fd, reinterpret_cast<sockaddr*>(&address), &address_size) != 0) {
    return std::unexpected("cannot listen on 127.0.0.1");
  }
  stand_in->port_ = ntohs(address.sin_port);
  stand_in->shared_ = shared;
  // The acceptor holds a raw pointer; stop() joins it while this TlsStandIn still keeps Shared
  // alive.
  shared->acceptor = std::thread([shared = shared.get()] { shared->accept_loop(); });
  return stand_in;
}

TlsStandIn::~TlsStandIn() {
  // stop() runs first, so no server thread is left when the CA file is removed or Shared is
  // released.
  stop();
  if (!ca_file_.empty()) std::remove(ca_file_.c_str());
}

void TlsStandIn::stop() {
  // There is nothing to stop when Shared was never attached.
  if (!shared_) return;
  {
    std::lock_guard lock(shared_->mutex);
    // Only the first call gets past this point.
    if (shared_->stopping) return;
    shared_->stopping = true;
    // shutdown rather than close wakes blocked SSL_read calls and leaves each descriptor to its
    // own thread, which closes it.
    for (int fd : shared_->open_sockets) shutdown(fd, SHUT_RDWR);
  }
  shared_->changed.notify_all();
  // The result is ignored; one byte is enough to make the pipe readable for poll.
  [[maybe_unused]] const auto woken = write(shared_->wake_pipe[1], "x", 1);
  if (shared_->acceptor.joinable()) shared_->acceptor.join();
  close(shared_->listen_fd);
  shared_->listen_fd = -1;
  // The acceptor has ended, so no connection thread is added any more.
  for (std::thread& thread : shared_->connection_threads) thread.join();
  shared_->connection_threads.clear();
}

// A later call for the same path replaces the handler. Requests that already hold the old one
// through shared_ptr finish with it.
void TlsStandIn::handle(std::string path, StandInHandler handler) {
  std::lock_guard lock(shared_->mutex);
  shared_->handlers[std::move(path)] = std::make_shared<StandInHandler>(std::move(handler));
}

void TlsStandIn::handle(std::string path, StandInReply reply) {
  // The reply is copied into the lambda and returned by value each time, so every request to the
  // path gets the same script.
  handle(std::move(path), [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

std::vector<RecordedRequest> TlsStandIn::requests() const {
  std::lock_guard lock(shared_->mutex);
  // Returns a copy, so callers can read it while server threads keep appending.
  return shared_->requests;
}

bool TlsStandIn::wait_for_replies(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(shared_->mutex);
  // Returns true at once if count replies have already ended.
  return shared_->changed.wait_for(lock, limit, [&] { return shared_->replies_ended >= count; });
}

bool TlsStandIn::wait_until_no_connection_open(std::chrono::milliseconds limit) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, limit, [&] { return shared_->open_sockets.empty(); });
}

std::size_t TlsStandIn::connections() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->connections;
}

std::size_t TlsStandIn::handshakes() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->handshakes;
}

std::vector<std::string> TlsStandIn::connect_to() const {
  const std::string target = ":443:127.0.0.1:" + std::to_string(port_);
  return {std::string(config::kAllowedWebHost) + target, std::string(config::kPushServiceHost) + target,
          "localhost" + target};
}

}  // namespace pelmora::testing
