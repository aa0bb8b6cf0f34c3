/*
 * Integration tests that run HttpsClient against the local TLS test server of the StandInTest
 * fixture. In that fixture, `server` answers each path with the reply registered through handle()
 * and records requests, connections and handshakes, while `client_settings` holds the authority
 * file and host routing that let a client reach it. Each test registers replies, sends through
 * send() or send_streaming(), then checks both the returned value or error kind and what the
 * server recorded. Together they cover header and scheme checks, time limits, redirects,
 * Content-Length parsing, connection reuse, trust per client and stopping a stream early.
 */
#include "platform/https_client.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "config/build_hosts.hpp"
#include "support/tls_stand_in.hpp"

namespace pelmora::platform {
namespace {

using namespace std::chrono_literals;
using testing::RecordedRequest;
using testing::StandInReply;
using testing::TlsStandIn;

// Every address is built on the push service host, which the fixture's client settings let reach
// the local test server, so tests never depend on a real network address.
std::string push_url(std::string_view path) {
  return std::string("https://") + config::kPushServiceHost + std::string(path);
}

// Leaves the method at HttpRequest's default; post() below builds on this and only changes the
// method and body.
HttpRequest get(std::string url, std::vector<HttpHeader> headers = {}) {
  HttpRequest request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  return request;
}

// Headers are passed through get() so that both helpers fill the url and headers the same way.
HttpRequest post(std::string url, std::string body, std::vector<HttpHeader> headers = {}) {
  HttpRequest request = get(std::move(url), std::move(headers));
  request.method = HttpMethod::post;
  request.body = std::move(body);
  return request;
}

class HttpsClientTest : public testing::StandInTest {
 protected:
  // A client that reaches and trusts the stand-in.
  HttpsClient make_client(std::optional<std::chrono::milliseconds> time_limit = std::nullopt) {
    // Works on a copy so that the time limit set for one client never leaks into client_settings,
    // which later clients in the same test are built from.
    HttpsClientSettings settings = client_settings;
    settings.time_limit = time_limit;
    auto client = HttpsClient::create(settings);
    EXPECT_TRUE(client) << client.error().detail;
    return std::move(*client);
  }
};

// Exact, case-sensitive match on the name; every matching field is kept in recorded order, so a
// duplicated header shows up as two entries.
std::vector<std::string> values_named(const RecordedRequest& request, std::string_view name) {
  std::vector<std::string> values;
  for (const auto& [key, value] : request.headers) {
    if (key == name) values.push_back(value);
  }
  return values;
}

TEST_F(HttpsClientTest, PostSendsHeadersInOrderAndBodyBytesExactly) {
  // The length is given explicitly because the literal holds an embedded NUL, which a plain string
  // literal constructor would stop at; the same holds for reply_body.
  const std::string body("{\"a\":\"\xc3\xa9\"}\0\x01\xff\r\n", 16);
  const std::string reply_body("reply\0bytes", 11);
  server->handle("/echo", testing::make_reply(201, reply_body, {{"X-Reply", "yes"}}));
  HttpsClient client = make_client();

  auto response = client.send(
      post(push_url("/echo?x=1"), body,
           {{"Content-Type", "application/json"}, {"X-B", "2"}, {"X-A", "1"}, {"Accept", "application/octet-stream"}}));

  ASSERT_TRUE(response) << response.error().detail;
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->announced_length, reply_body.size());
  EXPECT_EQ(response->body, reply_body);
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& seen = requests[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/echo?x=1");
  EXPECT_EQ(seen.body, body);
  // Only the four headers this test set are kept, because the client adds fields of its own; the
  // check is that they arrive in the order given, not sorted or merged.
  std::vector<std::string> ours;
  for (const auto& [name, value] : seen.headers) {
    if (name == "Content-Type" || name == "X-B" || name == "X-A" || name == "Accept")
      ours.push_back(name + "=" + value);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"Content-Type=application/json", "X-B=2", "X-A=1",
                                            "Accept=application/octet-stream"}));
  // Host must appear exactly once and carry the host from the address, not anything from the
  // headers list.
  EXPECT_EQ(values_named(seen, "Host"), std::vector<std::string>{config::kPushServiceHost});
}

TEST_F(HttpsClientTest, HeaderWithControlCharacterIsRefusedBeforeAnythingIsSent) {
  // Names that are empty or hold a space, colon or newline, and values holding CR, LF, NUL, DEL or
  // another control byte other than tab, must all be refused with invalid_request.
  const std::vector<HttpHeader> refused = {
      {"X-Token", "a\nb"},
      {"X-Token", "a\rb"},
      {"X-Token", std::string("a\0b", 3)},
      {"X-Token", "a\x7f"},
      {"X-Token",
       "\x01"
       "b"},
      {"X-Token", "b\x1f"},
      {"", "value"},
      {"X Token", "value"},
      {"X:Token", "value"},
      {"X\nToken", "value"},
  };
  HttpsClient client = make_client();
  for (const HttpHeader& header : refused) {
    auto response = client.send(post(push_url("/"), "{}", {header}));
    ASSERT_FALSE(response) << ::testing::PrintToString(header.name) << " " << ::testing::PrintToString(header.value);
    EXPECT_EQ(response.error().kind, HttpErrorKind::invalid_request);
  }
  // No connection at all proves that every refusal happened before the client contacted the
  // server.
  EXPECT_EQ(server->connections(), 0u);

  // Tab, bytes at 0x80 and above, and an empty value are legal in a field value and must reach the
  // server unchanged, one field each.
  const std::vector<std::string> accepted = {"a\tb", "\x80\xff caf\xc3\xa9 \xd8\xa8", ""};
  for (const std::string& value : accepted) {
    auto response = client.send(get(push_url("/"), {{"X-Token", value}}));
    ASSERT_TRUE(response) << response.error().detail;
  }
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), accepted.size());
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    EXPECT_EQ(values_named(requests[i], "X-Token"), std::vector<std::string>{accepted[i]});
  }
}

// A plain http address, text that does not parse and another scheme are all refused as
// invalid_request without opening a connection.
TEST_F(HttpsClientTest, OnlyHttpsAddressesAreRequested) {
  HttpsClient client = make_client();
  for (const std::string& url : {std::string("http://") + config::kPushServiceHost + "/", std::string("not a url"),
                                 std::string("ftp://localhost/")}) {
    auto response = client.send(get(url));
    ASSERT_FALSE(response) << url;
    EXPECT_EQ(response.error().kind, HttpErrorKind::invalid_request) << url;
  }
  EXPECT_EQ(server->connections(), 0u);
}

// The limit must cover the whole exchange, not only the wait for headers; during_body tells on
// which side of the headers the time ran out.
TEST_F(HttpsClientTest, TimeLimitCoversTheBody) {
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> client_limit;
    std::optional<std::chrono::milliseconds> request_limit;
    std::chrono::milliseconds delay_before_headers;
    bool times_out;
    bool during_body;
  };
  // The slow body takes about 600 ms in four pieces.
  const Case cases[] = {
      {"request limit, slow body", std::nullopt, 300ms, 0ms, true, true},
      {"client limit, slow body", 300ms, std::nullopt, 0ms, true, true},
      {"request limit overrides the client's", 300ms, 5s, 0ms, false, false},
      {"slow headers", std::nullopt, 300ms, 600ms, true, false},
  };
  // 4000 bytes in 1000-byte chunks gives four pieces; at 150 ms each that is about 600 ms, twice
  // the 300 ms limits below.
  const std::string body(4 * 1000, 'b');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInReply reply = testing::make_reply(200, body);
    reply.delay_before_headers = c.delay_before_headers;
    // Per-chunk delay is dropped when headers are delayed, so the slow-headers case can time out
    // only before the body.
    reply.delay_per_chunk = c.delay_before_headers.count() > 0 ? 0ms : 150ms;
    reply.chunk_size = 1000;
    server->handle("/slow", reply);
    // A fresh client per case, because the client-wide limit differs from case to case.
    HttpsClient client = make_client(c.client_limit);
    HttpRequest request = get(push_url("/slow"));
    request.time_limit = c.request_limit;
    auto response = client.send(request);
    if (c.times_out) {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error().kind, HttpErrorKind::timed_out);
      EXPECT_EQ(response.error().during_body, c.during_body);
    } else {
      ASSERT_TRUE(response) << response.error().detail;
      EXPECT_EQ(response->body, body);
    }
  }
}

TEST_F(HttpsClientTest, RedirectsAreFollowedUpToTenAndOnlyToHttps) {
  // /hop/N redirects to /hop/N+1 until N reaches the final hop, which answers "done".
  int final_hop = 0;
  // Hop 11 is registered although the eleventh redirect to it is always refused; final_hop is
  // captured by reference so the same handlers serve chains of different lengths.
  for (int hop = 0; hop <= 11; ++hop) {
    server->handle("/hop/" + std::to_string(hop), [hop, &final_hop](const RecordedRequest&) {
      if (hop == final_hop) return testing::make_reply(200, "done");
      return testing::make_reply(302, "", {{"Location", "/hop/" + std::to_string(hop + 1)}});
    });
  }
  server->handle(
      "/to-http",
      testing::make_reply(301, "", {{"Location", std::string("http://") + config::kPushServiceHost + "/hop/0"}}));
  server->handle(
      "/to-web-host",
      testing::make_reply(307, "", {{"Location", std::string("https://") + config::kAllowedWebHost + "/hop/0"}}));
  HttpsClient client = make_client();

  // Hops 0 to 10 make ten redirects and eleven requests, the most the client may follow.
  final_hop = 10;
  auto ten = client.send(get(push_url("/hop/0")));
  ASSERT_TRUE(ten) << ten.error().detail;
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->body, "done");

  // Now hop 10 redirects once more; the client must refuse that eleventh redirect before
  // requesting hop 11.
  final_hop = 11;
  auto eleven = client.send(get(push_url("/hop/0")));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().kind, HttpErrorKind::redirect);

  // The target is http on the same host, so the redirect is refused even though the path exists.
  auto to_http = client.send(get(push_url("/to-http")));
  ASSERT_FALSE(to_http);
  EXPECT_EQ(to_http.error().kind, HttpErrorKind::redirect);

  // With final_hop at 0, /hop/0 answers directly, so the cross-host redirect costs exactly one
  // extra request.
  final_hop = 0;
  auto to_web_host = client.send(get(push_url("/to-web-host")));
  ASSERT_TRUE(to_web_host) << to_web_host.error().detail;
  EXPECT_EQ(to_web_host->body, "done");

  // Worked count: 11 + 11 + 1 + 2 = 25, so requests 22, 23 and 24 are the last three sent.
  const auto requests = server->requests();
  // 11 for ten redirects, 11 before the eleventh was refused, 1 to-http, 2 to the web host.
  ASSERT_EQ(requests.size(), 25u);
  EXPECT_EQ(requests[22].path, "/to-http");
  EXPECT_EQ(requests[23].path, "/to-web-host");
  // The Host of the followed request is the new host, which shows the redirect was followed to
  // another https host and not resolved back to the first one.
  EXPECT_EQ(values_named(requests[24], "Host"), std::vector<std::string>{config::kAllowedWebHost});
}

// With RedirectScope::same_origin, /a to /b is followed but /b to another host is refused, so /c
// is never asked for; /d's unparsable Location is refused after one request.
TEST_F(HttpsClientTest, SameOriginRedirectsStopWhereTheyWouldLeave) {
  server->handle("/a", testing::make_reply(302, "", {{"Location", "/b"}}));
  server->handle("/b", testing::make_reply(302, "", {{"Location", "https://localhost/c"}}));
  server->handle("/c", testing::make_reply(200, "elsewhere"));
  server->handle("/d", testing::make_reply(302, "", {{"Location", "https://[not a host/"}}));
  HttpsClient client = make_client();
  for (const char* path : {"/a", "/d"}) {
    SCOPED_TRACE(path);
    const std::size_t before = server->requests().size();
    HttpRequest request = get(push_url(path));
    request.redirects = RedirectScope::same_origin;
    auto response = client.send(request);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, HttpErrorKind::redirect);
    const auto requests = server->requests();
    // /a costs two requests (/a and /b), /d only one.
    ASSERT_EQ(requests.size(), before + (path == std::string_view("/a") ? 2 : 1));
    EXPECT_NE(requests.back().path, "/c");
  }
  // Without the scope, the default follows the same chain to the other host and gets its body.
  auto any_host = client.send(get(push_url("/a")));
  ASSERT_TRUE(any_host) << any_host.error().detail;
  EXPECT_EQ(any_host->body, "elsewhere");
}

// Leading zeros are accepted; a value beyond 2^64 - 1 saturates to the largest value; repeated
// equal values, as separate fields or a comma list, are merged. A sign, a difference, a trailing
// comma, an exponent, hex, an inner blank or an empty value make the reply malformed.
TEST_F(HttpsClientTest, AnnouncedLengthIsOneDecimalNumberOrTheReplyIsMalformed) {
  constexpr auto kMost = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::vector<std::string> values;         // one Content-Length field each
    std::optional<std::uint64_t> announced;  // nothing: malformed
  };
  const Case cases[] = {
      {{"150000"}, 150000},
      {{"000150000"}, 150000},
      {{"0"}, 0},
      {{"18446744073709551615"}, kMost},
      {{"18446744073709551616"}, kMost},
      {{"12345678901234567890123"}, kMost},
      {{"150000", "000150000"}, 150000},
      {{"150000, 150000"}, 150000},
      {{"+150000"}, std::nullopt},
      {{"-1"}, std::nullopt},
      {{"150000", "150001"}, std::nullopt},
      {{"18446744073709551616", "18446744073709551617"}, std::nullopt},
      {{"150000, 7"}, std::nullopt},
      {{"150000,"}, std::nullopt},
      {{"1.5e5"}, std::nullopt},
      {{"0x20000"}, std::nullopt},
      {{"150 000"}, std::nullopt},
      {{""}, std::nullopt},
  };
  HttpsClient client = make_client();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.values));
    StandInReply reply = testing::make_reply(200, std::string(1000, 'x'));
    // no_length stops the server from writing its own Content-Length, so only the fields listed in
    // the case appear.
    reply.no_length = true;
    for (const std::string& value : c.values) reply.headers.emplace_back("Content-Length", value);
    server->handle("/length", reply);
    // Nested optional: the outer one stays empty if the head callback never ran, the inner one is
    // the length it was handed.
    std::optional<std::optional<std::uint64_t>> seen;
    auto ended = client.send_streaming(
        get(push_url("/length")),
        [&](int, std::optional<std::uint64_t> length) {
          seen = length;
          // Returning false stops before the body, so each case only exercises header parsing; a
          // malformed reply must fail before this callback is ever called.
          return false;
        },
        [](std::span<const char>) { return true; });
    if (c.announced) {
      ASSERT_TRUE(ended) << ended.error().detail;
      EXPECT_EQ(seen, std::optional(c.announced));
    } else {
      ASSERT_FALSE(ended);
      EXPECT_EQ(ended.error().kind, HttpErrorKind::malformed);
      EXPECT_FALSE(seen.has_value());
    }
  }
}

TEST_F(HttpsClientTest, ABodyAnnouncedBeyondCountingEndsShort) {
  // One past the largest signed 64-bit value and one past the largest unsigned; the real body is
  // only 20 bytes, so it ends short of either length.
  for (const char* length : {"9223372036854775808", "18446744073709551616"}) {
    SCOPED_TRACE(length);
    StandInReply reply = testing::make_reply(200, "{\"notifications\":[]}");
    reply.no_length = true;
    reply.headers = {{"Content-Length", length}};
    server->handle("/huge", reply);
    HttpsClient client = make_client();
    auto response = client.send(get(push_url("/huge")));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, HttpErrorKind::transport);
    // A body shorter than announced is a transport error reported during the body, not a parsing
    // error.
    EXPECT_TRUE(response.error().during_body);
  }
}

TEST_F(HttpsClientTest, ARequestIsSentOnceEvenWhenItsKeptOpenConnectionDies) {
  // The counter lives in the mutable lambda, so only the second request to /once gets a connection
  // reset.
  server->handle("/once", [calls = 0](const RecordedRequest&) mutable {
    StandInReply reply = testing::make_reply(200, "fine");
    if (++calls == 2) reply.hang_up = testing::Hangup::reset;
    return reply;
  });
  HttpsClient client = make_client();
  ASSERT_TRUE(client.send(get(push_url("/once"))));
  auto died = client.send(get(push_url("/once")));
  ASSERT_FALSE(died);
  EXPECT_EQ(died.error().kind, HttpErrorKind::transport);
  // Two requests, not three: after the kept-open connection dies the client reports the failure
  // and does not send the request again.
  EXPECT_EQ(server->requests().size(), 2u);
  auto next = client.send(get(push_url("/once")));
  ASSERT_TRUE(next) << next.error().detail;
  EXPECT_EQ(next->body, "fine");
  // The next request opens a new connection and succeeds, adding exactly one request.
  EXPECT_EQ(server->requests().size(), 3u);
}

TEST_F(HttpsClientTest, CertificateFromAnUntrustedAuthorityFails) {
  // Without the authority file the client cannot verify the server's certificate, so the handshake
  // fails before any request is sent.
  client_settings.ca_file.clear();
  server->handle("/", testing::make_reply(200, "secret"));
  HttpsClient client = make_client();
  auto response = client.send(get(push_url("/")));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpErrorKind::tls);
  EXPECT_EQ(server->handshakes(), 0u);
  EXPECT_TRUE(server->requests().empty());
}

// Trust is the client's own: a client built without the stand-in's authority changes nothing for
// one built with it, before or after.
TEST_F(HttpsClientTest, TrustBelongsToEachClient) {
  server->handle("/", testing::make_reply(200, "fine"));
  HttpsClient trusting = make_client();
  // Cleared only after `trusting` was built, so this shows a client keeps the settings it was
  // created with.
  client_settings.ca_file.clear();
  HttpsClient doubting = make_client();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto refused = doubting.send(get(push_url("/")));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpErrorKind::tls);
    auto response = trusting.send(get(push_url("/")));
    ASSERT_TRUE(response) << response.error().detail;
    EXPECT_EQ(response->body, "fine");
  }
  // Only the trusting client's two requests reach the server; the doubting client fails in both
  // rounds before sending.
  EXPECT_EQ(server->requests().size(), 2u);
}

TEST_F(HttpsClientTest, OneClientKeepsOneConnectionAcrossRequestsAndMoves) {
  server->handle("/poll", testing::make_reply(200, "{\"notifications\":[]}"));
  server->handle("/empty", testing::make_reply(204));
  HttpsClient client = make_client();
  // Five rounds of a POST and a GET returning 204 with no body make ten requests on one kept-open
  // connection.
  for (int i = 0; i < 5; ++i) {
    auto response = client.send(post(push_url("/poll"), "{}"));
    ASSERT_TRUE(response) << response.error().detail;
    auto empty = client.send(get(push_url("/empty")));
    ASSERT_TRUE(empty) << empty.error().detail;
    EXPECT_EQ(empty->status, 204);
    EXPECT_EQ(empty->body, "");
  }
  // Moving the client must carry its open connection along, so the eleventh request adds no new
  // connection or handshake.
  HttpsClient moved = std::move(client);
  ASSERT_TRUE(moved.send(get(push_url("/poll"))));
  EXPECT_EQ(server->requests().size(), 11u);
  EXPECT_EQ(server->connections(), 1u);
  EXPECT_EQ(server->handshakes(), 1u);
}

TEST_F(HttpsClientTest, StreamingHandsOverStatusLengthAndBodyPieces) {
  // Byte i is i * 7 truncated to char, so the body holds NULs and every byte value, and any
  // reordering or loss changes it.
  std::string body(100000, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  server->handle("/length", testing::make_reply(203, body));
  StandInReply no_length = testing::make_reply(200, body);
  no_length.no_length = true;
  server->handle("/no-length", no_length);
  HttpsClient client = make_client();
  for (const auto& [path, announced] : {std::pair{"/length", std::optional<std::uint64_t>(body.size())},
                                        std::pair{"/no-length", std::optional<std::uint64_t>()}}) {
    SCOPED_TRACE(path);
    int responses = 0;
    std::string received;
    auto ended = client.send_streaming(
        get(push_url(path)),
        [&](int status, std::optional<std::uint64_t> length) {
          // The head callback must run once per response and before any body piece, which
          // received.empty() checks.
          ++responses;
          EXPECT_EQ(status, std::string_view(path) == "/length" ? 203 : 200);
          EXPECT_EQ(length, announced);
          EXPECT_TRUE(received.empty());
          return true;
        },
        [&](std::span<const char> data) {
          received.append(data.data(), data.size());
          return true;
        });
    ASSERT_TRUE(ended) << ended.error().detail;
    EXPECT_EQ(*ended, StreamEnd::completed);
    EXPECT_EQ(responses, 1);
    EXPECT_EQ(received, body);
  }
}

TEST_F(HttpsClientTest, StoppingEarlyLeavesTheClientUsable) {
  // Far more than the socket buffers hold, so the server sees whether the client read it all.
  const std::string large(16 << 20, 'x');
  server->handle("/large", testing::make_reply(200, large));
  server->handle("/small", testing::make_reply(200, "small"));
  HttpsClient client = make_client();

  int pieces = 0;
  auto refused = client.send_streaming(
      get(push_url("/large")), [](int, std::optional<std::uint64_t> length) { return length < 1000; },
      [&](std::span<const char>) { return ++pieces > 0; });
  ASSERT_TRUE(refused) << refused.error().detail;
  EXPECT_EQ(*refused, StreamEnd::stopped);
  EXPECT_EQ(pieces, 0);

  // The same client must still work after leaving a response unread.
  auto small = client.send(get(push_url("/small")));
  ASSERT_TRUE(small) << small.error().detail;
  EXPECT_EQ(small->body, "small");

  std::size_t received = 0;
  auto cut = client.send_streaming(
      get(push_url("/large")), [](int, std::optional<std::uint64_t>) { return true; },
      [&](std::span<const char> data) {
        received += data.size();
        // Stops once at least 100000 bytes have arrived, well short of the full 16 MiB.
        return received < 100000;
      });
  ASSERT_TRUE(cut) << cut.error().detail;
  EXPECT_EQ(*cut, StreamEnd::stopped);
  EXPECT_LT(received, large.size());

  auto again = client.send(get(push_url("/small")));
  ASSERT_TRUE(again) << again.error().detail;
  EXPECT_EQ(again->body, "small");

  // Waits for all four replies to end so reply_finished reflects the server's final state; both
  // large replies were left unfinished.
  ASSERT_TRUE(server->wait_for_replies(4));
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_FALSE(requests[0].reply_finished);
  EXPECT_FALSE(requests[2].reply_finished);
}

TEST_F(HttpsClientTest, BodyCutShortIsAnErrorDuringTheBody) {
  // Two ways a body ends short: the connection drops after 20000 of 50000 bytes, or 9000 bytes are
  // announced but only 5000 are sent.
  StandInReply dropped = testing::make_reply(200, std::string(50000, 'a'));
  dropped.drop_after = 20000;
  StandInReply short_body = testing::make_reply(200, std::string(5000, 'a'));
  short_body.announced_length = 9000;
  for (const auto& [name, reply] :
       {std::pair{"connection dropped mid-body", dropped}, std::pair{"announced more than sent", short_body}}) {
    SCOPED_TRACE(name);
    server->handle("/cut", reply);
    HttpsClient client = make_client();
    std::optional<int> status;
    auto ended = client.send_streaming(
        get(push_url("/cut")),
        [&](int code, std::optional<std::uint64_t>) {
          status = code;
          return true;
        },
        [](std::span<const char>) { return true; });
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().kind, HttpErrorKind::transport);
    EXPECT_TRUE(ended.error().during_body);
    // The head callback already saw status 200, so the failure is reported after the headers were
    // handed over.
    EXPECT_EQ(status, 200);
  }
}

TEST_F(HttpsClientTest, NoServerListeningIsAConnectFailure) {
  // With the server stopped, nothing accepts the connection, which must be reported as a connect
  // failure rather than TLS or transport.
  server->stop();
  HttpsClient client = make_client();
  auto response = client.send(get(push_url("/")));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpErrorKind::connect);
}

}  // namespace
}  // namespace pelmora::platform
