/*
 * Builds a compact JSON object of string members kept sorted in members_: insert places each key
 * by binary search and replaces the value of a key already there, and write emits the members in
 * that order. Each key and value goes through append_json_string, which escapes only quotes,
 * backslashes and bytes below 0x20.
 */
#include "platform/json_writer.hpp"

#include <algorithm>

namespace pelmora::platform {

void JsonObject::insert(std::string_view key, std::string_view value) {
  // std::string orders by unsigned bytes, which is the wire order.
  const auto at = std::lower_bound(members_.begin(), members_.end(), key,
                                   [](const auto& member, std::string_view k) { return member.first < k; });
  // lower_bound gives the first member not less than key; an equal key there has its value
  // replaced, otherwise the pair is inserted before it, keeping the order.
  if (at != members_.end() && at->first == key) {
    at->second.assign(value);
    return;
  }
  members_.emplace(at, std::string(key), std::string(value));
}

std::string JsonObject::write() const {
  std::string out;
  out.push_back('{');
  bool first = true;
  for (const auto& [key, value] : members_) {
    if (!first) out.push_back(',');
    first = false;
    append_json_string(out, key);
    out.push_back(':');
    append_json_string(out, value);
  }
  out.push_back('}');
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Reserves for the plain case; escapes can grow the text further.
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Bytes from 0x80 up pass unchanged.
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    // Flushes the plain run before the escaped byte.
    out.append(text, plain_from, i - plain_from);
    plain_from = i + 1;
    out.push_back('\\');
    switch (byte) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '\b': out.push_back('b'); break;
      case '\t': out.push_back('t'); break;
      case '\n': out.push_back('n'); break;
      case '\f': out.push_back('f'); break;
      case '\r': out.push_back('r'); break;
      default:
        out.append("u00");
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0x0F]);
    }
  }
  out.append(text, plain_from, text.size() - plain_from);
  out.push_back('"');
}

}  // namespace pelmora::platform
