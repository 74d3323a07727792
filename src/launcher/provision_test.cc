/*
 * Runs ProvisionArchive in a scratch directory without needing a server: either the target exists
 * already, or the address fails before any answer. Each test also checks which file names are left
 * in the directory.
 */
#include "launcher/provision.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "sys/test_scratch_dir.h"

namespace ziphost {
namespace {

class ProvisionTest : public ScratchDirTest {
 protected:
  ProvisionTest() : ScratchDirTest("provision_test") {}
};

// The address would fail if it were used, so success shows that the lookup returned first.
TEST_F(ProvisionTest, PresentTargetIsLeftAloneWhateverTheAddress) {
  const std::string target = dir_ + "/app.zip";
  std::ofstream(target).close();  // even an empty file counts as present
  EXPECT_FALSE(ProvisionArchive(target, "not an address"));
  EXPECT_EQ(Names(), std::vector<std::string>{"app.zip"});
}

TEST_F(ProvisionTest, FailuresBeforeAnyAnswerLeaveNothing) {
  const std::string target = dir_ + "/app.zip";
  struct {
    const char* url;
    const char* error;
  } cases[] = {
      {"", "Get \"\": "},
      {"ftp://127.0.0.1/app.zip", "Get \"ftp://127.0.0.1/app.zip\": unsupported protocol"},
      {"app.zip", "Get \"app.zip\": "},
  };
  // The cases share one target: a file left by one would make the next return without a failure.
  for (const auto& c : cases) {
    auto failure = ProvisionArchive(target, c.url);
    ASSERT_TRUE(failure) << c.url;
    EXPECT_EQ(failure->headline, std::string("Can not download masterpack zip from  ") + c.url);
    // rfind from position 0 matches only at the start, so the rest of the message is free.
    EXPECT_EQ(failure->error.message().rfind(c.error, 0), 0u) << failure->error.message();
    EXPECT_EQ(Names(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace ziphost
