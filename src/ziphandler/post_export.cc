/*
 * Chooses a command line by scriptlang, runs it through RunAndCapture and logs the outcome. An
 * empty postscript is checked first, so a bad scriptlang goes unmentioned then.
 */
#include "ziphandler/post_export.h"

#include <vector>

#include "sys/log.h"
#include "sys/process.h"

namespace ziphost {
namespace {

constexpr char kPowershell[] = "powershell.exe";

}  // namespace

void RunPostExportScript(const PostExportScript& script, const std::string& abspath) {
  if (script.postscript.empty()) {
    LogJoined({"No postscript given"});
    return;
  }
  RunOutput run;
  if (script.scriptlang == "cmd") {
    LogJoined({"Running script ", script.postscript, abspath});
    run = RunAndCapture(script.postscript, {abspath});
  } else if (script.scriptlang == "powershell") {
    LogJoined({"Running script ", kPowershell, "-file", script.postscript, abspath});
    run = RunAndCapture(kPowershell, {"-file", script.postscript, abspath});
  } else {
    Logf("Unknown scriptlang %s ", script.scriptlang.c_str());
    return;
  }
  // The failure comes before the output, and a failed run's output is still logged when verbose.
  if (!run.status.ok()) LogError(run.status);
  if (script.verbose) LogMessage(run.output);
}

}  // namespace ziphost
