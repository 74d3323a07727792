// PartialFile on Windows: FlushFileBuffers, then MoveFileExW with MOVEFILE_WRITE_THROUGH,
// which returns only once the rename is on the disk. Until then the temporary file is
// marked for deletion, so that Windows removes it when its handle closes, with the
// process however it ends; the mark goes just before the rename.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "sys/exit_cleanup.h"
#include "sys/partial_file.h"
#include "sys/windows_text.h"
#include "sys/write_all.h"

namespace ziphost {
namespace {

// "" or the part of `path` up to and including its last separator.
std::string DirectoryPrefix(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Sets or clears the mark that deletes the file open on `h` once its last handle closes.
bool SetDeletion(HANDLE h, bool deleted) {
  FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(deleted)};
  return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
}

}  // namespace

PartialFile::PartialFile(std::string target)
    : directory_(DirectoryPrefix(target)), target_(std::move(target)) {}

Status PartialFile::Create() {
  // Opening an empty name fails; its temporary file in the working directory would not.
  if (named_ && target_.empty()) return WindowsError("open " + target_, ERROR_PATH_NOT_FOUND);
  static std::atomic<unsigned> counter{0};
  ExitCleanupLock cleanup;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[48];
    std::snprintf(name, sizeof name, ".ziphost-%lu-%u.tmp", GetCurrentProcessId(),
                  counter.fetch_add(1));
    temp_ = directory_ + name;
    // Readers may open it once exposed, as they may open the target afterwards.
    HANDLE h = CreateFileW(Widen(temp_).c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      handle_ = h;
      MarkForDeletion();
      cleanup.Add(Widen(temp_));
      exists_ = true;
      return Status::Ok();
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return LastWindowsError("open " + target_);
  }
  return WindowsError("open " + target_, ERROR_FILE_EXISTS);
}

// The mark takes a handle with delete access, a handle of its own: once it is closed, the
// writing handle lets readers in as any file being written does. Without the mark (a file
// system that has none) the exit clean-up still covers every end but a kill.
void PartialFile::MarkForDeletion() {
  HANDLE h = CreateFileW(Widen(temp_).c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  if (SetDeletion(h, true)) {
    deletion_ = h;
  } else {
    CloseHandle(h);
  }
}

Status PartialFile::Expose() {
  if (!deletion_) return Status::Ok();
  if (!SetDeletion(deletion_, false)) return LastWindowsError("write " + target_);
  CloseHandle(std::exchange(deletion_, nullptr));
  return Status::Ok();
}

Status PartialFile::SetMode(unsigned) { return Status::Ok(); }

Status PartialFile::Append(std::string_view data) {
  const DWORD err = WriteAll(handle_, data);
  return err == 0 ? Status::Ok() : WindowsError("write " + target_, err);
}

Status PartialFile::Commit() {
  if (!FlushFileBuffers(handle_)) return LastWindowsError("write " + target_);
  if (Status exposed = Expose(); !exposed.ok()) return exposed;
  if (!CloseHandle(std::exchange(handle_, nullptr))) return LastWindowsError("write " + target_);
  ExitCleanupLock cleanup;
  if (!MoveFileExW(Widen(temp_).c_str(), Widen(target_).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return LastWindowsError("rename " + target_);
  }
  cleanup.Drop(Widen(temp_));
  exists_ = false;
  return Status::Ok();
}

void PartialFile::Discard() {
  if (deletion_) CloseHandle(std::exchange(deletion_, nullptr));
  if (handle_) CloseHandle(std::exchange(handle_, nullptr));
  if (!exists_) return;
  ExitCleanupLock cleanup;
  DeleteFileW(Widen(temp_).c_str());
  cleanup.Drop(Widen(temp_));
  exists_ = false;
}

}  // namespace ziphost
