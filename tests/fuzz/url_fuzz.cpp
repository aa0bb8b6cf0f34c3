// libFuzzer target for the URL parser: any bytes, and for every address that parses, the
// invariants that a consumer relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/url/url.hpp"

namespace {

using pelmora::platform::parse_url;
using pelmora::platform::Url;

void check(bool condition) {
  if (!condition) std::abort();
}

// The serialisation rebuilt from the record's fields.
std::string serialise(const Url& url) {
  std::string out = url.scheme + ":";
  if (url.host) {
    out += "//";
    if (!url.username.empty() || !url.password.empty()) {
      out += url.username;
      if (!url.password.empty()) out += ":" + url.password;
      out += "@";
    }
    out += *url.host;
    if (url.port) out += ":" + std::to_string(*url.port);
  } else if (!url.has_opaque_path && url.path.starts_with("//")) {
    out += "/.";
  }
  out += url.path;
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

bool same_record(const Url& a, const Url& b) {
  return a.href == b.href && a.scheme == b.scheme && a.username == b.username && a.password == b.password &&
         a.host == b.host && a.port == b.port && a.path == b.path && a.has_opaque_path == b.has_opaque_path &&
         a.query == b.query && a.fragment == b.fragment;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto url = parse_url(input);
  if (!url) return 0;

  // Everything outside printable ASCII is percent-encoded or, in a domain, Punycode.
  for (const char c : url->href) check(c >= 0x20 && c <= 0x7E);
  check(serialise(*url) == url->href);
  check(!url->scheme.empty());
  for (const char c : url->scheme) check(!(c >= 'A' && c <= 'Z'));
  check(!url->port || url->port != pelmora::platform::default_port(url->scheme));
  if (url->is_special() && url->scheme != "file") check(url->host && !url->host->empty());
  if (url->host && !url->host->empty() && url->host->front() != '[') {
    for (const char c : *url->host) check(!(c >= 'A' && c <= 'Z') || !url->is_special());
  }
  check(url->has_opaque_path || url->path.empty() || url->path.front() == '/');

  // The serialisation is a fixed point of the parser.
  const auto again = parse_url(url->href);
  check(again.has_value());
  check(same_record(*url, *again));
  return 0;
}
