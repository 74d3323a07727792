// The user's local time, for the log's time stamps and the exports' default names.
#pragma once

#include <ctime>

namespace ziphost {

// The present moment as the user's clock shows it. Only the fields from the year to the
// second are set. Thread-safe.
std::tm LocalNow();

}  // namespace ziphost
