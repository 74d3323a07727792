// PartialFile on POSIX: mkostemp beside the target, fsync and rename(2).
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "sys/exit_cleanup.h"
#include "sys/partial_file.h"

namespace ziphost {
namespace {

constexpr char kSuffix[] = ".XXXXXX";  // mkostemp's pattern
// The most of the base name that "." + it + kSuffix leaves room for in NAME_MAX bytes.
constexpr size_t kMaxBase = NAME_MAX - 1 - (sizeof kSuffix - 1);

// "." + the target's base name + kSuffix, beside the target. The base name is shortened
// (at a character's start) so that the whole name fits the file system whenever the
// target's own name does.
std::string TemporaryName(const std::string& target) {
  const size_t slash = target.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  size_t keep = std::min(target.size() - base, kMaxBase);
  while (keep > 0 && (target[base + keep] & 0xC0) == 0x80) --keep;  // a UTF-8 continuation
  return target.substr(0, base) + "." + target.substr(base, keep) + kSuffix;
}

}  // namespace

Status PartialFile::Create() {
  // Opening an empty name fails; its temporary file in the working directory would not.
  if (target_.empty()) return ErrnoStatus("open " + target_, ENOENT);
  temp_ = TemporaryName(target_);
  ExitCleanupLock cleanup;
  fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
  if (fd_ < 0) return ErrnoStatus("open " + target_, errno);
  cleanup.Add(temp_);
  exists_ = true;
  if (::fchmod(fd_, 0644) != 0) return ErrnoStatus("chmod " + target_, errno);
  return Status::Ok();
}

Status PartialFile::Append(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrnoStatus("write " + target_, errno);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Status::Ok();
}

Status PartialFile::Commit() {
  if (::fsync(fd_) != 0) return ErrnoStatus("write " + target_, errno);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return ErrnoStatus("write " + target_, errno);
  ExitCleanupLock cleanup;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    return ErrnoStatus("rename " + target_, errno);
  }
  cleanup.Drop(temp_);
  exists_ = false;
  return Status::Ok();
}

void PartialFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  if (!exists_) return;
  ExitCleanupLock cleanup;
  ::unlink(temp_.c_str());
  cleanup.Drop(temp_);
}

}  // namespace ziphost
