#include "launcher/line_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace ziphost {
namespace {

// Every line the reader gives for `input` written into a pipe in pieces of `piece` bytes.
std::vector<std::string> LinesOf(const std::string& input, size_t piece = 1 << 20) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    for (size_t at = 0; at < input.size(); at += piece) {
      size_t n = std::min(piece, input.size() - at);
      if (::write(fds[1], input.data() + at, n) != static_cast<ssize_t>(n)) break;
    }
    ::close(fds[1]);
  });
  LineReader reader(fds[0]);
  std::vector<std::string> lines;
  while (auto line = reader.Next()) lines.push_back(*line);
  EXPECT_FALSE(reader.Next());  // the end stays the end
  ::close(fds[0]);              // the writer sees EPIPE if the reader stopped early
  writer.join();
  return lines;
}

using Lines = std::vector<std::string>;

TEST(LineReader, SplitsAtLineFeeds) {
  EXPECT_EQ(LinesOf(""), Lines{});
  EXPECT_EQ(LinesOf("\n"), Lines{""});
  EXPECT_EQ(LinesOf("open\nquit\n"), (Lines{"open", "quit"}));
  EXPECT_EQ(LinesOf("quit"), Lines{"quit"});  // a last line without its line end
  EXPECT_EQ(LinesOf("a\r\nb\r\r\nc\rd\n"), (Lines{"a", "b\r", "c\rd"}));
  EXPECT_EQ(LinesOf("quit\r"), Lines{"quit"});
  EXPECT_EQ(LinesOf("one\ntwo\n", 1), (Lines{"one", "two"}));
}

TEST(LineReader, LongestLineAndOneByteMore) {
  const std::string longest(LineReader::kMaxLine - 1, 'x');  // + "\n" makes the limit
  EXPECT_EQ(LinesOf(longest + "\nquit\n", 1000), (Lines{longest, "quit"}));
  EXPECT_EQ(LinesOf(longest, 1000), Lines{longest});
  // A last line without its line end may be a byte longer: it has no line end to count.
  EXPECT_EQ(LinesOf(longest + "x", 1000), Lines{longest + "x"});
  EXPECT_EQ(LinesOf(longest + "x", 1 << 16), Lines{longest + "x"});

  // One byte more ends the reading: that line and everything after it are dropped.
  EXPECT_EQ(LinesOf("open\n" + longest + "x\nquit\n", 1000), Lines{"open"});
  EXPECT_EQ(LinesOf(longest + "\r\n", 1000), Lines{});  // the CR counts towards the length
  EXPECT_EQ(LinesOf(longest + "xy", 1000), Lines{});
  EXPECT_EQ(LinesOf(longest + "xy\nquit\n", 1 << 16), Lines{});
}

TEST(LineReader, ReadErrorEndsSilently) {
  LineReader reader(-1);
  EXPECT_FALSE(reader.Next());
}

}  // namespace
}  // namespace ziphost
