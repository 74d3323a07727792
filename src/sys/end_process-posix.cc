#include <cstdlib>

#include "sys/end_process.h"

namespace ziphost {

void EndProcess(int status) { std::_Exit(status); }

}  // namespace ziphost
