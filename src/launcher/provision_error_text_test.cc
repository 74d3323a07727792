// A target that cannot be opened, as the user reads it: the system's own error text, here
// POSIX's; Windows words it otherwise, so a Windows build leaves this file out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/provision.h"
#include "sys/test_scratch_dir.h"

namespace ziphost {
namespace {

class ProvisionTest : public ScratchDirTest {
 protected:
  ProvisionTest() : ScratchDirTest("provision_test") {}
};

TEST_F(ProvisionTest, TargetInMissingDirectory) {
  const std::string target = dir_ + "/missing/app.zip";
  auto failure = ProvisionArchive(target, "http://127.0.0.1:1/never-asked");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->headline, "Can not open target for zip location  " + target);
  EXPECT_EQ(failure->error.message(), "open " + target + ": No such file or directory");
  EXPECT_EQ(Names(), std::vector<std::string>{});
}

}  // namespace
}  // namespace ziphost
