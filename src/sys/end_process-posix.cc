#include <cstdlib>

#include "sys/end_process.h"

namespace ziphost {

void EndProcess(int status) { std::_Exit(status); }

// _Exit ends every thread wherever it stands, one that is ending included.
void NoteThreadEnding() {}

}  // namespace ziphost
