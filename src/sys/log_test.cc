/*
 * Checks the entry format against a fixed time, then the logging calls through a pipe put in place
 * of standard error. Real stamps vary, so they are stripped before comparing. The pipe is read
 * only after the last write, so the entries together must fit in its buffer.
 */
#include "sys/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

namespace ziphost {
namespace {

TEST(LogTest, PrefixIsLocalDateAndTimeAndLineEndIsAddedOnlyWhenMissing) {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 3;
  t.tm_hour = 4;
  t.tm_min = 5;
  t.tm_sec = 9;
  EXPECT_EQ(FormatLogEntry(t, "Starting  localhost:17132"),
            "2024/03/03 04:05:09 Starting  localhost:17132\n");
  EXPECT_EQ(FormatLogEntry(t, "two\nlines\n"), "2024/03/03 04:05:09 two\nlines\n");
  EXPECT_EQ(FormatLogEntry(t, ""), "2024/03/03 04:05:09 \n");
}

// Captures what the log writes through a pipe.
class LogCapture {
 public:
  LogCapture() {
    EXPECT_EQ(pipe(fds_), 0);
    SetLogFdForTesting(fds_[1]);
  }
  ~LogCapture() {
    SetLogFdForTesting(-1);
    close(fds_[0]);
  }
  // Call once, after the last entry: the log keeps pointing at the closed write end until the
  // destructor restores it. Without the close, read would wait forever instead of returning 0.
  std::string Take() {
    close(fds_[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds_[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  int fds_[2];
};

std::string WithoutPrefixes(const std::string& log) {
  // The match takes in the preceding newline, which $1 puts back.
  static const std::regex kPrefix("(^|\n)\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} ");
  return std::regex_replace(log, kPrefix, "$1");
}

TEST(LogTest, JoinedFormattedAndErrorEntries) {
  LogCapture capture;
  // The operand's own trailing blank plus the joining one make two.
  LogJoined({"Starting ", "localhost:17132"});
  LogJoined({"Running script ", "/bin/x", "/tmp/a b.json"});
  LogJoined({"Supported commands : quit, open"});
  Logf("Unknown scriptlang %s ", "");
  Logf("port\t: %d", 17132);
  LogError(Status::Io("exit status 2"));
  EXPECT_EQ(WithoutPrefixes(capture.Take()),
            "Starting  localhost:17132\n"
            "Running script  /bin/x /tmp/a b.json\n"
            "Supported commands : quit, open\n"
            "Unknown scriptlang  \n"
            "port\t: 17132\n"
            "exit status 2\n");
}

}  // namespace
}  // namespace ziphost
