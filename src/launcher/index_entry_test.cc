#include "launcher/index_entry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sys/test_scratch_dir.h"
#include "zip/archive.h"
#include "zip/test_zip_writer.h"

namespace ziphost {
namespace {

using zip::testing::Stored;

class IndexEntryTest : public ScratchDirTest {
 protected:
  IndexEntryTest() : ScratchDirTest("index_entry_test") {}

  std::unique_ptr<zip::Archive> Archive(const std::vector<std::string>& names) {
    std::vector<zip::testing::FixtureEntry> entries;
    for (const std::string& name : names) entries.push_back(Stored(name, "<p>" + name + "</p>"));
    const std::string path = dir_ + "/app.zip";
    std::ofstream(path, std::ios::binary) << zip::testing::ZipBytes(entries);
    auto archive = zip::Archive::Open(path);
    EXPECT_TRUE(archive.ok()) << archive.status().message();
    return archive.ok() ? std::move(*archive) : nullptr;
  }
};

TEST_F(IndexEntryTest, FoldersWithIndexShortestFirstAtMostThree) {
  auto archive = Archive({"index.html", "app-1.2/index.html", "app-1.2/css/", "b/index.html",
                          "app-1.2/docs/index.html", "a/index.html", "b/index.html",
                          "x/index.html/", "x/index.htm", "x/myindex.html", "zzz/index.html"});
  ASSERT_TRUE(archive);
  EXPECT_EQ(FoldersWithIndex(*archive, 3), (std::vector<std::string>{"a", "b", "zzz"}));
  EXPECT_EQ(FoldersWithIndex(*archive, 10),
            (std::vector<std::string>{"a", "b", "zzz", "app-1.2", "app-1.2/docs"}));
}

TEST_F(IndexEntryTest, MissingIndexNotice) {
  const struct {
    std::vector<std::string> names;
    std::string indexdir;
    std::optional<std::string> notice;
  } cases[] = {
      {{"zul-master/index.html"}, "zul-master", std::nullopt},
      {{"app-1.2/index.html", "app-1.2/app.js"},
       "zul-master",
       "app.zip holds no zul-master/index.html, so the page will not be found; folders with an "
       "index.html: app-1.2 (start with -indexdir app-1.2)"},
      {{"my app/index.html", "docs/v2/index.html", "site/index.html", "a b c d e/index.html"},
       "app/",
       "app.zip holds no app//index.html, so the page will not be found; folders with an "
       "index.html: site, \"my app\", docs/v2 (start with -indexdir site)"},
      {{"site/index.html"},
       "my app",
       "app.zip holds no \"my app/index.html\", so the page will not be found; folders with an "
       "index.html: site (start with -indexdir site)"},
      {{"index.html", "readme.txt"},
       "zul-master",
       "app.zip holds no zul-master/index.html, so the page will not be found; no folder in it "
       "holds an index.html"},
  };
  for (const auto& c : cases) {
    auto archive = Archive(c.names);
    ASSERT_TRUE(archive);
    EXPECT_EQ(MissingIndexNotice(*archive, "app.zip", c.indexdir), c.notice) << c.indexdir;
  }
}

}  // namespace
}  // namespace ziphost
