// Checks the compiled Windows resources (a .res file made from src/entry/pelmora.rc).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "resources/ico_file.hpp"
#include "support/paths.hpp"

namespace {

using pelmora::testing::le16;
using pelmora::testing::le32;
using Bytes = std::span<const std::uint8_t>;

// These are the standard Windows resource type numbers for icon, version, icon group and manifest.
constexpr std::uint32_t kIcon = 3, kVersion = 16, kGroupIcon = 14, kManifest = 24;

// One entry of a .res file. data is a view into the bytes it was read from, so it is valid only
// while that buffer lives.
struct Resource {
  std::optional<std::uint32_t> type;  // empty when named by text
  std::optional<std::uint32_t> name;
  // The entry's language identifier; 0 is the neutral language.
  std::uint16_t language;
  Bytes data;
};

// Reads a type or name field: 0xFFFF and a number, or a NUL-terminated UTF-16 text.
std::optional<std::uint32_t> read_id(Bytes bytes, std::size_t& at) {
  // 0xFFFF marks a numeric identifier. The number takes the next 16 bits, so the field is 4 bytes
  // long.
  if (le16(bytes, at) == 0xFFFF) {
    const std::uint32_t id = le16(bytes, at + 2);
    at += 4;
    return id;
  }
  while (le16(bytes, at) != 0) at += 2;
  at += 2;
  return std::nullopt;
}

// Walks the entries of a .res file. Each entry starts with its data size and header size as 32-bit
// little-endian values, then the type and name fields. After those come a version (4 bytes),
// memory flags (2 bytes) and the language (2 bytes). The data begins header_size bytes after the
// entry start.
std::vector<Resource> read_res(Bytes file) {
  std::vector<Resource> out;
  for (std::size_t at = 0; at + 8 <= file.size();) {
    const std::size_t data_size = le32(file, at), header_size = le32(file, at + 4);
    std::size_t field = at + 8;
    const auto type = read_id(file, field);
    const auto name = read_id(file, field);
    // Rounds the header offset up to a multiple of 4, measured from the entry start. Numeric type
    // and name end at offset 16, which stays 16. A text name "AB" after a numeric type ends at 8 +
    // 4 + 6 = 18, which becomes 20.
    field = at + ((field - at + 3) & ~std::size_t{3});
    // The language sits after the 4-byte version and the 2-byte memory flags.
    const std::uint16_t language = le16(file, field + 6);
    // Reading stops at the first entry that would run past the end of the file. at + 8 <= size
    // keeps the subtraction from wrapping.
    if (header_size + data_size > file.size() - at) break;
    // Entries without data are left out, such as the empty entry a .res file begins with.
    if (data_size != 0) out.push_back({type, name, language, file.subspan(at + header_size, data_size)});
    // The next entry starts on a 4-byte boundary; a 32-byte header with 5 bytes of data gives 37,
    // rounded up to 40.
    at += (header_size + data_size + 3) & ~std::size_t{3};
  }
  return out;
}

// Flattens a version-information tree into "Parent/Child/Key" -> value bytes.
void read_version_node(Bytes data, std::size_t at, const std::string& parent, std::map<std::string, Bytes>& out) {
  // Each version node starts with its total length, the length of its value, and a type field that
  // is 1 for text. For text, the value length counts UTF-16 units rather than bytes.
  const std::size_t length = le16(data, at), value_length = le16(data, at + 2), is_text = le16(data, at + 4);
  std::string key;
  std::size_t p = at + 6;
  for (; le16(data, p) != 0; p += 2) key += static_cast<char>(le16(data, p));  // keys are ASCII
  // Steps past the key's terminating NUL, then aligns to 4 bytes, where the value starts.
  p = (p + 2 + 3) & ~std::size_t{3};
  // A text value "1.0.3" with its NUL is 6 units, which makes 12 bytes.
  const std::size_t value_bytes = is_text ? value_length * 2 : value_length;
  const std::string path = parent.empty() ? key : parent + "/" + key;
  // A later node with the same path replaces the earlier one's value.
  out[path] = data.subspan(p, value_bytes);
  // Children start on the 4-byte boundary after the value and must begin inside this node's
  // length.
  for (std::size_t child = (p + value_bytes + 3) & ~std::size_t{3}; child < at + length;) {
    // A zero-length child would never advance the loop, so it ends the walk.
    if (le16(data, child) == 0) break;
    read_version_node(data, child, path, out);
    child = (child + le16(data, child) + 3) & ~std::size_t{3};
  }
}

// Joins byte pairs as little-endian UTF-16, drops an odd trailing byte, and strips trailing NULs,
// so a stored "1.0.3\0" compares equal to u"1.0.3".
std::u16string utf16_text(Bytes value) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < value.size(); i += 2) text += static_cast<char16_t>(le16(value, i));
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

class ResourceScript : public ::testing::Test {
 protected:
  // The .res path comes from the PELMORA_RES_FILE macro. A failed ASSERT here stops the test
  // before its body runs.
  void SetUp() override {
    file_ = pelmora::testing::read_binary_file(PELMORA_RES_FILE);
    ASSERT_FALSE(file_.empty()) << "missing " << PELMORA_RES_FILE;
    // The parsed resources point into file_, so file_ must not be changed afterwards.
    resources_ = read_res(file_);
  }
  // Returns the first resource with this numeric type and name, or null. Resources named by text
  // never match, because an empty optional does not equal a number.
  const Resource* find(std::uint32_t type, std::uint32_t name) const {
    const auto it = std::find_if(resources_.begin(), resources_.end(),
                                 [&](const Resource& r) { return r.type == type && r.name == name; });
    return it == resources_.end() ? nullptr : &*it;
  }
  std::vector<std::uint8_t> file_;
  std::vector<Resource> resources_;
};

TEST_F(ResourceScript, IconGroup32512HoldsTheIcoFilesImagesInOrder) {
  const auto ico_file = pelmora::testing::read_binary_file(pelmora::testing::source_dir() + "/icons/icon.ico");
  const auto ico = pelmora::testing::read_ico(ico_file);
  ASSERT_TRUE(ico) << ico.error();
  const Resource* group = find(kGroupIcon, 32512);
  ASSERT_NE(group, nullptr);
  // An icon group starts with three 16-bit fields; the third, at offset 4, is the image count.
  ASSERT_EQ(le16(group->data, 4), 6);
  ASSERT_EQ(ico->size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    // Group entries are 14 bytes each and start after the 6-byte header; entry 2 begins at 6 + 28
    // = 34.
    const std::size_t at = 6 + 14 * i;
    const auto& expected = (*ico)[i];
    // A width or height byte of 0 stands for 256.
    EXPECT_EQ(group->data[at] == 0 ? 256u : group->data[at], expected.width);
    EXPECT_EQ(group->data[at + 1] == 0 ? 256u : group->data[at + 1], expected.height);
    // Bytes 6 and 7 of each entry hold the bit count.
    EXPECT_EQ(le16(group->data, at + 6), 32);
    // Bytes 12 and 13 hold the number of the icon resource that carries the image.
    const Resource* image = find(kIcon, le16(group->data, at + 12));
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(pelmora::testing::is_png(image->data));
    EXPECT_TRUE(std::ranges::equal(image->data, expected.image));
  }
}

TEST_F(ResourceScript, VersionBlockCarriesTheProgramIdentity) {
  const Resource* version = find(kVersion, 1);
  ASSERT_NE(version, nullptr);
  std::map<std::string, Bytes> values;
  read_version_node(version->data, 0, "", values);

  // The root node's value is the fixed version structure: 52 bytes starting with the 0xFEEF04BD
  // signature. The file version is at offsets 8 and 12, and the product version at 16 and 20.
  const Bytes fixed = values["VS_VERSION_INFO"];
  ASSERT_EQ(fixed.size(), 52u);
  EXPECT_EQ(le32(fixed, 0), 0xFEEF04BDu);
  EXPECT_EQ(le32(fixed, 8), 0x00010000u);   // file version 1.0
  EXPECT_EQ(le32(fixed, 12), 0x00030000u);  // .3.0
  EXPECT_EQ(le32(fixed, 16), 0x00010000u);  // product version
  EXPECT_EQ(le32(fixed, 20), 0x00030000u);

  const struct {
    const char* key;
    std::u16string value;
  } strings[] = {{"CompanyName", u"lumtaro84"},
                 {"FileDescription", u"بلمورا"},
                 {"FileVersion", u"1.0.3"},
                 {"ProductName", u"بلمورا"},
                 {"ProductVersion", u"1.0.3"}};
  for (const auto& s : strings) {
    SCOPED_TRACE(s.key);
    // The string table's key 000004b0 pairs language 0 with code page 0x04b0 (1200), matching the
    // Translation value checked below.
    const auto it = values.find(std::string("VS_VERSION_INFO/StringFileInfo/000004b0/") + s.key);
    ASSERT_NE(it, values.end());
    EXPECT_TRUE(utf16_text(it->second) == s.value);
  }

  // operator[] inserts an empty view for a missing key, so a missing node fails the size check
  // instead of reading out of range.
  const Bytes translation = values["VS_VERSION_INFO/VarFileInfo/Translation"];
  ASSERT_EQ(translation.size(), 4u);
  EXPECT_EQ(le16(translation, 0), 0);     // language neutral
  EXPECT_EQ(le16(translation, 2), 1200);  // Unicode
}

TEST_F(ResourceScript, ManifestBindsCommonControls6) {
  const Resource* manifest = find(kManifest, 1);
  ASSERT_NE(manifest, nullptr);
  // The manifest bytes are read as narrow text.
  const std::string_view text(reinterpret_cast<const char*>(manifest->data.data()), manifest->data.size());
  for (const char* part :
       {R"(name="Microsoft.Windows.Common-Controls")", R"(version="6.0.0.0")", R"(processorArchitecture="*")",
        R"(publicKeyToken="6595b64144ccf1df")", R"(language="*")", R"(type="win32")"}) {
    EXPECT_NE(text.find(part), std::string_view::npos) << part;
  }
}

TEST_F(ResourceScript, EveryResourceIsLanguageNeutral) {
  ASSERT_FALSE(resources_.empty());
  // A type named by text is reported as 0.
  for (const Resource& r : resources_) EXPECT_EQ(r.language, 0) << "type " << r.type.value_or(0);
}

}  // namespace
