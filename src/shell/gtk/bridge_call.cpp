#include "shell/gtk/bridge_call.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "platform/utf8.hpp"

namespace pelmora::shell::gtk::bridge {

std::optional<InvokeMessage> decode_call(std::string_view name_json, std::string arguments, std::string url,
                                         const std::string& window_label) {
  // The whole name, whatever it holds: it is compared as it stands, never cut short.
  const nlohmann::json name = nlohmann::json::parse(name_json, nullptr, false);
  if (!name.is_string() || !platform::utf8::is_valid(url) || url.find('\0') != std::string::npos) return std::nullopt;
  // One web view per window: the web view carries the window's label.
  return InvokeMessage{window_label, window_label, std::move(url), name.get<std::string>(), std::move(arguments)};
}

}  // namespace pelmora::shell::gtk::bridge
