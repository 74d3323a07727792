#include "launcher/console.h"

#include <unistd.h>

#include "launcher/browser.h"
#include "launcher/line_reader.h"
#include "launcher/lower_case.h"
#include "sys/log.h"

namespace ziphost {

void RunConsole(StopChannel& stop, const std::string& listen_to) {
  LineReader input(STDIN_FILENO);
  // The console ends with its input; serving goes on and the page can still stop it.
  while (std::optional<std::string> line = input.Next()) {
    // A command with blanks around it is not the command: nothing is trimmed.
    if (EqualsWhenLowerCased(*line, "open")) {
      OpenBrowser(0, listen_to);
    } else if (EqualsWhenLowerCased(*line, "quit")) {
      stop.Send();
    } else {
      LogJoined({"Supported commands : quit, open"});
    }
  }
}

}  // namespace ziphost
