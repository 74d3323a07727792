/*
 * Builds an anonymous memory file with memfd_create, fills it with the caller's bytes and seals it
 * before handing it out. Create wraps the descriptor in a SealedFile as soon as it has one, so a
 * later error return closes it through the destructor.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "sys/sealed_file.h"

namespace ziphost {
namespace {

Status Error(std::string_view what, std::string_view name, int error) {
  return Status::Io(std::string(what) + " " + std::string(name) + ": " + std::strerror(error));
}

Status WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return Status::Io(std::strerror(errno));
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return Status::Ok();
}

}  // namespace

Result<SealedFile> SealedFile::Create(std::string_view name, std::string_view bytes) {
  std::string label(name);
  // Without MFD_ALLOW_SEALING the file starts out sealed against new seals, and F_ADD_SEALS below
  // would fail.
  int fd = memfd_create(label.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return Error("memory file for", name, errno);
  SealedFile file(fd, bytes.size());
  if (Status written = WriteAll(fd, bytes); !written.ok()) {
    return Status::Io("memory file for " + label + ": " + written.message());
  }
  // Sealed, so that no one holding the descriptor can change bytes a reply is sending.
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    // errno is read here, before the destructor of `file` calls close and may overwrite it.
    return Error("seal memory file for", name, errno);
  }
  return file;
}

SealedFile& SealedFile::operator=(SealedFile&& other) noexcept {
  // Swapping hands the old descriptor to `other`, whose destructor closes it.
  std::swap(fd_, other.fd_);
  std::swap(size_, other.size_);
  return *this;
}

SealedFile::~SealedFile() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace ziphost
