// RandomAccessFile on Windows: ReadFile with the offset in an OVERLAPPED, which reads at
// that offset whatever any other thread does with the handle.
#include <windows.h>

#include "sys/random_access_file.h"
#include "sys/windows_text.h"

namespace ziphost {

Result<std::unique_ptr<RandomAccessFile>> RandomAccessFile::Open(const std::string& path) {
  const std::wstring wide = Widen(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return Status::Invalid("open " + path + ": is a directory");
  }
  // Others may go on writing, renaming or deleting the file while it is served.
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastWindowsError("open " + path);
  std::unique_ptr<RandomAccessFile> file(new RandomAccessFile());
  file->handle_ = handle;
  file->path_ = path;
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    return Status::Invalid("open " + path + ": not a regular file");
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle, &size)) return LastWindowsError("stat " + path);
  file->size_ = static_cast<uint64_t>(size.QuadPart);
  return file;
}

RandomAccessFile::~RandomAccessFile() {
  if (handle_) CloseHandle(handle_);
}

Status RandomAccessFile::ReadAt(uint64_t offset, size_t n, char* out) const {
  while (n > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    DWORD got = 0;
    if (!ReadFile(handle_, out, want, &got, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) got = 0;
      else return LastWindowsError("read " + path_);
    }
    if (got == 0) return Status::Corrupt("read " + path_ + ": unexpected end of file");
    out += got;
    offset += got;
    n -= got;
  }
  return Status::Ok();
}

}  // namespace ziphost
