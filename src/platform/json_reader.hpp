#pragma once
// A strict reader of JSON text (RFC 8259) for callers that walk the shape they expect: they read
// the values they want and have every other value checked, at any depth, and passed over. Builds
// no tree; nesting is tracked with a bit per open container, never with the call stack. The first
// failure is kept, with its line and column.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora::platform {

// What a string is read for. Keys and skipped strings are only compared or checked, so an
// unpaired surrogate escape, which the JSON grammar allows, passes there; text must become UTF-8
// and cannot hold one.
enum class JsonStringUse { skip, key, text };

class JsonReader {
 public:
  explicit JsonReader(std::string_view bytes)
      : begin_(bytes.data()), pos_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  void skip_white_space() {
    while (pos_ != end_ && (*pos_ == ' ' || *pos_ == '\n' || *pos_ == '\r' || *pos_ == '\t')) ++pos_;
  }
  bool at_end() const { return pos_ == end_; }
  // Whether the next byte is `c`; white space is not skipped.
  bool at(char c) const { return pos_ != end_ && *pos_ == c; }
  // Steps over the byte just looked at.
  void step() { ++pos_; }

  // Members of an object whose '{' is behind; `on_member` reads or skips each value.
  template <typename OnMember>
  bool read_members(OnMember&& on_member) {
    skip_white_space();
    if (pos_ != end_ && *pos_ == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      std::string_view key;
      if (!read_key(key)) return false;
      if (!on_member(key)) return false;
      skip_white_space();
      if (pos_ == end_) return fail("unexpected end of reply in an object");
      if (*pos_ == '}') {
        ++pos_;
        return true;
      }
      if (*pos_ != ',') return fail("expected `,` or `}`");
      ++pos_;
      skip_white_space();
      if (pos_ != end_ && *pos_ == '}') return fail("trailing comma");
    }
  }

  // A member's key and its colon; the key's escapes resolved.
  bool read_key(std::string_view& key);
  bool close_array();
  // Checks one value of any kind and depth and builds nothing.
  bool skip_value();
  // Reads the string whose '"' is next. `text` gets the bytes between the quotes when there is no
  // escape (nothing copied), else the resolved text, valid until the next string; nothing for skip.
  bool read_string(JsonStringUse use, std::string_view& text);
  // Fails, naming what was found where `expected` was wanted.
  bool wrong_type(std::string_view expected);
  // Keeps the first problem and where it was met; always false.
  bool fail(std::string problem);
  // The first problem, with its line and column.
  std::string describe_failure() const;

 private:
  bool skip_key();
  void push_container(std::size_t level, bool is_object);
  bool container_is_object(std::size_t level) const;
  bool skip_literal(std::string_view word);
  bool skip_number();
  void skip_digits();
  bool read_escape(JsonStringUse use);
  bool read_hex4(char32_t& unit);
  bool skip_utf8_sequence();

  const char* const begin_;
  const char* pos_;
  const char* const end_;
  std::string problem_;
  const char* failed_at_ = nullptr;
  std::string unescaped_;  // reused for every string with escapes
  std::vector<std::uint64_t> containers_;
};

}  // namespace pelmora::platform
