#include <string>
#include <utility>

#include "sys/sealed_file.h"

namespace ziphost {

// Replies here send the bytes from memory: there is no file to send them from.
Result<SealedFile> SealedFile::Create(std::string_view name, std::string_view) {
  return Status::Unsupported("memory file for " + std::string(name) + ": not available on Windows");
}

SealedFile& SealedFile::operator=(SealedFile&& other) noexcept {
  std::swap(fd_, other.fd_);
  std::swap(size_, other.size_);
  return *this;
}

SealedFile::~SealedFile() = default;

}  // namespace ziphost
