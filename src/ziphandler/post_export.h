// The post-export script: the user's program, run on each JSON export just written.
#pragma once

#include <string>

namespace ziphost {

// How the user asked for the program to run (-postscript, -scriptlang, -verbose).
struct PostExportScript {
  std::string postscript{};  // the program; empty: nothing runs
  std::string scriptlang{};  // "cmd": the program itself; "powershell": powershell.exe -file
  bool verbose = false;      // the program's output goes to the log
};

// Runs `script` on `abspath` and waits for the program's end, logging the start, a
// failure and (verbose) the output. Nothing is reported back: the export stands whatever
// the program does. Thread-safe.
void RunPostExportScript(const PostExportScript& script, const std::string& abspath);

}  // namespace ziphost
