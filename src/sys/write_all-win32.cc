#include <windows.h>

#include "sys/write_all.h"

namespace ziphost {

unsigned long WriteAll(void* handle, std::string_view data) {
  while (!data.empty()) {
    // One WriteFile takes a 32-bit count; a gigabyte at a time stays well inside it.
    const DWORD want = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD wrote = 0;
    if (!WriteFile(handle, data.data(), want, &wrote, nullptr)) return GetLastError();
    if (wrote == 0) return ERROR_WRITE_FAULT;  // no progress: trying again would spin
    data.remove_prefix(wrote);
  }
  return 0;
}

}  // namespace ziphost
