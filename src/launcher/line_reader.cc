#include "launcher/line_reader.h"

#include "sys/read_bytes.h"

namespace ziphost {
namespace {

std::string WithoutCarriageReturn(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

std::optional<std::string> LineReader::Next() {
  size_t scanned = 0;
  while (!done_) {
    size_t end = buffer_.find('\n', scanned);
    if (end != std::string::npos && end < kMaxLine) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return WithoutCarriageReturn(std::move(line));
    }
    // Too long: whatever follows, a line feed or more text, makes it longer still. At
    // exactly kMaxLine it may yet be a last line without its line end.
    if (buffer_.size() > kMaxLine) break;
    scanned = buffer_.size();
    if (!Fill()) {
      done_ = true;
      if (buffer_.empty()) return std::nullopt;
      std::string last = std::move(buffer_);
      buffer_.clear();
      return WithoutCarriageReturn(std::move(last));
    }
  }
  done_ = true;
  buffer_.clear();
  return std::nullopt;
}

bool LineReader::Fill() {
  char chunk[4096];
  const long n = ReadBytes(fd_, chunk, sizeof chunk);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

}  // namespace ziphost
