// Reads a file descriptor (the console's standard input) as lines.
// Not thread-safe: one reader per descriptor, used by one thread.
#pragma once

#include <optional>
#include <string>

namespace ziphost {

class LineReader {
 public:
  // A line with its line end may be at most this long; a longer one ends the reading.
  static constexpr size_t kMaxLine = 65536;

  explicit LineReader(int fd) : fd_(fd) {}

  // The next line without its line feed and without a carriage return right before it.
  // A last line without a line feed counts. Nothing at the end of input, on a read error
  // and at a line longer than kMaxLine; after that, always nothing.
  std::optional<std::string> Next();

 private:
  // Reads more into buffer_; false at the end of input or on an error.
  bool Fill();

  int fd_;
  std::string buffer_;  // read but not yet returned
  bool done_ = false;   // the end, an error or an over-long line has been met
};

}  // namespace ziphost
