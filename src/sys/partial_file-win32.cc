// PartialFile on Windows: a new file beside the target, FlushFileBuffers and MoveFileExW.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "sys/exit_cleanup.h"
#include "sys/partial_file.h"
#include "sys/windows_text.h"

namespace ziphost {
namespace {

// A name holds at most this many UTF-16 code units.
constexpr size_t kMaxName = 255;

// "." + the target's base name + `suffix`, beside the target. The base name is shortened
// (never inside a surrogate pair) so that the whole name fits whenever the target's does.
std::string TemporaryName(const std::string& target, const std::string& suffix) {
  const size_t slash = target.find_last_of("/\\");
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  std::wstring name = Widen(std::string_view(target).substr(base));
  const size_t room = kMaxName - 1 - suffix.size();
  if (name.size() > room) {
    name.resize(room);
    if (IS_HIGH_SURROGATE(name.back())) name.pop_back();
  }
  return target.substr(0, base) + "." + Narrow(name) + suffix;
}

}  // namespace

Status PartialFile::Create() {
  // Opening an empty name fails; its temporary file in the working directory would not.
  if (target_.empty()) return WindowsError("open " + target_, ERROR_PATH_NOT_FOUND);
  static std::atomic<unsigned> counter{0};
  ExitCleanupLock cleanup;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%lu-%u.tmp", GetCurrentProcessId(),
                  counter.fetch_add(1));
    temp_ = TemporaryName(target_, suffix);
    // Readers may open it while it fills, as they may open the target afterwards.
    HANDLE h = CreateFileW(Widen(temp_).c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      handle_ = h;
      cleanup.Add(Widen(temp_));
      exists_ = true;
      return Status::Ok();
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return LastWindowsError("open " + target_);
  }
  return WindowsError("open " + target_, ERROR_FILE_EXISTS);
}

Status PartialFile::Append(std::string_view data) {
  while (!data.empty()) {
    const DWORD want = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD wrote = 0;
    if (!WriteFile(handle_, data.data(), want, &wrote, nullptr)) {
      return LastWindowsError("write " + target_);
    }
    data.remove_prefix(wrote);
  }
  return Status::Ok();
}

Status PartialFile::Commit() {
  if (!FlushFileBuffers(handle_)) return LastWindowsError("write " + target_);
  HANDLE h = handle_;
  handle_ = nullptr;
  if (!CloseHandle(h)) return LastWindowsError("write " + target_);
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
  if (handle_) CloseHandle(handle_);
  handle_ = nullptr;
  if (!exists_) return;
  ExitCleanupLock cleanup;
  DeleteFileW(Widen(temp_).c_str());
  cleanup.Drop(Widen(temp_));
}

}  // namespace ziphost
