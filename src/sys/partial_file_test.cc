#include "sys/partial_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sys/test_scratch_dir.h"

namespace ziphost {
namespace {

class PartialFileTest : public ScratchDirTest {
 protected:
  PartialFileTest() : ScratchDirTest("partial_file_test") {}

  std::string Read(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// Near the file system's limit of 255 bytes a name must still be taken; its temporary
// file has a short name of its own that says whose it is.
TEST_F(PartialFileTest, TargetAppearsOnlyWholeForNamesUpToTheLimit) {
  for (size_t length : {1, 200, 247, 248, 255}) {
    const std::string name(length, 'n');
    SCOPED_TRACE(length);
    {
      PartialFile dropped(dir_ + "/" + name);
      ASSERT_TRUE(dropped.Create().ok());
      ASSERT_TRUE(dropped.Append("half").ok());
    }
    EXPECT_EQ(Names(), std::vector<std::string>{});

    PartialFile file(dir_ + "/" + name);
    Status created = file.Create();
    ASSERT_TRUE(created.ok()) << created.message();
    ASSERT_TRUE(file.Append("PK\x03\x04").ok());
    ASSERT_TRUE(file.Append(std::string(70000, 'z')).ok());
    const std::vector<std::string> filling = Names();
    ASSERT_EQ(filling.size(), 1u);
    EXPECT_EQ(filling[0].rfind(".ziphost-" + std::to_string(getpid()) + "-", 0), 0u) << filling[0];
    EXPECT_TRUE(filling[0].ends_with(".tmp")) << filling[0];
    ASSERT_TRUE(file.Expose().ok());  // Windows lets no reader in before
    EXPECT_EQ(Read(filling[0]).size(), 70004u);

    Status committed = file.Commit();
    ASSERT_TRUE(committed.ok()) << committed.message();
    EXPECT_EQ(Names(), std::vector<std::string>{name});
    EXPECT_EQ(Read(name), "PK\x03\x04" + std::string(70000, 'z'));
    std::filesystem::remove(dir_ + "/" + name);
  }
}

// An empty name is refused as opening it would be, before anything is written: its
// temporary file would land in the working directory and only the rename would fail.
TEST_F(PartialFileTest, EmptyNameIsRefusedAtCreate) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  PartialFile file("");
  Status created = file.Create();
  std::filesystem::current_path(before);

  EXPECT_EQ(created.kind(), Status::Kind::kNotFound);
  EXPECT_EQ(created.message().rfind("open : ", 0), 0u) << created.message();
  EXPECT_EQ(Names(), std::vector<std::string>{});
}

}  // namespace
}  // namespace ziphost
