#pragma once
// HTTPS requests over one reusable connection cache, in HTTP/2 or HTTP/1.1 as the server chooses.
// A connection the server ended is replaced by one that resumes its TLS session. Certificates are
// always verified, against the system trust store unless the client names a CA file of its own;
// redirects are followed up to 10 times and only to https addresses. A request is sent once: when a
// connection dies under it, the request fails instead of being sent again. The address's user name
// and password go to its own host only, and no cookie is kept.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora::platform {

enum class HttpMethod { get, post };

// Where a request's redirects may lead.
enum class RedirectScope {
  any_host,     // any https address
  same_origin,  // the request's own scheme, host and port only; a redirect elsewhere fails the request
};

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  HttpMethod method = HttpMethod::get;
  std::string url;                  // absolute https address
  std::vector<HttpHeader> headers;  // sent in this order, after those the client adds itself
  std::optional<std::string> body;  // POST only; sent byte for byte
  // Total limit for connecting, sending, waiting and reading the whole body; overrides the client's.
  std::optional<std::chrono::milliseconds> time_limit;
  RedirectScope redirects = RedirectScope::any_host;
};

struct HttpsResponse {
  int status = 0;
  // Content-Length of the final response; a number beyond 64 bits is announced as the largest one.
  std::optional<std::uint64_t> announced_length;
  std::string body;
};

enum class HttpErrorKind {
  client_setup,     // the client could not be built
  invalid_request,  // refused before anything was sent (address, header, body on GET)
  connect,          // no connection (name, refused, unreachable)
  tls,              // handshake or certificate failure
  timed_out,        // the total time limit ran out
  redirect,         // too many redirects, one to a scheme other than https, or one out of its scope
  malformed,        // a reply that breaks the rules of HTTP, a Content-Length that is not one decimal number included
  transport,        // any other failure on the wire, a broken or short body included
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::transport;
  bool during_body = false;  // the response's status had been handed over when the failure came
  std::string detail;        // for debugging only
};

struct HttpsClientSettings {
  std::optional<std::chrono::milliseconds> time_limit;  // per request; none by default
  // A CA bundle file trusted in place of the default one; empty: the default.
  std::string ca_file{};
  // "HOST:PORT:CONNECT-HOST:CONNECT-PORT": connections for HOST:PORT go to the other address instead.
  std::vector<std::string> connect_to{};
};

enum class StreamEnd { completed, stopped };

// One client keeps its connections open between requests. Used by one thread at a time.
class HttpsClient {
 public:
  // Called once with the final response's status and announced length, before any of its body.
  using ResponseSink = std::function<bool(int status, std::optional<std::uint64_t> announced_length)>;
  // Called with each piece of the body as it arrives.
  using DataSink = std::function<bool(std::span<const char> data)>;

  static std::expected<HttpsClient, HttpError> create(const HttpsClientSettings& settings = {});

  HttpsClient(HttpsClient&&) noexcept;
  HttpsClient& operator=(HttpsClient&&) noexcept;
  HttpsClient(const HttpsClient&) = delete;
  HttpsClient& operator=(const HttpsClient&) = delete;
  ~HttpsClient();

  // Sends the request and reads the whole reply. Any status is a response, not an error.
  // Runs on the calling thread; blocks.
  std::expected<HttpsResponse, HttpError> send(const HttpRequest& request);

  // Sends the request and hands the reply over piece by piece. A sink answering false stops the
  // transfer at once (StreamEnd::stopped); the client stays usable.
  std::expected<StreamEnd, HttpError> send_streaming(const HttpRequest& request, const ResponseSink& on_response,
                                                     const DataSink& on_data);

  // The limit its settings give every request that names none.
  std::optional<std::chrono::milliseconds> time_limit() const;

 private:
  struct Impl;
  explicit HttpsClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// True when a header name is a non-empty run of visible bytes without ':' (bytes from 0x80 pass).
bool is_valid_header_name(std::string_view name);
// True when a header value holds no control character other than tab and no 0x7F.
bool is_valid_header_value(std::string_view value);

}  // namespace pelmora::platform
