/*
 * Passes the UTF-8 bytes on unchanged, to a terminal as to a file.
 */
#include <unistd.h>

#include "sys/text_output.h"
#include "sys/write_all.h"

namespace ziphost {

bool WriteText(int fd, std::string_view text) { return WriteAll(fd, text) == 0; }

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

}  // namespace ziphost
