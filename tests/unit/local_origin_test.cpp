/*
 * Tests how the shell tells local pages from remote ones by URL scheme, and how it serves bundled
 * assets from the program's asset table. A URL counts as local when its scheme is pelmora in any
 * letter case, whatever follows; prefixes, near spellings, a leading space and nested schemes stay
 * remote. Asset reads map the empty path and / to index.html, match paths case-sensitively, and
 * report a content type chosen from the file extension.
 */
#include <gtest/gtest.h>

#include "config/program_assets.hpp"
#include "shell/local_origin.hpp"

namespace pelmora::shell {
namespace {

TEST(LocalOrigin, ClassifiesPageUrlsByTheirScheme) {
  struct Case {
    const char* url;
    bool local;
  };
  const Case cases[] = {
      {"pelmora://localhost/index.html", true},
      {"PelMora://localhost/", true},
      {"pelmora://other-host/any?q#f", true},
      {"pelmora:", true},
      {"https://pelmora.example/community-games", false},
      {"https://localhost/index.html", false},
      {"pelmora-test://localhost/index.html", false},
      {"xpelmora://localhost/", false},
      {"pelmor://localhost/", false},
      {" pelmora://localhost/", false},  // not how a web view reports a URL: stays remote
      {"blob:pelmora://localhost/0f0e", false},
      {"about:blank", false},
      {"pelmora//localhost/", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_local_origin_url(c.url), c.local) << '"' << c.url << '"';
}

TEST(LocalOrigin, ReadsTheRequestedFileWithItsContentType) {
  const shell::AssetTable table = config::program_assets();
  const auto index = table.read("/index.html");
  ASSERT_TRUE(index.has_value());
  // The empty path, / and /index.html must all yield the same bytes as a direct table lookup of
  // /index.html.
  for (const char* path : {"/index.html", "/", ""}) {
    const auto asset = read_local_asset(&table, path);
    ASSERT_TRUE(asset.has_value()) << '"' << path << '"';
    EXPECT_EQ(asset->bytes, *index);
    EXPECT_EQ(asset->content_type, "text/html");
  }
  // Each of these misses: a different letter case, a trailing slash after a file, /docs/ (which
  // maps to /docs/index.html, a path the table does not hold), an unknown file and a doubled
  // slash. A null table also yields nothing.
  for (const char* path : {"/Index.html", "/index.html/", "/docs/", "/missing.js", "//index.html"}) {
    EXPECT_FALSE(read_local_asset(&table, path).has_value()) << '"' << path << '"';
  }
  EXPECT_FALSE(read_local_asset(nullptr, "/index.html").has_value());
}

TEST(LocalOrigin, NamesContentTypesByExtension) {
  EXPECT_EQ(local_asset_path("/docs/"), "/docs/index.html");
  EXPECT_EQ(content_type_for("/app.JS"), "text/javascript");
  EXPECT_EQ(content_type_for("/style.css"), "text/css");
  // Only the last path segment supplies an extension: a dot in a directory name, or no dot at all,
  // gives the octet-stream fallback. Matching of the extension ignores case, as /app.JS shows.
  EXPECT_EQ(content_type_for("/v1.2/readme"), "application/octet-stream");
  EXPECT_EQ(content_type_for("/.html/file"), "application/octet-stream");
}

}  // namespace
}  // namespace pelmora::shell
