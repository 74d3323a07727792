// The one-line progress display of the download, for a user watching a terminal.
// Not thread-safe: the download runs before any other thread starts.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace ziphost {

// "1.5 MiB of 12.0 MiB, 640.0 KiB/s"; the total is left out when it is unknown (< 0).
std::string FormatProgress(int64_t received, int64_t total, double bytes_per_second);

// Redraws one line on a file descriptor with "\r", a few times a second at most, and
// clears it at the end, so the log that follows starts on a clean line.
class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ProgressLine(int fd, Clock::time_point start = Clock::now());
  ~ProgressLine() { Clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void Update(int64_t received, int64_t total, Clock::time_point now = Clock::now());
  void Clear();

 private:
  void Write(const std::string& text);

  int fd_;
  Clock::time_point start_;
  Clock::time_point last_draw_;
  bool drawn_ = false;  // something is on the line
  size_t width_ = 0;    // length of the text drawn last, blanked out by the next
};

}  // namespace ziphost
