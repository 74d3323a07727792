// The endpoint's cases with POSIX fixtures: a shell script and /bin/true as the script run
// after an export, and the system's own error texts. A Windows build leaves this file out;
// the black-box tests there run .cmd scripts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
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
  handler_.postscript = script;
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
  handler_.postscript = "/bin/true";
  std::ofstream(dir_ + "/b.csv") << "old";
  http::Request broken = Make({{"X-Action", "savecsv"}, {"X-Savefile", dir_ + "/b.csv"}});
  broken.read_body = [](const http::Request::BodySink& sink) {
    Status first = sink("a,b\r\n");  // what came before the connection broke
    return first.ok() ? Status::Io("read body: connection reset") : first;
  };
  EXPECT_EQ(Serve(broken).body, "Something went wrong");
  EXPECT_EQ(Log(), "read body: connection reset\n");

  const std::string missing = dir_ + "/no/such/dir.json";
  ReplyRecorder rw = Serve(Make({{"X-Action", "savejson"}, {"X-Savefile", missing}}, "{}"));
  EXPECT_EQ(rw.body, "Something went wrong");
  // The error names the path; no script ran and nothing was stored.
  EXPECT_EQ(Log(),
            "read body: connection reset\nopen " + missing + ": No such file or directory\n");
  // The broken body left the earlier export as it was, and no temporary file.
  EXPECT_EQ(ReadFile(dir_ + "/b.csv"), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"b.csv"});
}

}  // namespace
}  // namespace ziphost
