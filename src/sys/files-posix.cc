// File operations on POSIX.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "sys/exit_cleanup.h"
#include "sys/files.h"

namespace ziphost {
namespace {

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a write to `path` should land in: through symbolic links to the last one's
// target, as opening the name would, even when that target does not exist yet. So an
// export never replaces a link with a file of its own.
Result<std::string> WriteTarget(std::string path) {
  const std::string named = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char link[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), link, sizeof link);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof link)) return path;
    const std::string_view to(link, static_cast<size_t>(n));
    path = to.front() == '/' || path.find('/') == std::string::npos
               ? std::string(to)
               : DirectoryOf(path) + "/" + std::string(to);
  }
  return ErrnoStatus("open " + named, ELOOP);
}

// A new, empty file beside `target` with a name no one else uses, listed for the exit
// clean-up. Created with 0644, so the umask applies as it would to the file itself.
Result<int> CreateTemporaryBeside(const std::string& target, std::string* name) {
  static std::atomic<unsigned> counter{0};
  const std::string dir = DirectoryOf(target);
  ExitCleanupLock cleanup;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, "/.ziphost-%d-%u.tmp", static_cast<int>(::getpid()),
                  counter.fetch_add(1));
    *name = dir + suffix;
    const int fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      cleanup.Add(*name);
      return fd;
    }
    if (errno != EEXIST) return ErrnoStatus("open " + target, errno);
  }
  return ErrnoStatus("open " + target, EEXIST);
}

Status WriteAll(int fd, std::string_view data, const std::string& target) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrnoStatus("write " + target, errno);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Status::Ok();
}

// A pipe or a device has no content to keep and is not replaced: the bytes go to it as
// they would through opening the name. Without O_NONBLOCK the open of a pipe with no
// reader would hold the request forever; the writes then wait for the reader as usual.
Status WriteInPlace(const std::string& target, std::string_view data) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ErrnoStatus("open " + target, errno);
  Status status = Status::Ok();
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    status = ErrnoStatus("open " + target, errno);
  }
  if (status.ok()) status = WriteAll(fd, data, target);
  if (::close(fd) != 0 && status.ok()) status = ErrnoStatus("write " + target, errno);
  return status;
}

// Writes `data` to a temporary file and renames it over `target`, whose permission bits
// (`old`, when it exists) the new file keeps. On failure, or an abrupt end of the
// process, nothing of it is left.
Status ReplaceWhole(const std::string& target, const struct stat* old, std::string_view data) {
  std::string temporary;
  Result<int> fd = CreateTemporaryBeside(target, &temporary);
  if (!fd.ok()) return fd.status();
  Status status = Status::Ok();
  if (old && ::fchmod(*fd, old->st_mode & 07777) != 0) {
    status = ErrnoStatus("chmod " + target, errno);
  }
  if (status.ok()) status = WriteAll(*fd, data, target);
  if (::close(*fd) != 0 && status.ok()) status = ErrnoStatus("write " + target, errno);
  ExitCleanupLock cleanup;
  if (status.ok() && ::rename(temporary.c_str(), target.c_str()) != 0) {
    status = ErrnoStatus("rename " + target, errno);
  }
  if (!status.ok()) ::unlink(temporary.c_str());
  cleanup.Drop(temporary);
  return status;
}

// Appends `element` to the cleaned absolute path `out`, resolving "." and "..".
void AppendElement(std::string& out, std::string_view element) {
  if (element.empty() || element == ".") return;
  if (element == "..") {
    const size_t slash = out.rfind('/');
    out.resize(slash == 0 ? 1 : slash);
    return;
  }
  if (out.back() != '/') out.push_back('/');
  out.append(element);
}

}  // namespace

Status WriteFileAtomically(const std::string& path, std::string_view data) {
  if (path.find('\0') != std::string::npos) {
    return Status::Invalid("open " + path + ": name holds a NUL byte");
  }
  Result<std::string> target = WriteTarget(path);
  if (!target.ok()) return target.status();
  struct stat old;
  if (::stat(target->c_str(), &old) != 0) return ReplaceWhole(*target, nullptr, data);
  if (!S_ISREG(old.st_mode)) return WriteInPlace(*target, data);
  // The rename would replace a file its owner made read-only; opening it would be refused.
  if (::faccessat(AT_FDCWD, target->c_str(), W_OK, AT_EACCESS) != 0) {
    return ErrnoStatus("open " + *target, errno);
  }
  return ReplaceWhole(*target, &old, data);
}

Status LookUp(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return Status::Ok();
  const int err = errno;
  if (err == ENOENT || err == ENOTDIR) return ErrnoStatus("stat " + path, err);
  return Status::Ok();
}

Result<std::string> AbsolutePath(const std::string& name) {
  std::string joined;
  if (name.empty() || name[0] != '/') {
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd) return ErrnoStatus("getwd", errno);
    joined = cwd;
    std::free(cwd);
    joined += '/';
  }
  joined += name;

  std::string out = "/";
  size_t begin = 0;
  while (begin <= joined.size()) {
    size_t end = joined.find('/', begin);
    if (end == std::string::npos) end = joined.size();
    AppendElement(out, std::string_view(joined).substr(begin, end - begin));
    begin = end + 1;
  }
  return out;
}

}  // namespace ziphost
