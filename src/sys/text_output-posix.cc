#include <unistd.h>

#include <cerrno>

#include "sys/text_output.h"

namespace ziphost {

bool WriteText(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

}  // namespace ziphost
