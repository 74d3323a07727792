// The endpoint's cases with POSIX fixtures: a shell script and /bin/true as the script run
// after an export, the system's own error texts and a file size limit. A Windows build leaves this
// file out; the black-box tests there run .cmd scripts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "ziphandler/test_offline_handler.h"

namespace ziphost {
namespace {

TEST_F(OfflineHandlerTest, JsonGoesToTheAbsolutePathAndTheScriptGetsIt) {
  ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0755), 0);
  const std::string script = dir_ + "/post.sh";
  std::ofstream(script) << "#!/bin/sh\necho \"$1\" > \"$1.seen\"\n";
  chmod(script.c_str(), 0755);
  handler_.script.postscript = script;
  // Relative to the working directory, which the test makes the scratch directory.
  char* old_cwd = getcwd(nullptr, 0);
  ASSERT_EQ(chdir((dir_ + "/sub").c_str()), 0);
  ReplyRecorder rw = Serve(Make({{"X-Action", "savejson"}, {"X-Savefile", "../x.json"}}, "{}"));
  ASSERT_EQ(chdir(old_cwd), 0);
  std::free(old_cwd);

  EXPECT_EQ(rw.body, "../x.json");
  EXPECT_EQ(ReadFile(dir_ + "/x.json"), "{}");
  EXPECT_EQ(ReadFile(dir_ + "/x.json.seen"), dir_ + "/x.json\n");
  EXPECT_EQ(Log(), "Running script  " + script + " " + dir_ + "/x.json\nOutputing to ../x.json\n");
}

TEST_F(OfflineHandlerTest, FailuresReplySomethingWentWrong) {
  handler_.script.postscript = "/bin/true";
  std::ofstream(dir_ + "/b.csv") << "old";
  TestRequest broken = Make({{"X-Action", "savecsv"}, {"X-Savefile", dir_ + "/b.csv"}});
  broken.body = [](const auto& take) {
    Status first = take("a,b\r\n");  // what came before the connection broke
    return first.ok() ? Status::Io("read body: connection reset") : first;
  };
  ReplyRecorder rw = Serve(broken);
  EXPECT_EQ(rw.status, 500);
  EXPECT_EQ(rw.body, "Something went wrong");
  const std::string broken_line = "store " + dir_ + "/b.csv: read body: connection reset\n";
  EXPECT_EQ(Log(), broken_line);

  const std::string missing = dir_ + "/no/such/dir.json";
  rw = Serve(Make({{"X-Action", "savejson"}, {"X-Savefile", missing}}, "{}"));
  EXPECT_EQ(rw.status, 500);
  EXPECT_EQ(rw.body, "Something went wrong");
  // The error names the path; no script ran and nothing was stored.
  EXPECT_EQ(Log(), broken_line + "open " + missing + ": No such file or directory\n");
  // The broken body left the earlier export as it was, and no temporary file.
  EXPECT_EQ(ReadFile(dir_ + "/b.csv"), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"b.csv"});
}

// A default name is formed only once the body is whole; a write that fails before then
// still names the file, by the name the export would have had.
TEST_F(OfflineHandlerTest, FailedExportUnderTheDefaultNameNamesIt) {
  char* old_cwd = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  signal(SIGXFSZ, SIG_IGN);  // a file size limit fails the write part of the way through
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  ReplyRecorder rw = Serve(Make({{"X-Action", "savecsv"}}, std::string(1 << 16, 'x')));
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, SIG_DFL);
  ASSERT_EQ(chdir(old_cwd), 0);
  std::free(old_cwd);

  EXPECT_EQ(rw.status, 500);
  EXPECT_EQ(rw.body, "Something went wrong");
  EXPECT_TRUE(
      std::regex_match(Log(), std::regex("write \\d{4}(-\\d{2}){5}\\.csv: File too large\n")))
      << Log();
  EXPECT_TRUE(Names().empty());
}

}  // namespace
}  // namespace ziphost
