#pragma once
// A compact JSON object of string members, written in ascending byte order of its keys.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmora::platform {

class JsonObject {
 public:
  // Keeps the members sorted as they are added; a key added again takes the new value.
  void insert(std::string_view key, std::string_view value);

  std::size_t size() const { return members_.size(); }

  // No white space; keys and values as JSON strings. Texts are expected to be UTF-8 and are
  // copied byte for byte apart from the escapes.
  std::string write() const;

 private:
  std::vector<std::pair<std::string, std::string>> members_;
};

inline void json_object_insert(JsonObject& object, std::string_view key, std::string_view value) {
  object.insert(key, value);
}

// Appends `text` as a JSON string: '"' and '\' escaped, U+0000..U+001F as \b \t \n \f \r or
// \u00xx (lower-case hex), everything else as it stands.
void append_json_string(std::string& out, std::string_view text);

}  // namespace pelmora::platform
