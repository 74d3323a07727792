// SealedFile: a read-only file in memory holding a copy of some bytes, so that the kernel
// can send them to a socket straight from its pages instead of copying them out of the
// program at every reply. Where the platform has no such file, Create fails and callers
// send the bytes themselves. Immutable once made: safe to share between threads.
#pragma once

#include <cstddef>
#include <string_view>

#include "sys/status.h"

namespace ziphost {

class SealedFile {
 public:
  // A file holding `bytes`, no longer writable, growable or shrinkable by anyone;
  // `name` shows only in the process's list of open files. Not inherited by children.
  static Result<SealedFile> Create(std::string_view name, std::string_view bytes);

  SealedFile(SealedFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }
  SealedFile& operator=(SealedFile&& other) noexcept;
  SealedFile(const SealedFile&) = delete;
  SealedFile& operator=(const SealedFile&) = delete;
  ~SealedFile();

  int fd() const { return fd_; }
  size_t size() const { return size_; }

 private:
  SealedFile(int fd, size_t size) : fd_(fd), size_(size) {}

  int fd_ = -1;
  size_t size_ = 0;
};

}  // namespace ziphost
