/*
 * Reads once from the descriptor, trying again only when a signal interrupts the call.
 */
#include <unistd.h>

#include <cerrno>

#include "sys/read_bytes.h"

namespace ziphost {

long ReadBytes(int fd, char* into, size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, into, size);
    if (n >= 0 || errno != EINTR) return n < 0 ? -1 : static_cast<long>(n);
  }
}

}  // namespace ziphost
