// RandomAccessFile: a regular file opened read-only and read at offsets the caller names.
// Thread-safe: a read never moves a shared file position, so any number of threads may
// read the same file at once without a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sys/status.h"

namespace ziphost {

class RandomAccessFile {
 public:
  // Opens `path` for reading. A directory or any other file that is not a regular one
  // is an error; errors name the path.
  static Result<std::unique_ptr<RandomAccessFile>> Open(const std::string& path);
  ~RandomAccessFile();
  RandomAccessFile(const RandomAccessFile&) = delete;
  RandomAccessFile& operator=(const RandomAccessFile&) = delete;

  const std::string& path() const { return path_; }
  // The size when the file was opened.
  uint64_t size() const { return size_; }

  // Reads exactly `n` bytes at `offset` into `out`. A file that ends before them (it may
  // have shrunk since it was opened) is a kCorrupt error, never a short read.
  Status ReadAt(uint64_t offset, size_t n, char* out) const;

 private:
  RandomAccessFile() = default;

  std::string path_;
  uint64_t size_ = 0;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace ziphost
