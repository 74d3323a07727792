// Starting other programs: the post-export script (run, wait, capture its output) and
// the browser (start and forget). No shell stands between ziphost and the program.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sys/status.h"

namespace ziphost {

// What a finished run gave: standard output and standard error as one stream, in the
// order written (on Windows read from the console's code page into UTF-8), and an error
// when the program could not start or ended with an exit code other than 0 ("exit
// status 2").
struct RunOutput {
  std::string output;
  Status status;
};

// Runs `program` (a bare name is looked up on PATH; a name with a directory part is a
// path) with `args`, each reaching it as one argument. Standard input is the null
// device. Waits for the exit and the end of the output pipe.
RunOutput RunAndCapture(const std::string& program, const std::vector<std::string>& args);

// How a program started by SpawnDetached ended: Ok, or why not ("exit status 3").
using ExitReport = std::function<void(const Status& ended)>;

// Starts `program` with `args` and does not wait for it; no zombie is left behind.
// `ended`, when given, is called on a thread of its own once the program has ended; when
// the system has no thread to spare it is not called.
Status SpawnDetached(const std::string& program, const std::vector<std::string>& args,
                     ExitReport ended = nullptr);

}  // namespace ziphost
