#include "support/url_conformance_data.hpp"

#include <fstream>
#include <sstream>

#include "support/paths.hpp"

namespace pelmora::testing {
namespace {

std::string replace_lone_surrogates(const std::string& text) {
  const auto escape_at = [&](std::size_t i) -> int {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    return std::stoi(text.substr(i + 2, 4), nullptr, 16);
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i++]);
      continue;
    }
    // A backslash and its next character are copied as a pair, so an escaped backslash before a u
    // is never taken for an escape.
    if (text[i + 1] != 'u') {
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    const int unit = escape_at(i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int next = escape_at(i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(text, i, 12);
        i += 12;
        continue;
      }
      // Only the unpaired high escape is replaced; the escape after it is examined on the next
      // pass.
      out += "\\ufffd";
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\ufffd";
    } else {
      out.append(text, i, 6);
    }
    i += 6;
  }
  return out;
}

}  // namespace

nlohmann::json load_url_conformance_data(const std::string& file_name) {
  std::ifstream file(test_data_dir() + "/url/" + file_name);
  if (!file) return nlohmann::json();
  std::stringstream content;
  content << file.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogates(content.str()));
}

}  // namespace pelmora::testing
