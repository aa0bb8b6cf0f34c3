/*
 * Decides which page URLs belong to the local scheme, and maps that scheme's request paths to
 * files in the compiled-in asset table with a content type. read_local_asset ties the steps
 * together: it normalises the path, reads it from the table, then picks the type from the
 * normalised path's extension.
 */
#include "shell/local_origin.hpp"

#include <array>
#include <utility>

namespace pelmora::shell {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `text` is lowered, so `lower` must already be lower case, as the scheme and every extension
// in the table are.
bool equals_ascii_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_scheme_char(char c) { return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

}  // namespace

bool is_local_origin_url(std::string_view page_url) {
  // No trimming: a URL the web view reports is already serialised, and odd text stays remote.
  const std::size_t colon = page_url.find(':');
  // A scheme needs at least one character and must begin with a letter, so "1x:..." or ":x" counts
  // as remote.
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(page_url[0])) return false;
  const std::string_view scheme = page_url.substr(0, colon);
  for (char c : scheme) {
    if (!is_scheme_char(c)) return false;
  }
  // "PelMora:/index.html" gives the scheme "PelMora", which matches in any letter case.
  return equals_ascii_lower(scheme, kLocalScheme);
}

std::string local_asset_path(std::string_view request_path) {
  std::string path(request_path);
  // "docs/" becomes "/docs/" and then "/docs/index.html", and an empty path becomes "/index.html".
  // After this line the path is never empty, so back() is always valid.
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  if (path.back() == '/') path += "index.html";
  return path;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
  }};
  const std::size_t slash = path.rfind('/');
  // Only the last segment is searched, so a dot in a folder name ("/v1.2/readme") gives no
  // extension.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    // The extension runs from the last dot, so "app.min.js" is ".js", while "archive.tar.gz" is
    // ".gz", which falls through to plain bytes.
    const std::string_view extension = name.substr(dot);
    for (const auto& [known, type] : kTypes) {
      if (equals_ascii_lower(extension, known)) return type;
    }
  }
  return "application/octet-stream";
}

std::optional<LocalAsset> read_local_asset(const AssetTable* assets, std::string_view request_path) {
  if (!assets) return std::nullopt;
  const std::string path = local_asset_path(request_path);
  auto bytes = assets->read(path);
  if (!bytes) return std::nullopt;
  // The content type views a literal, so it stays valid after `path` is gone.
  return LocalAsset{std::move(*bytes), content_type_for(path)};
}

}  // namespace pelmora::shell
