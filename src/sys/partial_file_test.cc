#include "sys/partial_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sys/test_scratch_dir.h"

namespace ziphost {
namespace {

class PartialFileTest : public ScratchDirTest {
 protected:
  PartialFileTest() : ScratchDirTest("partial_file_test") {}
};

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
