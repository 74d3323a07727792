#include "sys/page_buffer.h"

namespace ziphost {

// Sockets here are always given a copy of the bytes, so pages of their own would only
// cost memory.
Result<PageBuffer> PageBuffer::Copy(std::string_view) {
  return Status::Unsupported("sending from pages: not available on Windows");
}

PageBuffer::~PageBuffer() = default;

}  // namespace ziphost
