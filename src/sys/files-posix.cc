// File operations on POSIX.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sys/files.h"

namespace ziphost {
namespace {

// The file a write to `path` should land in: through a symbolic link to its target, as
// opening the name would, so an export never replaces the link itself.
std::string WriteTarget(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return path;
  std::string target = resolved;
  std::free(resolved);
  return target;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A new, empty file beside `target` with a name no one else uses. Created with 0644, so
// the umask applies as it would to the file itself.
Result<int> CreateTemporaryBeside(const std::string& target, std::string* name) {
  static std::atomic<unsigned> counter{0};
  const std::string dir = DirectoryOf(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, "/.ziphost-%d-%u.tmp", static_cast<int>(::getpid()),
                  counter.fetch_add(1));
    *name = dir + suffix;
    const int fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) return fd;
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

// Writes the temporary file whole; the caller removes it when this fails.
Status FillTemporary(int fd, const std::string& target, std::string_view data) {
  struct stat old;
  if (::stat(target.c_str(), &old) == 0 && ::fchmod(fd, old.st_mode & 07777) != 0) {
    return ErrnoStatus("chmod " + target, errno);
  }
  return WriteAll(fd, data, target);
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
  const std::string target = WriteTarget(path);
  std::string temporary;
  Result<int> fd = CreateTemporaryBeside(target, &temporary);
  if (!fd.ok()) return fd.status();

  Status status = FillTemporary(*fd, target, data);
  if (::close(*fd) != 0 && status.ok()) status = ErrnoStatus("write " + target, errno);
  if (status.ok() && ::rename(temporary.c_str(), target.c_str()) != 0) {
    status = ErrnoStatus("rename " + target, errno);
  }
  if (!status.ok()) ::unlink(temporary.c_str());
  return status;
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
