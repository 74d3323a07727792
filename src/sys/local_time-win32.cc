// The clock of a Windows user is the system's time zone setting. The C runtime's local
// time follows TZ instead when it is set, and takes a zone name it does not know (such
// as Pacific/Kiritimati) for UTC, so the local time comes from the system here.
#include <windows.h>

#include "sys/local_time.h"

namespace ziphost {

std::tm LocalNow() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  std::tm local{};
  local.tm_year = now.wYear - 1900;
  local.tm_mon = now.wMonth - 1;
  local.tm_mday = now.wDay;
  local.tm_hour = now.wHour;
  local.tm_min = now.wMinute;
  local.tm_sec = now.wSecond;
  return local;
}

}  // namespace ziphost
