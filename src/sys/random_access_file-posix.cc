// RandomAccessFile on POSIX: open(2) and pread(2).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sys/random_access_file.h"

namespace ziphost {

Result<std::unique_ptr<RandomAccessFile>> RandomAccessFile::Open(const std::string& path) {
  // O_NONBLOCK keeps a FIFO given as the file from blocking the open; reads of a regular
  // file ignore it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return ErrnoStatus("open " + path, errno);
  std::unique_ptr<RandomAccessFile> file(new RandomAccessFile());
  file->fd_ = fd;
  file->path_ = path;
  struct stat st;
  if (::fstat(fd, &st) != 0) return ErrnoStatus("stat " + path, errno);
  if (S_ISDIR(st.st_mode)) return ErrnoStatus("open " + path, EISDIR);
  if (!S_ISREG(st.st_mode)) return Status::Invalid("open " + path + ": not a regular file");
  file->size_ = static_cast<uint64_t>(st.st_size);
  return file;
}

RandomAccessFile::~RandomAccessFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status RandomAccessFile::ReadAt(uint64_t offset, size_t n, char* out) const {
  while (n > 0) {
    const ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ErrnoStatus("read " + path_, errno);
    if (got == 0) return Status::Corrupt("read " + path_ + ": unexpected end of file");
    out += got;
    offset += static_cast<uint64_t>(got);
    n -= static_cast<size_t>(got);
  }
  return Status::Ok();
}

}  // namespace ziphost
