#pragma once
// Reading a page call as the web-process extension sends it; no GLib, so that it is fuzzed alone.
#include <optional>
#include <string>
#include <string_view>

#include "shell/backend.hpp"

namespace pelmora::shell::gtk::bridge {

// The call's three parts as bytes (command name as a JSON string, arguments as JSON text, URL of
// the calling document), or nothing when they cannot be read as the extension writes them. The
// arguments pass unread: the command reads them.
std::optional<InvokeMessage> decode_call(std::string_view name_json, std::string arguments, std::string url,
                                         const std::string& window_label);

}  // namespace pelmora::shell::gtk::bridge
