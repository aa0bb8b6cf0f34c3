#include "platform/https_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>
#include <utility>

namespace pelmora::platform {
namespace {

std::mutex overrides_mutex;
HttpsTestOverrides overrides_in_force;

HttpsTestOverrides current_overrides() {
  std::lock_guard lock(overrides_mutex);
  return overrides_in_force;
}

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

// What one transfer has seen so far; reset at every status line, since redirects and interim
// replies each bring their own header block.
struct Transfer {
  const HttpsClient::ResponseSink* on_response = nullptr;
  const HttpsClient::DataSink* on_data = nullptr;
  int status = 0;
  std::optional<std::uint64_t> content_length;
  bool chunked = false;
  bool has_location = false;
  bool delivered = false;
  bool stopped = false;

  bool deliver() {
    delivered = true;
    if ((*on_response)(status, chunked ? std::nullopt : content_length)) return true;
    stopped = true;
    return false;
  }
};

void read_status_line(Transfer& transfer, std::string_view line) {
  transfer.status = 0;
  transfer.content_length.reset();
  transfer.chunked = false;
  transfer.has_location = false;
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return;
  const std::string_view rest = line.substr(space + 1);
  int status = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + std::min<std::size_t>(rest.size(), 3), status);
  if (error == std::errc{} && end == rest.data() + 3) transfer.status = status;
}

void read_header_line(Transfer& transfer, std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trim_ows(line.substr(colon + 1));
  if (equals_ignoring_case(name, "content-length")) {
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (error == std::errc{} && end == value.data() + value.size() && !value.empty()) {
      transfer.content_length = length;
    } else {
      transfer.content_length.reset();
    }
  } else if (equals_ignoring_case(name, "transfer-encoding")) {
    transfer.chunked = true;
  } else if (equals_ignoring_case(name, "location")) {
    transfer.has_location = true;
  }
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (transfer.delivered) return length;  // trailers of the final response
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    read_status_line(transfer, line);
  } else if (line == "\r\n" || line == "\n") {
    // A redirect that will be followed has no body for the caller; when one is not followed
    // after all, its status is handed over with the first body byte or at the end.
    const bool interim = transfer.status < 200;
    const bool redirect = transfer.status >= 300 && transfer.status < 400 && transfer.has_location;
    if (!interim && !redirect && !transfer.deliver()) return 0;
  } else {
    read_header_line(transfer, line);
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!transfer.delivered && !transfer.deliver()) return CURL_WRITEFUNC_ERROR;
  if (!(*transfer.on_data)(std::span<const char>(data, length))) {
    transfer.stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

HttpError make_error(HttpErrorKind kind, std::string detail, bool during_body = false) {
  return HttpError{.kind = kind, .during_body = during_body, .detail = std::move(detail)};
}

HttpErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorKind::timed_out;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return HttpErrorKind::connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
      return HttpErrorKind::tls;
    // The address was checked to be https beforehand, so a refused protocol came from a redirect.
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpErrorKind::redirect;
    default:
      return HttpErrorKind::transport;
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

void set_https_test_overrides(HttpsTestOverrides overrides) {
  std::lock_guard lock(overrides_mutex);
  overrides_in_force = std::move(overrides);
}

struct HttpsClient::Impl {
  struct HandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };
  std::unique_ptr<CURL, HandleDeleter> handle;
  HttpsClientSettings settings;
};

HttpsClient::HttpsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpsClient::HttpsClient(HttpsClient&&) noexcept = default;
HttpsClient& HttpsClient::operator=(HttpsClient&&) noexcept = default;
HttpsClient::~HttpsClient() = default;

std::expected<HttpsClient, HttpError> HttpsClient::create(const HttpsClientSettings& settings) {
  if (!curl_ready()) return std::unexpected(make_error(HttpErrorKind::client_setup, "no TLS-capable transfer library"));
  auto impl = std::make_unique<Impl>();
  impl->handle.reset(curl_easy_init());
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
  const HttpsTestOverrides overrides = current_overrides();
  Slist connect_to;
  for (const std::string& route : overrides.connect_to) {
    if (!slist_append(connect_to, route)) {
      return std::unexpected(make_error(HttpErrorKind::client_setup, "out of memory"));
    }
  }

  CURL* handle = impl_->handle.get();
  // Reset keeps the open connections and TLS sessions of the handle.
  curl_easy_reset(handle);
  char error_text[CURL_ERROR_SIZE] = {};
  Transfer transfer;
  transfer.on_response = &on_response;
  transfer.on_data = &on_data;

  bool options_ok = true;
  auto set = [&](CURLoption option, auto value) { options_ok = options_ok && curl_easy_setopt(handle, option, value) == CURLE_OK; };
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
  if (!overrides.ca_file.empty()) set(CURLOPT_CAINFO, overrides.ca_file.c_str());
  if (connect_to) set(CURLOPT_CONNECT_TO, connect_to.get());
  if (!options_ok) return std::unexpected(make_error(HttpErrorKind::client_setup, "transfer options refused"));

  const CURLcode code = curl_easy_perform(handle);
  if (transfer.stopped) return StreamEnd::stopped;
  if (code != CURLE_OK) {
    std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    return std::unexpected(make_error(kind_of(code), std::move(detail), transfer.delivered));
  }
  if (!transfer.delivered) {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    transfer.status = static_cast<int>(status);
    if (!transfer.deliver()) return StreamEnd::stopped;
  }
  return StreamEnd::completed;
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
