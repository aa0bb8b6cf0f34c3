// Any bytes, split at the first two 0x1F bytes into the call's name, arguments and URL (a raw 0x1F
// is no part of a JSON name, and the arguments pass unread): the decoder answers without a crash,
// and what it accepts is what a command may rely on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/utf8.hpp"
#include "shell/gtk/bridge_call.hpp"

namespace {

using pelmora::shell::gtk::bridge::decode_call;

void check(bool condition) {
  if (!condition) std::abort();
}

// The part before the next separator; the rest follows it. The last part takes everything left.
std::string_view take_part(std::string_view& input, bool last) {
  const std::size_t end = last ? std::string_view::npos : input.find('\x1f');
  const std::string_view part = input.substr(0, end);
  input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view name = take_part(input, false);
  const std::string_view arguments = take_part(input, false);
  const std::string_view url = take_part(input, true);
  const std::string label = "main";

  const auto call = decode_call(name, std::string(arguments), std::string(url), label);
  if (!call) {
    // Refused for the URL alone, or for a name that is not one JSON string.
    const auto named = decode_call(R"("probe")", std::string(arguments), std::string(url), label);
    const bool url_readable = pelmora::platform::utf8::is_valid(url) && url.find('\0') == std::string_view::npos;
    check(named.has_value() == url_readable);
    return 0;
  }
  check(call->window_label == label && call->webview_label == label);
  check(call->payload_json == arguments);
  check(call->page_url == url);
  check(pelmora::platform::utf8::is_valid(call->page_url) && call->page_url.find('\0') == std::string::npos);
  check(pelmora::platform::utf8::is_valid(call->command));
  // The name the extension would write for this command reads back as the same command.
  const auto again = decode_call(nlohmann::json(call->command).dump(), "", "", label);
  check(again && again->command == call->command);
  return 0;
}
