#include "launcher/options.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <tuple>

namespace ziphost {
namespace {

// A tuple of references, which gives Options the equality and the failure printout it lacks
// itself. A field added to Options must be added here too, or no case notices its value. The
// references hold only as long as the Options passed in.
auto Fields(const Options& o) {
  return std::tie(o.srcurl, o.tgtzip, o.indexdir, o.browse, o.verbose, o.port, o.bind, o.postscript,
                  o.scriptlang);
}

// The listing as a user sees it, for a program started as "ziphost".
const char kListing[] =
    "Usage of ziphost:\n"
    "  -bind string\n"
    "    \tName for binding, keep localhost for extra security (default \"localhost\")\n"
    "  -browse\n"
    "    \tStart explorer with url (default true)\n"
    "  -indexdir string\n"
    "    \tDirectory in zip which contains index.html (base directory) (default "
    "\"zul-master\")\n"
    "  -port int\n"
    "    \tPort for local web server (default 17132)\n"
    "  -postscript string\n"
    "    \tRun after json export, if empty, nothing is done\n"
    "  -scriptlang string\n"
    "    \tSelect scripting language. Can be cmd or powershell on windows (default \"cmd\")\n"
    "  -srcurl string\n"
    "    \tSource url to zip (default \"" ZIPHOST_DEFAULT_SRCURL
    "\")\n"
    "  -tgtzip string\n"
    "    \tLocation where zip is download and where it will be used, alternatively can be "
    "used to point to another zip (default \"zulmaster.zip\")\n"
    "  -verbose\n"
    "    \tAdd more console output\n";

// Puts the program name in front, since ParseOptions takes args[0] as the program and not as an
// option. The name must stay "ziphost", because kListing has it in its first line.
ParsedOptions Parse(std::vector<std::string> words) {
  words.insert(words.begin(), "ziphost");
  return ParseOptions(words);
}

// Quotes each word on its own, so that an empty word or one with blanks can be told apart in a
// failure message: {"-bind", ""} shows as '-bind' ''.
std::string Show(const std::vector<std::string>& words) {
  std::string shown;
  for (const std::string& w : words) shown += " '" + w + "'";
  return shown;
}

// The accepted forms: one dash or two, a value after "=" or as the next word, and the last of
// repeated options winning. Numbers may be hexadecimal or octal: 0x42ec and 041354 are both 17132.
// A string option takes the next word even if it starts with a dash, so "-bind -verbose" binds to
// "-verbose".
TEST(OptionsTest, CommandLines) {
  const struct {
    std::vector<std::string> words;
    std::function<void(Options&)> expect;  // the change from the defaults
  } cases[] = {
      {{}, [](Options&) {}},
      {{"-verbose"}, [](Options& o) { o.verbose = true; }},
      {{"--verbose"}, [](Options& o) { o.verbose = true; }},
      {{"-browse=false"}, [](Options& o) { o.browse = false; }},
      {{"--browse=0", "-verbose=T"},
       [](Options& o) {
         o.browse = false;
         o.verbose = true;
       }},
      // A boolean never takes the next word: "false" is the first operand and ends parsing.
      {{"-browse", "false", "-port", "8080"}, [](Options&) {}},
      {{"-port", "8080"}, [](Options& o) { o.port = 8080; }},
      {{"-port=8080"}, [](Options& o) { o.port = 8080; }},
      {{"--port", "8080"}, [](Options& o) { o.port = 8080; }},
      {{"--port=-5"}, [](Options& o) { o.port = -5; }},
      {{"-port", "0x42ec"}, [](Options& o) { o.port = 17132; }},
      {{"-port", "041354"}, [](Options& o) { o.port = 17132; }},
      {{"-port", "1", "-port", "2"}, [](Options& o) { o.port = 2; }},
      {{"-bind="}, [](Options& o) { o.bind = ""; }},
      {{"-bind", "-verbose"}, [](Options& o) { o.bind = "-verbose"; }},
      {{"-postscript=a=b c"}, [](Options& o) { o.postscript = "a=b c"; }},
      {{"-tgtzip", "../app.zip", "-indexdir", "app/", "-srcurl", "http://127.0.0.1/z.zip",
        "-scriptlang", "powershell", "-postscript", "after.ps1"},
       [](Options& o) {
         o.tgtzip = "../app.zip";
         o.indexdir = "app/";
         o.srcurl = "http://127.0.0.1/z.zip";
         o.scriptlang = "powershell";
         o.postscript = "after.ps1";
       }},
      // Parsing ends at an operand, a lone dash and after "--"; the rest is ignored.
      {{"-port", "1", "serve", "-port", "2"}, [](Options& o) { o.port = 1; }},
      {{"-port", "1", "-", "-port", "2"}, [](Options& o) { o.port = 1; }},
      {{"-port", "1", "--", "-port", "2"}, [](Options& o) { o.port = 1; }},
      {{"serve", "-h"}, [](Options&) {}},
      {{"--", "-x"}, [](Options&) {}},
  };
  for (const auto& c : cases) {
    ParsedOptions parsed = Parse(c.words);
    // Starts from the defaults, and the case changes only what its words should change.
    Options expected;
    c.expect(expected);
    // The parser's output is added to the message, so an unexpected refusal shows its reason.
    EXPECT_FALSE(parsed.exit) << Show(c.words) << ": " << parsed.output;
    EXPECT_EQ(Fields(parsed.options), Fields(expected)) << Show(c.words);
  }
}

TEST(OptionsTest, TheWordsParsingStoppedBeforeAreKeptForTheNotice) {
  const struct {
    std::vector<std::string> words;
    std::vector<std::string> ignored;
  } cases[] = {
      {{"-port", "1"}, {}},
      {{"demo.zip"}, {"demo.zip"}},
      {{"-verbose", "demo.zip", "-port", "2"}, {"demo.zip", "-port", "2"}},
      {{"-browse", "false", "-port", "8080"}, {"false", "-port", "8080"}},
      {{"-", "x"}, {"-", "x"}},
      {{"--", "-x"}, {"-x"}},  // "--" itself is the user's own end of the options
      {{"-verbose", "--"}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parse(c.words).ignored, c.ignored) << Show(c.words);
  }
}

TEST(OptionsTest, IgnoredWordsNoticePointsToTgtzip) {
  const struct {
    std::vector<std::string> ignored;
    std::string notice;
  } cases[] = {
      {{"demo.zip"},
       "Ignored the words after the options: demo.zip (ziphost takes options only; to serve "
       "that archive, give -tgtzip demo.zip)"},
      {{"My App.ZIP", "-port", "2"},
       "Ignored the words after the options: \"My App.ZIP\" -port 2 (ziphost takes options "
       "only; to serve that archive, give -tgtzip \"My App.ZIP\")"},
      {{"false", "-port", "8080"},
       "Ignored the words after the options: false -port 8080 (ziphost takes options only; an "
       "archive is given as -tgtzip NAME)"},
      // Nothing the terminal would act on reaches the log unescaped.
      {{"a\x1b[2Jb", ""},
       "Ignored the words after the options: \"a\\x1b[2Jb\" \"\" (ziphost takes options only; "
       "an archive is given as -tgtzip NAME)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IgnoredWordsNotice(c.ignored), c.notice) << Show(c.ignored);
  }
  EXPECT_EQ(IgnoredWordsNotice({}), std::nullopt);
}

// The error line names the option with a single dash even if it was typed with two, while a syntax
// error repeats the word as typed. Bad values are quoted with escapes, so a newline or the byte
// 0xff can't break the line. 9223372036854775808 is one more than int64_t holds and is reported as
// out of range, not as a parse error.
TEST(OptionsTest, BadOptionsPrintTheErrorLineAndTheListingWithStatus2) {
  const struct {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--x=1"}, "flag provided but not defined: -x"},
      {{"-Port", "1"}, "flag provided but not defined: -Port"},
      {{"---port", "1"}, "bad flag syntax: ---port"},
      {{"-=1"}, "bad flag syntax: -=1"},
      {{"--=1"}, "bad flag syntax: --=1"},
      {{"-port"}, "flag needs an argument: -port"},
      {{"-browse", "--bind"}, "flag needs an argument: -bind"},
      {{"-port", "abc"}, "invalid value \"abc\" for flag -port: parse error"},
      {{"-port="}, "invalid value \"\" for flag -port: parse error"},
      {{"--port=9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -port: value out of range"},
      {{"-port", "1\n\"x\"\xff"},
       "invalid value \"1\\n\\\"x\\\"\\xff\" for flag -port: parse error"},
      {{"-browse=yes"}, "invalid boolean value \"yes\" for -browse: parse error"},
      {{"--verbose="}, "invalid boolean value \"\" for -verbose: parse error"},
      // Options before the bad one change nothing: the first bad one ends the run.
      {{"-verbose", "-port", "1", "-x", "-y"}, "flag provided but not defined: -x"},
  };
  for (const auto& c : cases) {
    ParsedOptions parsed = Parse(c.words);
    EXPECT_TRUE(parsed.exit) << Show(c.words);
    EXPECT_EQ(parsed.status, 2) << Show(c.words);
    // Compares the whole text, so exactly one error line comes before the listing, with nothing
    // between or after.
    EXPECT_EQ(parsed.output, c.message + "\n" + kListing) << Show(c.words);
  }
}

// Help has no error line but still ends with status 2. In the last case -h comes before the
// unknown -x, and parsing stops there, so -x is never reported.
TEST(OptionsTest, HelpPrintsTheListingOnlyWithStatus2) {
  for (std::vector<std::string> words : std::vector<std::vector<std::string>>{
           {"-h"}, {"-help"}, {"--h"}, {"--help"}, {"-help=1"}, {"-port", "1", "-h", "-x"}}) {
    ParsedOptions parsed = Parse(words);
    EXPECT_TRUE(parsed.exit) << Show(words);
    EXPECT_EQ(parsed.status, 2) << Show(words);
    EXPECT_EQ(parsed.output, kListing) << Show(words);
  }
}

TEST(OptionsTest, ListingNamesTheProgramAsItWasStarted) {
  ParsedOptions parsed = ParseOptions({"/opt/zul/bin/ziphost", "-h"});
  // Keeps the first line with its newline. Without a newline in the output, npos + 1 wraps to 0
  // and the empty string fails the comparison.
  EXPECT_EQ(parsed.output.substr(0, parsed.output.find('\n') + 1),
            "Usage of /opt/zul/bin/ziphost:\n");
}

// Three fields differ from the defaults, to show false spelled out, a negative port and an empty
// value that leaves only its label. The labels differ from the option names: browse appears as
// openbrowser and srcurl as masterpack. The archive directory and verbose itself are not echoed.
TEST(OptionsTest, VerboseEchoInItsOrder) {
  Options o;
  o.browse = false;
  o.port = -1;
  o.bind = "";
  EXPECT_EQ(VerboseEcho(o), (std::vector<std::string>{
                                "postscript\t: ",
                                "scriptlang\t: cmd",
                                "bindto\t: ",
                                "port\t: -1",
                                "openbrowser\t: false",
                                "masterpack\t: " ZIPHOST_DEFAULT_SRCURL,
                                "targetzip\t: zulmaster.zip",
                            }));
}

}  // namespace
}  // namespace ziphost
