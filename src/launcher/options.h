// Options: the nine command-line settings, fixed once parsed, and their parser.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ziphost {

struct Options {
  std::string srcurl = ZIPHOST_DEFAULT_SRCURL;  // where the first run downloads the archive
  std::string tgtzip = "zulmaster.zip";         // the local archive, downloaded or given
  std::string indexdir = "zul-master";          // directory in the archive served as "/"
  bool browse = true;                           // open the browser two seconds after start
  bool verbose = false;                         // echo settings, log script output
  int64_t port = 17132;
  std::string bind = "localhost";
  std::string postscript;                       // program run on each JSON export
  std::string scriptlang = "cmd";               // "cmd" or "powershell"
};

// What parsing the command line gave: options to run with, or text to print and an
// exit status (2: a bad option, or -h/-help).
struct ParsedOptions {
  Options options;
  bool exit = false;       // true: print `output` on standard error and exit with `status`
  int status = 0;
  std::string output;      // the error line (if any) and the usage listing
};

// `args` is the whole command line; args[0] is the program as it was started.
ParsedOptions ParseOptions(const std::vector<std::string>& args);

// The seven lines that -verbose writes before anything else, in order, without prefix.
std::vector<std::string> VerboseEcho(const Options& options);

}  // namespace ziphost
