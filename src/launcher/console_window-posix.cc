#include "launcher/console_window.h"

namespace ziphost {

// A terminal's window belongs to the shell or the program that opened it.
ConsoleAttachment CurrentConsole() { return {}; }

}  // namespace ziphost
