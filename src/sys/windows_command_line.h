// Windows hands a program one command line, not a list of arguments. These build that
// line so that each argument arrives as it was given. Plain text work, so it is built and
// tested on every platform; only the Windows process runner uses it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sys/status.h"

namespace ziphost {

// The command line for a program that splits it with the C runtime's rules (the same as
// CommandLineToArgvW): the program's path, then each argument, quoted where needed.
std::string ProgramCommandLine(std::string_view program, const std::vector<std::string>& args);

// True when Windows would run `path` through cmd.exe: a name ending in .bat or .cmd.
bool IsBatchFile(std::string_view path);

// The command line that has `cmd_exe` run the batch file `script` with `args`. cmd.exe
// reads its line as commands: every argument is quoted, so & | < > ^ and blanks stay
// text, and the command extensions' /s form keeps the quotes intact. What quoting cannot
// protect (% would expand a variable, a double quote would end the quoting, a line end
// would end the command) makes this an error, and nothing must be run. Delayed expansion
// is switched off, so ! is text.
Result<std::string> BatchCommandLine(std::string_view cmd_exe, std::string_view script,
                                     const std::vector<std::string>& args);

}  // namespace ziphost
