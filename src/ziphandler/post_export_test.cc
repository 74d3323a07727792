/*
 * Runs real shell scripts through RunPostExportScript and compares the whole log with the expected
 * text. Script writes a program into the scratch directory, and Run executes it with the log
 * redirected to a file. Each time prefix becomes "<>", so the expected strings show where every
 * log entry begins and which lines merely continue one.
 */
#include "ziphandler/post_export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "sys/log.h"
#include "sys/test_scratch_dir.h"

namespace ziphost {
namespace {

// Runs the step with the log sent to a file; gives the log without its time prefixes.
class PostExportTest : public ScratchDirTest {
 protected:
  PostExportTest() : ScratchDirTest("post_export_test") {}

  std::string Script(const std::string& name, const std::string& body) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of this statement. The script must be complete and no
    // longer open for writing before it is run.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
    return path;
  }

  std::string Run(const PostExportScript& script, const std::string& abspath) {
    const std::string log = dir_ + "/log";
    // Opening with "w+" empties the file, so each call sees only its own entries.
    std::FILE* f = std::fopen(log.c_str(), "w+");
    SetLogFdForTesting(fileno(f));
    RunPostExportScript(script, abspath);
    // The log lets go of the descriptor before fclose makes it invalid.
    SetLogFdForTesting(-1);
    std::fclose(f);
    std::ifstream in(log);
    const std::string raw(std::istreambuf_iterator<char>(in), {});
    static const std::regex kPrefix("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} ",
                                    std::regex::multiline);
    // A marker rather than nothing: without it, one entry of two lines would look like two
    // entries.
    return std::regex_replace(raw, kPrefix, "<>");
  }
};

TEST_F(PostExportTest, EntriesForEachScriptlang) {
  const std::string prog = Script("echo.sh", "echo \"got $1\"\n");
  // The space in "/x y.json" shows that the path reaches the program as one argument, although the
  // log joins the words with plain spaces. Language names match exactly, so "CMD" and "Powershell"
  // are unknown and nothing runs.
  struct Case {
    std::string postscript, scriptlang;
    bool verbose;
    std::string log;
  } cases[] = {
      {"", "cmd", true, "<>No postscript given\n"},
      {prog, "cmd", false, "<>Running script  " + prog + " /x y.json\n"},
      {prog, "cmd", true, "<>Running script  " + prog + " /x y.json\n<>got /x y.json\n"},
      {prog, "CMD", true, "<>Unknown scriptlang CMD \n"},
      {prog, "", true, "<>Unknown scriptlang  \n"},
      {prog, "Powershell", true, "<>Unknown scriptlang Powershell \n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run({c.postscript, c.scriptlang, c.verbose}, "/x y.json"), c.log)
        << c.scriptlang << " " << c.verbose;
  }
}

TEST_F(PostExportTest, PowershellStartsPowershellExeOnPath) {
  // A stand-in powershell.exe on PATH shows the arguments it was given.
  Script("powershell.exe", "printf '[%s]' \"$@\"\n");
  // Copied into a string because setenv may invalidate the pointer getenv returned.
  const std::string saved = std::getenv("PATH");
  // The scratch directory comes first, so its powershell.exe is found before an installed one.
  setenv("PATH", (dir_ + ":" + saved).c_str(), 1);
  const std::string log = Run({"my script.ps1", "powershell", true}, "/a b.json");
  // PATH belongs to the whole process, so it is put back for the tests that follow.
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(log,
            "<>Running script  powershell.exe -file my script.ps1 /a b.json\n"
            "<>[-file][my script.ps1][/a b.json]\n");
}

TEST_F(PostExportTest, FailuresAreLoggedThenTheOutput) {
  const std::string failing = Script("fail.sh", "echo oops >&2; exit 2\n");
  const std::string silent = Script("silent.sh", "exit 0\n");
  const std::string missing = dir_ + "/missing.sh";
  // A failure is logged whether or not verbose is set, and before the output, which includes
  // stderr. With verbose, a program that prints nothing or never starts still leaves an empty
  // entry. A path with a slash and a bare name looked up on PATH fail with different messages.
  struct Case {
    std::string postscript;
    bool verbose;
    std::string log;
  } cases[] = {
      {failing, true, "<>Running script  " + failing + " /f\n<>exit status 2\n<>oops\n"},
      {failing, false, "<>Running script  " + failing + " /f\n<>exit status 2\n"},
      {silent, true, "<>Running script  " + silent + " /f\n<>\n"},
      {missing, true,
       "<>Running script  " + missing + " /f\n<>exec: \"" + missing +
           "\": file does not exist\n<>\n"},
      {"zh-no-such-script", false,
       "<>Running script  zh-no-such-script /f\n"
       "<>exec: \"zh-no-such-script\": executable file not found in %PATH%\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run({c.postscript, "cmd", c.verbose}, "/f"), c.log) << c.postscript;
  }
}

TEST_F(PostExportTest, OutputOfManyLinesIsOneEntry) {
  const std::string prog = Script("lines.sh", "printf 'a\\nb\\nc'\n");
  // One "<>" for three lines means one entry. The output lacks a final newline and the log
  // supplies it, while output that already ends in one, as in the echo case, gets no second.
  EXPECT_EQ(Run({prog, "cmd", true}, "/f"), "<>Running script  " + prog + " /f\n<>a\nb\nc\n");
}

}  // namespace
}  // namespace ziphost
