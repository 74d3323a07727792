#include "launcher/progress_line.h"

#include <cstdio>

#include "sys/text_output.h"

namespace ziphost {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

std::string FormatBytes(double bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  size_t unit = 0;
  // Stops at the last unit, so larger sizes just get a bigger TiB number; 1572864 bytes take two
  // steps to 1.5 MiB.
  while (bytes >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%.0f B", bytes);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", bytes, kUnits[unit]);
  }
  return text;
}

}  // namespace

std::string FormatProgress(int64_t received, int64_t total, double bytes_per_second) {
  std::string text = "Downloading " + FormatBytes(static_cast<double>(received));
  if (total >= 0) text += " of " + FormatBytes(static_cast<double>(total));
  return text + ", " + FormatBytes(bytes_per_second) + "/s";
}

ProgressLine::ProgressLine(int fd, Clock::time_point start)
    : fd_(fd), start_(start), last_draw_(start) {}

void ProgressLine::Update(int64_t received, int64_t total, Clock::time_point now) {
  // The first call draws at once, however soon after the start.
  if (drawn_ && now - last_draw_ < kRedrawInterval) return;
  last_draw_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // The average since the start; 0 while no time has passed, to avoid dividing by zero.
  const double rate = seconds > 0 ? static_cast<double>(received) / seconds : 0;
  std::string text = FormatProgress(received, total, rate);
  const size_t width = text.size();
  // A shorter line than the last one must blank out what is left of it.
  if (width < width_) text.append(width_ - width, ' ');
  Write("\r" + text);
  // The width without padding: after 41 characters, a text of 22 gets 19 blanks, and Clear then
  // blanks 22.
  width_ = width;
  drawn_ = true;
}

void ProgressLine::Clear() {
  if (!drawn_) return;
  std::string blank(width_ + 2, ' ');  // the line blanked, between two returns
  blank.front() = blank.back() = '\r';
  Write(blank);
  drawn_ = false;
  width_ = 0;
}

void ProgressLine::Write(const std::string& text) {
  // A display that cannot be drawn is no reason to stop the download.
  (void)WriteText(fd_, text);
}

}  // namespace ziphost
