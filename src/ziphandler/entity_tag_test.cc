#include "ziphandler/entity_tag.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <set>

#include "http/preconditions.h"
#include "sys/test_scratch_dir.h"
#include "ziphandler/jsaddon.h"
#include "zip/test_zip_writer.h"

namespace ziphost {
namespace {

using zip::testing::Deflated;
using zip::testing::FixtureEntry;
using zip::testing::Stored;
using zip::testing::ZipBytes;

class EntityTagTest : public ScratchDirTest {
 protected:
  EntityTagTest() : ScratchDirTest("entity_tag_test") {}

  // The tag of the entry named `name` in an archive of `entries`, written to `file`.
  std::string TagOf(const std::vector<FixtureEntry>& entries, const std::string& name,
                    bool with_addon = false, const std::string& file = "app.zip") {
    const std::string path = dir_ + "/" + file;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << ZipBytes(entries);
    auto archive = zip::Archive::Open(path);
    EXPECT_TRUE(archive.ok()) << archive.status().message();
    if (!archive.ok()) return "";
    const std::optional<uint32_t> index = (*archive)->Find(name);
    EXPECT_TRUE(index) << name;
    return index ? EntityTag(**archive, (*archive)->entries()[*index], with_addon) : "";
  }
};

TEST_F(EntityTagTest, IsAStrongQuotedTag) {
  const std::string tag = TagOf({Stored("app/index.html", "<p>hi</p>")}, "app/index.html");
  ASSERT_GE(tag.size(), 3u);
  EXPECT_EQ(tag.front(), '"');
  EXPECT_EQ(tag.back(), '"');
  EXPECT_EQ(tag.find('"', 1), tag.size() - 1);
  // It goes through the comparisons that the replies use.
  EXPECT_TRUE(http::IfNoneMatchMatches(tag, tag));
  EXPECT_TRUE(http::IfRangeHolds(tag, tag));
}

// Its layout stays as browsers already hold it, padding included: a tag that changed form
// with a new ziphost would send every cached file again.
TEST_F(EntityTagTest, KeepsItsLayout) {
  const std::string path = dir_ + "/layout.zip";
  // A short size, and a CRC-32 of 0x001685f0: it is padded to eight digits.
  std::ofstream(path, std::ios::binary) << ZipBytes({Stored("a.txt", "x31")});
  auto archive = zip::Archive::Open(path);
  ASSERT_TRUE(archive.ok()) << archive.status().message();
  const zip::Entry& entry = (*archive)->entries().front();
  const zip::ArchiveIdentity& id = (*archive)->identity();
  ASSERT_EQ(entry.crc32, 0x001685f0u);
  char alone[80], with_addon[80];
  std::snprintf(alone, sizeof alone, "\"%08" PRIx32 "-%" PRIx64 "-%08" PRIx32 "%" PRIx64 "\"",
                entry.crc32, entry.uncompressed_size, id.directory_crc32, id.file_size);
  std::snprintf(with_addon, sizeof with_addon,
                "\"%08" PRIx32 "-%" PRIx64 "-%08" PRIx32 "%" PRIx64 "-%08" PRIx32 "\"", entry.crc32,
                entry.uncompressed_size, id.directory_crc32, id.file_size,
                libdeflate_crc32(0, kJSAddon.data(), kJSAddon.size()));
  EXPECT_EQ(EntityTag(**archive, entry, false), alone);
  EXPECT_EQ(EntityTag(**archive, entry, true), with_addon);
}

// The same archive, reopened as in a later run or copied elsewhere, gives the same tags;
// every change of the bytes a reply could carry gives another.
TEST_F(EntityTagTest, ChangesWithTheBytesAndOnlyThen) {
  const std::vector<FixtureEntry> app = {Stored("app/index.html", "<p>version 1</p>"),
                                         Deflated("app/app.js", "let v = 1;")};
  const std::string index = TagOf(app, "app/index.html");
  EXPECT_EQ(TagOf(app, "app/index.html"), index);
  EXPECT_EQ(TagOf(app, "app/index.html", false, "copy.zip"), index);

  std::set<std::string> tags = {
      index,
      TagOf(app, "app/app.js"),
      TagOf(app, "app/app.js", true),
      // Same size, other bytes.
      TagOf({Stored("app/index.html", "<p>version 2</p>"), app[1]}, "app/index.html"),
      // The entry itself unchanged, another entry of the archive changed: the archive may
      // have been rebuilt, so nothing of the old one is trusted.
      TagOf({app[0], Deflated("app/app.js", "let v = 2;")}, "app/index.html"),
      TagOf({app[0], app[1], Stored("app/new.css", "")}, "app/index.html"),
  };
  EXPECT_EQ(tags.size(), 6u);
}

}  // namespace
}  // namespace ziphost
