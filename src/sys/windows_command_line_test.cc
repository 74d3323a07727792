/*
 * Pins the exact command lines built for programs and for batch files, and the texts refused for
 * batch files. Only strings are compared; no process is started.
 */
#include "sys/windows_command_line.h"

#include <gtest/gtest.h>

namespace ziphost {
namespace {

TEST(WindowsCommandLineTest, ArgumentsSurviveTheRuntimeSplitting) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"plain"}, R"("C:\p.exe" plain)"},
      {{"two words"}, R"("C:\p.exe" "two words")"},
      {{""}, R"("C:\p.exe" "")"},
      {{R"(say "hi")"}, R"("C:\p.exe" "say \"hi\"")"},
      {{R"(C:\dir with space\)"}, R"("C:\p.exe" "C:\dir with space\\")"},
      {{R"(a\\b)", R"(back\"quote)"}, R"("C:\p.exe" a\\b "back\\\"quote")"},
  };
  // In the last case the one backslash before the quote becomes 1 * 2 + 1 = 3, while a\\b stays
  // bare, as backslashes alone call for no quoting.
  for (const Case& c : cases) EXPECT_EQ(ProgramCommandLine(R"(C:\p.exe)", c.args), c.line);
}

TEST(WindowsCommandLineTest, BatchFilesAreTheOnesCmdRuns) {
  EXPECT_TRUE(IsBatchFile(R"(C:\x\post.cmd)"));
  EXPECT_TRUE(IsBatchFile("POST.BAT"));
  EXPECT_FALSE(IsBatchFile("post.exe"));
  EXPECT_FALSE(IsBatchFile("cmd"));
}

TEST(WindowsCommandLineTest, BatchArgumentsAreQuotedForCmd) {
  Result<std::string> line = BatchCommandLine(
      R"(C:\Windows\system32\cmd.exe)", R"(C:\my dir\post it.cmd)",
      {R"(C:\out\a&b|c<d>e^f (1).json)"});
  ASSERT_TRUE(line.ok()) << line.status().message();
  // Of the two quotes at the end, the first closes the argument and the second closes the outer
  // pair that /s strips.
  EXPECT_EQ(*line,
            R"("C:\Windows\system32\cmd.exe" /d /e:on /v:off /s /c "")"
            R"(C:\my dir\post it.cmd" "C:\out\a&b|c<d>e^f (1).json"")");
}

TEST(WindowsCommandLineTest, WhatCmdWouldInterpretIsRefused) {
  for (const char* arg : {"100%.json", "%PATH%.json", "say\"hi.json", "two\nlines", "cr\r"}) {
    Result<std::string> line = BatchCommandLine("cmd.exe", "post.cmd", {arg});
    ASSERT_FALSE(line.ok()) << arg;
    EXPECT_EQ(line.status().kind(), Status::Kind::kInvalid);
  }
  // The script's own path goes through the same check as the arguments.
  EXPECT_FALSE(BatchCommandLine("cmd.exe", "50%.cmd", {"x.json"}).ok());
  // An exclamation mark passes because /v:off makes it plain text.
  EXPECT_TRUE(BatchCommandLine("cmd.exe", "post.cmd", {"wow!.json"}).ok());
}

}  // namespace
}  // namespace ziphost
