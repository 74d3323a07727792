// PartialFile on POSIX: fsync the file, rename(2) it, fsync the directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "sys/exit_cleanup.h"
#include "sys/partial_file.h"
#include "sys/write_all.h"

namespace ziphost {
namespace {

// "" or the part of `path` up to and including its last slash.
std::string DirectoryPrefix(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The rename is lasting only once the directory that holds the new name is on the disk.
// A file system that cannot sync a directory (EINVAL) has nothing more to do.
Status SyncDirectory(const std::string& prefix, const std::string& target) {
  const int fd = ::open(prefix.empty() ? "." : prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ErrnoStatus("sync the directory of " + target, errno);
  const int synced = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  if (synced != 0) return ErrnoStatus("sync the directory of " + target, synced);
  return Status::Ok();
}

}  // namespace

PartialFile::PartialFile(std::string target)
    : directory_(DirectoryPrefix(target)), target_(std::move(target)) {}

Status PartialFile::Create() {
  // Opening an empty name fails; its temporary file in the working directory would not.
  if (named_ && target_.empty()) return ErrnoStatus("open " + target_, ENOENT);
  static std::atomic<unsigned> counter{0};
  ExitCleanupLock cleanup;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[48];
    std::snprintf(name, sizeof name, ".ziphost-%ld-%u.tmp", static_cast<long>(::getpid()),
                  counter.fetch_add(1));
    temp_ = directory_ + name;
    handle_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (handle_ >= 0) {
      cleanup.Add(temp_);
      exists_ = true;
      return Status::Ok();
    }
    if (errno != EEXIST) return ErrnoStatus("open " + target_, errno);
  }
  return ErrnoStatus("open " + target_, EEXIST);
}

Status PartialFile::SetMode(unsigned mode) {
  if (::fchmod(handle_, static_cast<mode_t>(mode)) != 0) {
    return ErrnoStatus("chmod " + target_, errno);
  }
  return Status::Ok();
}

Status PartialFile::Append(std::string_view data) {
  const int err = WriteAll(handle_, data);
  return err == 0 ? Status::Ok() : ErrnoStatus("write " + target_, err);
}

Status PartialFile::Expose() { return Status::Ok(); }  // a name open for readers all along

Status PartialFile::Commit() {
  // The data first: a rename that reached the disk before it would publish a file whose
  // blocks were never written.
  if (::fsync(handle_) != 0) return ErrnoStatus("write " + target_, errno);
  if (::close(std::exchange(handle_, -1)) != 0) return ErrnoStatus("write " + target_, errno);
  {
    ExitCleanupLock cleanup;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
      return ErrnoStatus("rename " + target_, errno);
    }
    cleanup.Drop(temp_);
    exists_ = false;
  }
  return SyncDirectory(DirectoryPrefix(target_), target_);
}

void PartialFile::Discard() {
  if (handle_ >= 0) ::close(std::exchange(handle_, -1));
  if (!exists_) return;
  ExitCleanupLock cleanup;
  ::unlink(temp_.c_str());
  cleanup.Drop(temp_);
  exists_ = false;
}

}  // namespace ziphost
