#include "launcher/progress_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace ziphost {
namespace {

TEST(FormatProgress, BytesTotalAndRate) {
  EXPECT_EQ(FormatProgress(0, -1, 0), "Downloading 0 B, 0 B/s");
  EXPECT_EQ(FormatProgress(1023, 4096, 512), "Downloading 1023 B of 4.0 KiB, 512 B/s");
  EXPECT_EQ(FormatProgress(1536 * 1024, 12 << 20, 640 * 1024),
            "Downloading 1.5 MiB of 12.0 MiB, 640.0 KiB/s");
  EXPECT_EQ(FormatProgress(int64_t{3} << 40, -1, 0), "Downloading 3.0 TiB, 0 B/s");
}

// Everything the line wrote so far.
std::string Drain(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

class ProgressLineTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(fds_), 0);
    ASSERT_EQ(::fcntl(fds_[0], F_SETFL, O_NONBLOCK), 0);
  }
  void TearDown() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int fds_[2];
  ProgressLine::Clock::time_point t0_{};
};

TEST_F(ProgressLineTest, RedrawsInPlaceAndClearsToABlankLine) {
  {
    ProgressLine line(fds_[1], t0_);
    line.Update(2048, 8192, t0_ + std::chrono::seconds(1));
    EXPECT_EQ(Drain(fds_[0]), "\rDownloading 2.0 KiB of 8.0 KiB, 2.0 KiB/s");
    // Too soon after the last draw: nothing.
    line.Update(4096, 8192, t0_ + std::chrono::milliseconds(1100));
    EXPECT_EQ(Drain(fds_[0]), "");
    // A shorter text blanks out the rest of the longer one.
    line.Update(0, -1, t0_ + std::chrono::seconds(2));
    EXPECT_EQ(Drain(fds_[0]), "\rDownloading 0 B, 0 B/s" + std::string(19, ' '));
  }
  // The destructor clears the line and leaves the cursor at its start.
  EXPECT_EQ(Drain(fds_[0]), "\r" + std::string(22, ' ') + "\r");
}

TEST_F(ProgressLineTest, NothingDrawnNothingCleared) {
  { ProgressLine line(fds_[1], t0_); }
  EXPECT_EQ(Drain(fds_[0]), "");
}

}  // namespace
}  // namespace ziphost
