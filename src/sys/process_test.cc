/*
 * Runs small shell scripts through RunAndCapture and SpawnDetached and compares what comes back
 * with exact strings, so a change in the wording of a message or in the order of output fails
 * here. The scripts are written into the fixture's scratch directory just before they run.
 * Blocking runs are judged by the RunOutput they return; detached ones are watched from outside,
 * by a marker file, by asking the system for remaining children, or through the exit callback.
 */
#include "sys/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "sys/test_scratch_dir.h"

namespace ziphost {
namespace {

// A scratch directory with executable shell scripts in it; removed afterwards.
class ProcessTest : public ScratchDirTest {
 protected:
  ProcessTest() : ScratchDirTest("process_test") {}

  // The stream is a temporary, so the file is flushed and closed before chmod and before it is
  // run; Linux refuses to execute a file that is still open for writing. A second call with the
  // same name replaces the body.
  std::string Script(const std::string& name, const std::string& body, mode_t mode = 0755) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), mode);
    return path;
  }

};

TEST_F(ProcessTest, CapturesOutputAndErrorInOrderWritten) {
  // printf repeats its format for each argument, giving " a b|", " |" and " c"d|": the bars show
  // that the space, the empty argument and the quote each arrive intact.
  const std::string prog =
      Script("both.sh", "echo one; echo two >&2; printf three; printf ' %s|' \"$@\" >&2\n");
  RunOutput run = RunAndCapture(prog, {"a b", "", "c\"d"});
  EXPECT_TRUE(run.status.ok()) << run.status.message();
  EXPECT_EQ(run.output, "one\ntwo\nthree a b| | c\"d|");
}

TEST_F(ProcessTest, StandardInputIsTheNullDevice) {
  // cat returns at once only when its input is already at the end; on an inherited terminal it
  // would wait.
  const std::string prog = Script("stdin.sh", "cat; echo end\n");
  RunOutput run = RunAndCapture(prog, {});
  EXPECT_EQ(run.output, "end\n");
}

TEST_F(ProcessTest, NoDescriptorOfOursReachesTheChild) {
  const int leaky = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // Only a number above the three standard ones can show a leak: reaching the child, it would add
  // a fifth line to the listing.
  ASSERT_GE(leaky, 3);
  const std::string prog = Script("fds.sh", "ls /proc/self/fd\n");
  RunOutput run = RunAndCapture(prog, {});
  ::close(leaky);
  // 0, 1, 2 and the descriptor ls opens for the listing itself.
  EXPECT_EQ(run.output, "0\n1\n2\n3\n");
}

TEST_F(ProcessTest, FailuresCarryTheLauncherMessages) {
  // Named by its path, a script without the execute bit is found and fails only when it is
  // started, hence the "fork/exec" message.
  const std::string noexec = Script("noexec.sh", "exit 0\n", 0644);
  Script("exit2.sh", "echo partial; exit 2\n");
  // The shell kills itself, so it ends by a signal and has no exit code to report.
  Script("killed.sh", "kill -9 $$\n");
  struct Case {
    std::string program;
    std::string message;
  } cases[] = {
      {dir_ + "/exit2.sh", "exit status 2"},
      {dir_ + "/killed.sh", "signal: killed"},
      {"no-such-program-zh", "exec: \"no-such-program-zh\": executable file not found in %PATH%"},
      {"", "exec: \"\": executable file not found in %PATH%"},
      {dir_ + "/missing", "exec: \"" + dir_ + "/missing\": file does not exist"},
      {"./a\"b\\c\n", "exec: \"./a\\\"b\\\\c\\n\": file does not exist"},
      {noexec, "fork/exec " + noexec + ": Permission denied"},
  };
  for (const Case& c : cases) {
    RunOutput run = RunAndCapture(c.program, {"x"});
    EXPECT_FALSE(run.status.ok()) << c.program;
    EXPECT_EQ(run.status.message(), c.message);
  }
  // Output written before a failing exit is still returned.
  EXPECT_EQ(RunAndCapture(dir_ + "/exit2.sh", {}).output, "partial\n");
}

TEST_F(ProcessTest, BareNameIsLookedUpOnPath) {
  Script("zh-found", "echo found \"$1\"\n");
  Script("zh-plain", "exit 0\n", 0644);  // not executable: the lookup passes it by
  const char* old = std::getenv("PATH");
  // Copied because setenv may invalidate the pointer that getenv gave.
  const std::string saved = old ? old : "";
  // A missing directory and an empty entry come first; the search has to go on past both to reach
  // the scratch directory.
  setenv("PATH", ("/nonexistent::" + dir_ + ":" + saved).c_str(), 1);
  RunOutput found = RunAndCapture("zh-found", {"arg"});
  RunOutput plain = RunAndCapture("zh-plain", {});
  setenv("PATH", saved.c_str(), 1);
  EXPECT_TRUE(found.status.ok()) << found.status.message();
  EXPECT_EQ(found.output, "found arg\n");
  EXPECT_EQ(plain.status.message(), "exec: \"zh-plain\": executable file not found in %PATH%");
}

TEST_F(ProcessTest, WaitsForTheEndOfThePipe) {
  // The script ends at once; a child of it still holds the pipe and writes later.
  const std::string prog = Script("bg.sh", "(sleep 0.3; echo late) &\necho early\n");
  // Stopping at the script's own exit would give only "early"; the second line arrives about 0.3
  // seconds later, when the background child writes it.
  RunOutput run = RunAndCapture(prog, {});
  EXPECT_EQ(run.output, "early\nlate\n");
}

TEST_F(ProcessTest, SpawnDetachedStartsAndLeavesNoZombie) {
  const std::string marker = dir_ + "/marker";
  const std::string prog = Script("touch.sh", "echo noise; touch \"$1\"\n");
  ASSERT_TRUE(SpawnDetached(prog, {marker}).ok());
  bool exists = false;
  // Polls for up to 500 x 10 ms, about 5 seconds, and stops as soon as the marker exists.
  for (int i = 0; i < 500 && !exists; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    exists = access(marker.c_str(), F_OK) == 0;
  }
  EXPECT_TRUE(exists);
  // Once reaped, no child is left: looked at without reaping it ourselves.
  bool reaped = false;
  for (int i = 0; i < 500 && !reaped; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    siginfo_t info{};
    // With WNOHANG, waitid returns 0 while a child is still running, and WNOWAIT leaves an ended
    // one unreaped. Only a failure with ECHILD proves that no child remains, so the reaping was
    // done elsewhere.
    reaped = waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
  }
  EXPECT_TRUE(reaped);

  // A failed lookup is returned by the call itself, with no callback needed.
  EXPECT_EQ(SpawnDetached("no-such-program-zh", {}).message(),
            "exec: \"no-such-program-zh\": executable file not found in %PATH%");
}

TEST_F(ProcessTest, SpawnDetachedReportsHowTheProgramEnded) {
  for (const auto& [exit_code, ended] :
       std::initializer_list<std::pair<int, const char*>>{{0, ""}, {3, "exit status 3"}}) {
    const std::string prog = Script("exit.sh", "exit " + std::to_string(exit_code) + "\n");
    // Carries the status from the callback's thread to this one.
    std::promise<Status> report;
    ASSERT_TRUE(SpawnDetached(prog, {}, [&report](const Status& s) { report.set_value(s); }).ok());
    std::future<Status> reported = report.get_future();
    // The time limit turns a callback that never comes into a failure instead of a hang.
    ASSERT_EQ(reported.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(reported.get().message(), ended);
  }
}

}  // namespace
}  // namespace ziphost
