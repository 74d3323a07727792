// Options: the nine command-line settings, fixed once parsed, and their parser.
#pragma once

#include <cstdint>
#include <optional>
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
  std::vector<std::string> ignored;  // the words after the options, which nothing reads
};

// `args` is the whole command line; args[0] is the program as it was started.
ParsedOptions ParseOptions(const std::vector<std::string>& args);

// The line that names the words the parsing stopped before (a plain word, a lone "-", or
// whatever follows "--"), for a user who meant the first of them as the archive; nothing
// when there are none.
std::optional<std::string> IgnoredWordsNotice(const std::vector<std::string>& ignored);

// The seven lines that -verbose writes before anything else, in order, without prefix.
std::vector<std::string> VerboseEcho(const Options& options);

}  // namespace ziphost
