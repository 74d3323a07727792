/*
 * Turns an errno value into a Status: ENOENT and ENOTDIR become kNotFound, every other code
 * becomes kIo.
 */
#include "sys/status.h"

#include <cerrno>
#include <cstring>

namespace ziphost {

Status ErrnoStatus(const std::string& context, int err) {
  std::string message = context + ": " + std::strerror(err);
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return Status::NotFound(std::move(message));
    default:
      return Status::Io(std::move(message));
  }
}

}  // namespace ziphost
