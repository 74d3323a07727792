// File operations on POSIX.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "sys/files.h"
#include "sys/write_all.h"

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

// What a write to a name resolves to: the file it replaces (or makes), or a pipe or
// device that takes the bytes in place.
struct Destination {
  std::string path;
  bool in_place = false;
  int mode = -1;  // the permission bits of the file replaced; -1: a new file
};

Result<Destination> Resolve(const std::string& name) {
  if (name.find('\0') != std::string::npos) {
    return Status::Invalid("open " + name + ": name holds a NUL byte");
  }
  Result<std::string> target = WriteTarget(name);
  if (!target.ok()) return target.status();
  Destination to{std::move(*target)};
  struct stat old;
  if (::stat(to.path.c_str(), &old) != 0) return to;
  if (!S_ISREG(old.st_mode)) {
    to.in_place = true;
    return to;
  }
  // The rename would replace a file its owner made read-only; opening it would be refused.
  if (::faccessat(AT_FDCWD, to.path.c_str(), W_OK, AT_EACCESS) != 0) {
    return ErrnoStatus("open " + to.path, errno);
  }
  to.mode = static_cast<int>(old.st_mode & 07777);
  return to;
}

// A pipe or device has no content to keep and is not replaced, so its bytes wait in the
// temporary directory rather than beside it (/dev is no place for them).
std::string SpoolDirectory() {
  std::error_code ignored;
  std::string dir = std::filesystem::temp_directory_path(ignored).string();
  if (dir.empty()) dir = "/tmp";
  return dir.back() == '/' ? dir : dir + "/";
}

// Copies the file `from` into `to` through a small buffer.
Status Copy(int from, int to, const std::string& target) {
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrnoStatus("write " + target, errno);
    if (n == 0) return Status::Ok();
    if (const int err = WriteAll(to, {buffer.data(), static_cast<size_t>(n)}); err != 0) {
      return ErrnoStatus("write " + target, err);
    }
  }
}

// The bytes of the file `content` go to the pipe or device `target` as they would through
// opening the name. Without O_NONBLOCK the open of a pipe with no reader would hold the
// request forever; the writes then wait for the reader as usual.
Status WriteInPlace(const std::string& target, const std::string& content) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ErrnoStatus("open " + target, errno);
  Status status = Status::Ok();
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    status = ErrnoStatus("open " + target, errno);
  }
  const int from = ::open(content.c_str(), O_RDONLY | O_CLOEXEC);
  if (status.ok() && from < 0) status = ErrnoStatus("write " + target, errno);
  if (status.ok()) status = Copy(from, fd, target);
  if (from >= 0) ::close(from);
  if (::close(fd) != 0 && status.ok()) status = ErrnoStatus("write " + target, errno);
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

Result<FileWrite> FileWrite::Open(const std::string& path) {
  Result<Destination> to = Resolve(path);
  if (!to.ok()) return to.status();
  PartialFile file =
      to->in_place ? PartialFile::InDirectory(SpoolDirectory(), to->path) : PartialFile(to->path);
  if (Status created = file.Create(); !created.ok()) return created;
  FileWrite write(std::move(file));
  if (to->in_place) {
    write.in_place_ = to->path;
  } else if (to->mode >= 0) {
    // Set before the content, so that no reader sees it under other bits than the file's.
    if (Status s = write.file_.SetMode(static_cast<unsigned>(to->mode)); !s.ok()) return s;
  }
  return write;
}

Result<FileWrite> FileWrite::Unnamed(const std::string& expected) {
  PartialFile file = PartialFile::InDirectory("", expected);
  if (Status created = file.Create(); !created.ok()) return created;
  return FileWrite(std::move(file));
}

Status FileWrite::Commit() {
  if (!in_place_.empty()) return WriteInPlace(in_place_, file_.temporary());
  return file_.Commit();
}

Status FileWrite::CommitAs(const std::string& path) {
  Result<Destination> to = Resolve(path);
  if (!to.ok()) return to.status();
  if (to->in_place) return WriteInPlace(to->path, file_.temporary());
  if (to->mode >= 0) {
    if (Status s = file_.SetMode(static_cast<unsigned>(to->mode)); !s.ok()) return s;
  }
  return file_.CommitAs(to->path);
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
    if (!cwd) return ErrnoStatus("getwd for " + name, errno);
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
