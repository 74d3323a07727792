/*
 * Converts the system clock's current second to local time with the reentrant localtime_r.
 */
#include "sys/local_time.h"

namespace ziphost {

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

}  // namespace ziphost
