#include "platform/https_client.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <limits>
#include <utility>

#include "platform/transfer_end.hpp"

namespace pelmora::platform {
namespace {

bool curl_ready() {
  static const bool ready = [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return false;
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info != nullptr && (info->features & CURL_VERSION_SSL) != 0;
  }();
  return ready;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool slist_append(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string result(text);
  curl_free(text);
  return result;
}

std::string lower_ascii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Where a Location value leads from `base`, resolved the way the transfer library resolves it
// when it follows.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  UrlHandle url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, location.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK) {
    return std::nullopt;
  }
  return url_part(url.get(), CURLUPART_URL);
}

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const std::string& address) {
  UrlHandle url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  auto host = url_part(url.get(), CURLUPART_HOST);
  auto port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return Origin{lower_ascii(std::move(*scheme)), lower_ascii(std::move(*host)), std::move(*port)};
}

bool same_origin(const std::string& from, const std::string& to) {
  const auto a = origin_of(from);
  const auto b = origin_of(to);
  return a && b && *a == *b;
}

// What one transfer has seen so far; the per-reply fields are reset at every status line, since
// redirects and interim replies each bring their own header block.
struct Transfer {
  const HttpRequest* request = nullptr;
  const HttpsClient::ResponseSink* on_response = nullptr;
  const HttpsClient::DataSink* on_data = nullptr;
  std::string url;  // of the request in flight: the caller's, then each followed redirect's

  int status = 0;
  std::optional<std::string> length_digits;  // without leading zeros
  bool length_malformed = false;
  bool chunked = false;
  std::string location;

  bool delivered = false;
  std::optional<std::uint64_t> delivered_length;  // as announced with the final status
  bool redirect_taken = false;                    // the next request on the wire is that redirect's
  int requests_started = 0;
  Halt halt = Halt::none;

  // Records why the callbacks end the transfer; the first reason is the one.
  void halt_for(Halt reason) {
    if (halt == Halt::none) halt = reason;
  }

  std::optional<std::uint64_t> announced_length() const {
    if (chunked || !length_digits) return std::nullopt;
    std::uint64_t length = 0;
    const auto [end, error] =
        std::from_chars(length_digits->data(), length_digits->data() + length_digits->size(), length);
    // Only the size can fail: the text is all digits.
    return error == std::errc{} ? length : std::numeric_limits<std::uint64_t>::max();
  }

  bool deliver() {
    delivered = true;
    delivered_length = announced_length();
    if ((*on_response)(status, delivered_length)) return true;
    halt_for(Halt::stopped);
    return false;
  }
};

void read_status_line(Transfer& transfer, std::string_view line) {
  transfer.status = 0;
  transfer.length_digits.reset();
  transfer.length_malformed = false;
  transfer.chunked = false;
  transfer.location.clear();
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return;
  const std::string_view rest = line.substr(space + 1);
  int status = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + std::min<std::size_t>(rest.size(), 3), status);
  if (error == std::errc{} && end == rest.data() + 3) transfer.status = status;
}

// One decimal number, however long. A list of equal copies, as intermediaries merge repeated
// fields, is still that one number; anything else makes the reply's framing untrustworthy.
void read_content_length(Transfer& transfer, std::string_view value) {
  for (;;) {
    const auto comma = value.find(',');
    std::string_view item = trim_ows(value.substr(0, comma));
    if (item.empty() || !std::ranges::all_of(item, [](char c) { return c >= '0' && c <= '9'; })) {
      transfer.length_malformed = true;
      return;
    }
    item.remove_prefix(std::min(item.find_first_not_of('0'), item.size() - 1));
    if (transfer.length_digits && *transfer.length_digits != item) {
      transfer.length_malformed = true;
      return;
    }
    transfer.length_digits = std::string(item);
    if (comma == std::string_view::npos) return;
    value.remove_prefix(comma + 1);
  }
}

void read_header_line(Transfer& transfer, std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trim_ows(line.substr(colon + 1));
  if (equals_ignoring_case(name, "content-length")) {
    read_content_length(transfer, value);
  } else if (equals_ignoring_case(name, "transfer-encoding")) {
    transfer.chunked = true;
  } else if (equals_ignoring_case(name, "location") && transfer.location.empty()) {
    transfer.location = std::string(value);
  }
}

// The end of a header block. Returns false to end the transfer.
bool end_of_headers(Transfer& transfer) {
  if (transfer.status < 200) return true;  // interim: the final reply follows
  if (transfer.length_malformed) {
    transfer.halt_for(Halt::malformed_length);
    return false;
  }
  const bool redirect = transfer.status >= 300 && transfer.status < 400 && !transfer.location.empty();
  if (!redirect) return transfer.deliver();
  // A redirect that will be followed has no body for the caller; when one is not followed after
  // all, its status is handed over with the first body byte or at the end.
  const auto target = resolve_location(transfer.url, transfer.location);
  if (transfer.request->redirects == RedirectScope::same_origin && (!target || !same_origin(transfer.url, *target))) {
    transfer.halt_for(Halt::redirect_refused);
    return false;
  }
  if (target) transfer.url = *target;
  transfer.redirect_taken = true;
  return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (transfer.delivered) return length;  // trailers of the final response
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    read_status_line(transfer, line);
  } else if (line == "\r\n" || line == "\n") {
    if (!end_of_headers(transfer)) return 0;
  } else {
    read_header_line(transfer, line);
  }
  return length;
}

// Called before each request goes on the wire. Past the first, only a followed redirect may start
// one: the library would otherwise send a request again on a fresh connection when a reused one
// died under it, and the server may already have acted on it.
int on_request_start(void* user, char* /*remote_ip*/, char* /*local_ip*/, int /*remote_port*/, int /*local_port*/) {
  auto& transfer = *static_cast<Transfer*>(user);
  const bool first = transfer.requests_started++ == 0;
  const bool redirected = std::exchange(transfer.redirect_taken, false);
  if (first || redirected) return CURL_PREREQFUNC_OK;
  transfer.halt_for(Halt::resend_refused);
  return CURL_PREREQFUNC_ABORT;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!transfer.delivered && !transfer.deliver()) return CURL_WRITEFUNC_ERROR;
  if (!(*transfer.on_data)(std::span<const char>(data, length))) {
    transfer.halt_for(Halt::stopped);
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

HttpError make_error(HttpErrorKind kind, std::string detail, bool during_body = false) {
  return HttpError{.kind = kind, .during_body = during_body, .detail = std::move(detail)};
}

HttpErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return HttpErrorKind::timed_out;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: return HttpErrorKind::connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE: return HttpErrorKind::tls;
    // The address was checked to be https beforehand, so a refused protocol came from a redirect.
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_UNSUPPORTED_PROTOCOL: return HttpErrorKind::redirect;
    case CURLE_WEIRD_SERVER_REPLY: return HttpErrorKind::malformed;
    default: return HttpErrorKind::transport;
  }
}

std::expected<void, HttpError> check_request(const HttpRequest& request) {
  CURLU* url = curl_url();
  if (url == nullptr) return std::unexpected(make_error(HttpErrorKind::client_setup, "out of memory"));
  char* scheme = nullptr;
  const bool parsed = curl_url_set(url, CURLUPART_URL, request.url.c_str(), 0) == CURLUE_OK &&
                      curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK;
  const bool https = parsed && scheme != nullptr && std::string_view(scheme) == "https";
  curl_free(scheme);
  curl_url_cleanup(url);
  if (!https) return std::unexpected(make_error(HttpErrorKind::invalid_request, "not an https address"));
  for (const HttpHeader& header : request.headers) {
    if (!is_valid_header_name(header.name) || !is_valid_header_value(header.value)) {
      return std::unexpected(make_error(HttpErrorKind::invalid_request, "header refused: " + header.name));
    }
  }
  if (request.method == HttpMethod::get && request.body) {
    return std::unexpected(make_error(HttpErrorKind::invalid_request, "a GET request has no body"));
  }
  return {};
}

// The connection the last transfer used, when the library keeps it open; CURL_SOCKET_BAD when it
// closed it. After a completed transfer that is what the library's active socket names; it has no
// other name for the connection a transfer used.
curl_socket_t kept_connection_socket(CURL* handle) {
  curl_socket_t socket = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK) return CURL_SOCKET_BAD;
  return socket;
}

// Whether the connection the last transfer left open is over, looked at before it carries a request.
// HTTP/1.1 sends nothing on an idle connection: anything readable there (a close notice, the end of
// the stream, a reset) means the server is done with it. The library itself looks at most once a
// second, and would resend a request that died on such a connection. An HTTP/2 connection does
// carry frames of its own while idle (SETTINGS, PING, WINDOW_UPDATE, and TLS session tickets
// beside them); the library reads those itself before it reuses the connection, and drops it on
// GOAWAY, a close or a reset, so that judgement is left to it.
bool kept_connection_ended(CURL* handle) {
  long version = CURL_HTTP_VERSION_NONE;
  if (curl_easy_getinfo(handle, CURLINFO_HTTP_VERSION, &version) == CURLE_OK && version == CURL_HTTP_VERSION_2_0)
    return false;
  const curl_socket_t socket = kept_connection_socket(handle);
  if (socket == CURL_SOCKET_BAD) return false;
  pollfd watched{.fd = socket, .events = POLLIN, .revents = 0};
  return ::poll(&watched, 1, 0) != 0;
}

// The library keeps a connection's own TLS session for resumption, and TLS marks that object
// unusable when the connection is freed without a close notice of its own, as happens to one the
// library found dead. It is handed a copy instead, so a server's idle close costs no full handshake.
using NewSessionCallback = int (*)(SSL* connection, SSL_SESSION* session);
std::atomic<NewSessionCallback> library_new_session{nullptr};

int keep_session_copy(SSL* connection, SSL_SESSION* session) {
  const NewSessionCallback library = library_new_session.load();
  SSL_SESSION* copy = library != nullptr ? SSL_SESSION_dup(session) : nullptr;
  if (copy != nullptr && library(connection, copy) == 0) SSL_SESSION_free(copy);
  return 0;  // the original stays the connection's alone
}

CURLcode on_tls_context(CURL* /*handle*/, void* context, void* /*user*/) {
  auto* tls = static_cast<SSL_CTX*>(context);
  const NewSessionCallback library = SSL_CTX_sess_get_new_cb(tls);
  if (library == nullptr || library == &keep_session_copy) return CURLE_OK;
  library_new_session.store(library);
  SSL_CTX_sess_set_new_cb(tls, &keep_session_copy);
  return CURLE_OK;
}

}  // namespace

bool is_valid_header_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte != 0x7F && byte != ':';
  });
}

bool is_valid_header_value(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
  });
}

struct HttpsClient::Impl {
  struct ShareDeleter {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
  };
  struct HandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };
  // TLS sessions outlive the handle, which is replaced when its kept connection ended. Declared
  // first, so it goes last.
  std::unique_ptr<CURLSH, ShareDeleter> sessions;
  std::unique_ptr<CURL, HandleDeleter> handle;
  HttpsClientSettings settings;

  // A handle that resumes the client's TLS sessions.
  static std::unique_ptr<CURL, HandleDeleter> new_handle(CURLSH* sessions) {
    std::unique_ptr<CURL, HandleDeleter> handle(curl_easy_init());
    if (handle && curl_easy_setopt(handle.get(), CURLOPT_SHARE, sessions) != CURLE_OK) handle.reset();
    return handle;
  }
};

HttpsClient::HttpsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpsClient::HttpsClient(HttpsClient&&) noexcept = default;
HttpsClient& HttpsClient::operator=(HttpsClient&&) noexcept = default;
HttpsClient::~HttpsClient() = default;

std::expected<HttpsClient, HttpError> HttpsClient::create(const HttpsClientSettings& settings) {
  if (!curl_ready()) return std::unexpected(make_error(HttpErrorKind::client_setup, "no TLS-capable transfer library"));
  auto impl = std::make_unique<Impl>();
  impl->sessions.reset(curl_share_init());
  if (!impl->sessions ||
      curl_share_setopt(impl->sessions.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
    return std::unexpected(make_error(HttpErrorKind::client_setup, "cannot create a session cache"));
  }
  impl->handle = Impl::new_handle(impl->sessions.get());
  if (!impl->handle) return std::unexpected(make_error(HttpErrorKind::client_setup, "cannot create a transfer handle"));
  impl->settings = settings;
  return HttpsClient(std::move(impl));
}

std::expected<StreamEnd, HttpError> HttpsClient::send_streaming(const HttpRequest& request,
                                                                const ResponseSink& on_response,
                                                                const DataSink& on_data) {
  if (!impl_) return std::unexpected(make_error(HttpErrorKind::client_setup, "moved-from client"));
  if (auto checked = check_request(request); !checked) return std::unexpected(checked.error());

  Slist headers;
  for (const HttpHeader& header : request.headers) {
    // "Name:" alone would remove the header; "Name;" sends it with an empty value.
    const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    if (!slist_append(headers, line)) return std::unexpected(make_error(HttpErrorKind::client_setup, "out of memory"));
  }
  Slist connect_to;
  for (const std::string& route : impl_->settings.connect_to) {
    if (!slist_append(connect_to, route)) {
      return std::unexpected(make_error(HttpErrorKind::client_setup, "out of memory"));
    }
  }

  // A fresh handle drops the ended connection, which would otherwise stay first in line for reuse.
  // Without one this request fails, and the next looks again.
  if (kept_connection_ended(impl_->handle.get())) {
    auto fresh = Impl::new_handle(impl_->sessions.get());
    if (!fresh) return std::unexpected(make_error(HttpErrorKind::client_setup, "cannot create a transfer handle"));
    impl_->handle = std::move(fresh);
  }
  CURL* handle = impl_->handle.get();
  // Reset keeps the handle's open connections and its share of TLS sessions.
  curl_easy_reset(handle);
  char error_text[CURL_ERROR_SIZE] = {};
  Transfer transfer;
  transfer.request = &request;
  transfer.url = request.url;
  transfer.on_response = &on_response;
  transfer.on_data = &on_data;

  bool options_ok = true;
  auto set = [&](CURLoption option, auto value) {
    options_ok = options_ok && curl_easy_setopt(handle, option, value) == CURLE_OK;
  };
  set(CURLOPT_ERRORBUFFER, error_text);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 10L);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &transfer);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &transfer);
  set(CURLOPT_PREREQFUNCTION, &on_request_start);
  set(CURLOPT_PREREQDATA, &transfer);
  set(CURLOPT_UNRESTRICTED_AUTH, 0L);
  // Only for TLS libraries that expose their context; without it sessions resume less often.
  static_cast<void>(curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &on_tls_context));
  if (headers) set(CURLOPT_HTTPHEADER, headers.get());
  if (const auto limit = request.time_limit ? request.time_limit : impl_->settings.time_limit) {
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::chrono::milliseconds::rep>(limit->count(), 1)));
  }
  if (request.method == HttpMethod::post) {
    const std::size_t size = request.body ? request.body->size() : 0;
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    set(CURLOPT_POSTFIELDS, request.body ? request.body->data() : "");
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
  if (!impl_->settings.ca_file.empty()) set(CURLOPT_CAINFO, impl_->settings.ca_file.c_str());
  if (connect_to) set(CURLOPT_CONNECT_TO, connect_to.get());
  if (!options_ok) return std::unexpected(make_error(HttpErrorKind::client_setup, "transfer options refused"));

  const CURLcode code = curl_easy_perform(handle);
  // The library reads a body whose length it cannot count to the end of the connection, which
  // always comes before the announced end.
  const bool beyond_counting =
      transfer.delivered_length > static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max()) &&
      transfer.status != 204 && transfer.status != 304;
  const TransferEnd end = judge_transfer(
      {.halt = transfer.halt, .library_failed = code != CURLE_OK, .body_beyond_counting = beyond_counting});
  const auto fail = [&](HttpErrorKind kind, std::string detail) {
    return std::unexpected(make_error(kind, std::move(detail), transfer.delivered));
  };
  switch (end) {
    case TransferEnd::stopped: return StreamEnd::stopped;
    case TransferEnd::malformed_length:
      return fail(HttpErrorKind::malformed, "Content-Length is not one decimal number");
    case TransferEnd::redirect_refused:
      return fail(HttpErrorKind::redirect, "redirect out of scope: " + transfer.location);
    case TransferEnd::resend_refused:
      return fail(HttpErrorKind::transport, "the connection ended before a reply; the request is not sent again");
    case TransferEnd::library_failure:
      return fail(kind_of(code), error_text[0] != '\0' ? error_text : curl_easy_strerror(code));
    case TransferEnd::body_short: return fail(HttpErrorKind::transport, "body shorter than announced");
    case TransferEnd::completed: break;
  }
  // A reply with no body, or a redirect that was not followed, is handed over at its end.
  if (!transfer.delivered) {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    transfer.status = static_cast<int>(status);
    if (!transfer.deliver()) return StreamEnd::stopped;
  }
  return StreamEnd::completed;
}

std::optional<std::chrono::milliseconds> HttpsClient::time_limit() const {
  return impl_ ? impl_->settings.time_limit : std::nullopt;
}

std::expected<HttpsResponse, HttpError> HttpsClient::send(const HttpRequest& request) {
  HttpsResponse response;
  auto ended = send_streaming(
      request,
      [&](int status, std::optional<std::uint64_t> announced_length) {
        response.status = status;
        response.announced_length = announced_length;
        return true;
      },
      [&](std::span<const char> data) {
        response.body.append(data.data(), data.size());
        return true;
      });
  if (!ended) return std::unexpected(std::move(ended.error()));
  return response;
}

}  // namespace pelmora::platform
