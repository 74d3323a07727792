// File operations on Windows. Paths are UTF-8 in ziphost and UTF-16 at the system calls.
#include <windows.h>

#include "sys/files.h"
#include "sys/windows_text.h"

namespace ziphost {

namespace {

Status CheckName(const std::string& path) {
  if (path.find('\0') == std::string::npos) return Status::Ok();
  return Status::Invalid("open " + path + ": name holds a NUL byte");
}

}  // namespace

Result<FileWrite> FileWrite::Open(const std::string& path) {
  if (Status named = CheckName(path); !named.ok()) return named;
  PartialFile file(path);
  if (Status created = file.Create(); !created.ok()) return created;
  return FileWrite(std::move(file));
}

Result<FileWrite> FileWrite::Unnamed(const std::string& expected) {
  PartialFile file = PartialFile::InDirectory("", expected);
  if (Status created = file.Create(); !created.ok()) return created;
  return FileWrite(std::move(file));
}

Status FileWrite::Commit() { return file_.Commit(); }

Status FileWrite::CommitAs(const std::string& path) {
  if (Status named = CheckName(path); !named.ok()) return named;
  return file_.CommitAs(path);
}

Status LookUp(const std::string& path) {
  if (GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES) return Status::Ok();
  const DWORD code = GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
    return WindowsError("stat " + path, code);
  }
  return Status::Ok();
}

// GetFullPathNameW joins the working directory and resolves "." and ".." without
// looking at the disk, as the POSIX side does by hand.
Result<std::string> AbsolutePath(const std::string& name) {
  const std::wstring wide = Widen(name.empty() ? "." : name);
  std::wstring out(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(out.size()), out.data(),
                                     nullptr);
    if (n == 0) return LastWindowsError("getwd for " + name);
    if (n < out.size()) {
      out.resize(n);
      return Narrow(out);
    }
    out.resize(n);
  }
}

}  // namespace ziphost
