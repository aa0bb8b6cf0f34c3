/*
 * Checks the compiled-in asset table against the page file in the source tree. A read returns the
 * full decompressed bytes for an exact path, the table stores one compressed entry, and damaged
 * streams decompress to nothing.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "config/program_assets.hpp"
#include "support/paths.hpp"

namespace pelmora::config {
namespace {

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(AssetTable, ReadsThePlaceholderPageWholeOnEveryRead) {
  // Binary mode lets the CRLF line endings reach the comparison unchanged.
  std::ifstream file(testing::source_dir() + "/dist/index.html", std::ios::binary);
  const std::string page((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_EQ(page.size(), 238u);
  EXPECT_EQ(page.substr(0, 17), "<!doctype html>\r\n");
  EXPECT_NE(page.find("\xE2\x80\xA6</p>"), std::string::npos);  // ends in an ellipsis

  const shell::AssetTable table = program_assets();
  // Reading twice makes a read that consumed or kept partial state fail on the second round.
  for (int i = 0; i < 2; ++i) {
    const auto read = table.read("/index.html");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(as_text(*read), page);
  }
}

TEST(AssetTable, AnswersExactPathsOnly) {
  const shell::AssetTable table = program_assets();
  // Lookup matches byte for byte: there is no root alias, no missing-slash match, no case folding,
  // no trailing-slash match and no prefix match.
  for (const char* path : {"/", "index.html", "/INDEX.html", "/index.html/", "", "/index.htm"}) {
    EXPECT_FALSE(table.read(path).has_value()) << path;
  }
}

TEST(AssetTable, IteratesTheStoredCompressedBytesAndHasNoPolicyHashes) {
  const shell::AssetTable table = program_assets();
  ASSERT_EQ(table.entries().size(), 1u);
  EXPECT_EQ(table.entries()[0].path, "/index.html");
  // Stored bytes shorter than the 238-byte page show that the entry is kept compressed.
  EXPECT_LT(table.entries()[0].stored.size(), 238u);
  EXPECT_TRUE(table.policy_hashes("/index.html").empty());
  EXPECT_TRUE(table.policy_hashes("/other").empty());
}

}  // namespace
}  // namespace pelmora::config

namespace pelmora::config {
namespace {

TEST(AssetTable, ATruncatedOrInvalidStreamGivesNone) {
  const auto stored = program_assets().entries()[0].stored;
  // Half the stream, all but its last byte, an empty span and bytes that form no valid stream each
  // give no value.
  EXPECT_FALSE(shell::decompress_asset(stored.first(stored.size() / 2)).has_value());
  EXPECT_FALSE(shell::decompress_asset(stored.first(stored.size() - 1)).has_value());
  EXPECT_FALSE(shell::decompress_asset({}).has_value());
  const std::vector<std::uint8_t> not_brotli = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_FALSE(shell::decompress_asset(not_brotli).has_value());
}

}  // namespace
}  // namespace pelmora::config
