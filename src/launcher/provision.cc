#include "launcher/provision.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "launcher/download.h"
#include "launcher/progress_line.h"

namespace ziphost {
namespace {

// Only a lookup that says the file (or a directory on its path) is missing leads to a
// download; any other outcome is left to the archive's opening to report.
bool TargetIsMissing(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return false;
  return errno == ENOENT || errno == ENOTDIR;
}

// The body's file while it arrives: a temporary file beside the target, so that the target
// appears only whole. Removed again unless Commit succeeds.
class PartialTarget {
 public:
  explicit PartialTarget(std::string target) : target_(std::move(target)) {}
  ~PartialTarget() { Discard(); }
  PartialTarget(const PartialTarget&) = delete;
  PartialTarget& operator=(const PartialTarget&) = delete;

  Status Create() {
    size_t slash = target_.rfind('/');
    size_t base = slash == std::string::npos ? 0 : slash + 1;
    temp_ = target_.substr(0, base) + "." + target_.substr(base) + ".XXXXXX";
    fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ < 0) return ErrnoStatus("open " + target_, errno);
    exists_ = true;
    if (::fchmod(fd_, 0644) != 0) return ErrnoStatus("chmod " + target_, errno);
    return Status::Ok();
  }

  Status Append(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return ErrnoStatus("write " + target_, errno);
      data.remove_prefix(static_cast<size_t>(n));
    }
    return Status::Ok();
  }

  // The archive is read right after this: it must be whole on disk under its name.
  Status Commit() {
    if (::fsync(fd_) != 0) return ErrnoStatus("write " + target_, errno);
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return ErrnoStatus("write " + target_, errno);
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
      return ErrnoStatus("rename " + target_, errno);
    }
    exists_ = false;
    return Status::Ok();
  }

 private:
  void Discard() {
    if (fd_ >= 0) ::close(fd_);
    if (exists_) ::unlink(temp_.c_str());
  }

  std::string target_;
  std::string temp_;     // the temporary file's path
  int fd_ = -1;          // open on temp_ until Commit
  bool exists_ = false;  // temp_ is on disk and not yet renamed into place
};

}  // namespace

std::optional<StartupFailure> ProvisionArchive(const std::string& tgtzip,
                                               const std::string& srcurl) {
  if (!TargetIsMissing(tgtzip)) return std::nullopt;
  PartialTarget out(tgtzip);
  if (Status created = out.Create(); !created.ok()) {
    return StartupFailure{"Can not open target for zip location  " + tgtzip, created};
  }

  // The display is for a person watching; a log file gets none of it.
  std::unique_ptr<ProgressLine> display;
  if (::isatty(STDERR_FILENO)) display = std::make_unique<ProgressLine>(STDERR_FILENO);
  ProgressFn progress;
  if (display) progress = [&display](int64_t got, int64_t total) { display->Update(got, total); };

  auto failure = Download(
      srcurl, [&out](std::string_view data) { return out.Append(data); }, progress);
  display.reset();  // cleared before any log line
  if (failure) {
    std::string headline = failure->stage == DownloadStage::kRequest
                               ? "Can not download masterpack zip from  " + srcurl
                               : "Problem copying from download";
    return StartupFailure{headline, failure->error};
  }
  if (Status stored = out.Commit(); !stored.ok()) {
    return StartupFailure{"Problem copying from download", stored};
  }
  return std::nullopt;
}

}  // namespace ziphost
