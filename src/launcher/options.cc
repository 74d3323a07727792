#include "launcher/options.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <variant>

#include "launcher/flag_values.h"
#include "sys/ascii_case.h"

namespace ziphost {
namespace {

// Where an option's value goes; the alternative is also the option's kind.
using Field = std::variant<std::string Options::*, bool Options::*, int64_t Options::*>;

// The field is a pointer to member, not an address, so one entry serves both to read a default
// from a fresh Options and to write into the parser's own.
struct OptionDef {
  std::string_view name;
  std::string_view help;
  Field field;
};

// In the order of definition; the usage listing sorts them by name.
const OptionDef kOptionDefs[] = {
    {"srcurl", "Source url to zip", &Options::srcurl},
    {"tgtzip",
     "Location where zip is download and where it will be used, alternatively can be used "
     "to point to another zip",
     &Options::tgtzip},
    {"indexdir", "Directory in zip which contains index.html (base directory)", &Options::indexdir},
    {"browse", "Start explorer with url", &Options::browse},
    {"verbose", "Add more console output", &Options::verbose},
    {"port", "Port for local web server", &Options::port},
    {"bind", "Name for binding, keep localhost for extra security", &Options::bind},
    {"postscript", "Run after json export, if empty, nothing is done", &Options::postscript},
    {"scriptlang", "Select scripting language. Can be cmd or powershell on windows",
     &Options::scriptlang},
};

const OptionDef* FindOption(std::string_view name) {
  for (const OptionDef& def : kOptionDefs) {
    if (def.name == name) return &def;
  }
  return nullptr;
}

bool IsBoolean(const OptionDef& def) { return std::holds_alternative<bool Options::*>(def.field); }

// "  -name string\n    \thelp (default ...)\n"; a false, empty or zero default is not shown.
std::string UsageEntry(const OptionDef& def) {
  // A fresh object, so the listing shows the built-in defaults even when earlier words on the
  // command line have set other values.
  const Options defaults;
  std::string entry = "  -" + std::string(def.name);
  std::string shown_default;
  // The last branch calls std::get unconditionally: with string and integer ruled out only bool
  // remains. A further kind in Field needs its own branch before it, or std::get throws.
  if (auto text = std::get_if<std::string Options::*>(&def.field)) {
    entry += " string";
    if (!(defaults.*(*text)).empty()) shown_default = QuoteText(defaults.*(*text));
  } else if (auto number = std::get_if<int64_t Options::*>(&def.field)) {
    entry += " int";
    if (defaults.*(*number) != 0) shown_default = std::to_string(defaults.*(*number));
  } else if (defaults.*std::get<bool Options::*>(def.field)) {
    shown_default = "true";
  }
  entry += "\n    \t" + std::string(def.help);
  if (!shown_default.empty()) entry += " (default " + shown_default + ")";
  return entry + "\n";
}

std::string UsageListing(const std::string& program) {
  // Pointers are sorted, so the table keeps its order; "bind" comes out first and "verbose" last.
  std::vector<const OptionDef*> sorted;
  for (const OptionDef& def : kOptionDefs) sorted.push_back(&def);
  std::sort(sorted.begin(), sorted.end(),
            [](const OptionDef* a, const OptionDef* b) { return a->name < b->name; });
  std::string listing = "Usage of " + program + ":\n";
  for (const OptionDef* def : sorted) listing += UsageEntry(*def);
  return listing;
}

// The command line, consumed option by option.
class OptionParser {
 public:
  // Only kNext asks for another call. kBad comes with error() filled in.
  enum class Step { kNext, kEnd, kHelp, kBad };

  explicit OptionParser(const std::vector<std::string>& args) : args_(args) {}

  Step ParseNext();
  const Options& options() const { return options_; }
  // Once parsing has ended: the words it did not reach.
  std::vector<std::string> rest() const { return {args_.begin() + next_, args_.end()}; }
  const std::string& error() const { return error_; }

 private:
  Step Fail(std::string message) {
    error_ = std::move(message);
    return Step::kBad;
  }
  Step SetBoolean(const OptionDef& def, std::optional<std::string_view> value);
  Step SetValue(const OptionDef& def, std::string_view value);

  // A reference, so the vector must outlive the parser.
  const std::vector<std::string>& args_;
  size_t next_ = 1;  // args_[0] is the program
  Options options_;
  std::string error_;
};

OptionParser::Step OptionParser::ParseNext() {
  if (next_ >= args_.size()) return Step::kEnd;
  const std::string& word = args_[next_];
  if (word.size() < 2 || word[0] != '-') return Step::kEnd;  // an operand, or a lone "-"
  ++next_;
  if (word == "--") return Step::kEnd;
  std::string_view name(word);
  // "-port" and "--port" both leave "port". A third hyphen stays at the front of the name and is
  // refused below.
  name.remove_prefix(word[1] == '-' ? 2 : 1);
  if (name.empty() || name[0] == '-' || name[0] == '=') return Fail("bad flag syntax: " + word);

  // Absent and empty differ: "-bind=" gives an empty value, while "-bind" gives none and takes the
  // next word. The split is at the first '=', so "-postscript=a=b" stores "a=b".
  std::optional<std::string_view> value;
  if (size_t equals = name.find('='); equals != std::string_view::npos) {
    value = name.substr(equals + 1);
    name = name.substr(0, equals);
  }
  const OptionDef* def = FindOption(name);
  if (def == nullptr) {
    // Looked at only after the table, so a defined option with one of these names would win.
    if (name == "h" || name == "help") return Step::kHelp;
    return Fail("flag provided but not defined: -" + std::string(name));
  }
  if (IsBoolean(*def)) return SetBoolean(*def, value);
  if (!value) {
    if (next_ >= args_.size()) return Fail("flag needs an argument: -" + std::string(name));
    // The next word is taken whatever it looks like: "-bind -port" sets bind to "-port".
    value = args_[next_++];
  }
  return SetValue(*def, *value);
}

// A boolean never takes the next word: alone it means true.
OptionParser::Step OptionParser::SetBoolean(const OptionDef& def,
                                            std::optional<std::string_view> value) {
  bool Options::*field = std::get<bool Options::*>(def.field);
  // In "-browse false" the option becomes true, and "false" is then an operand that ends the
  // parsing; switching it off takes "-browse=false".
  if (!value) {
    options_.*field = true;
    return Step::kNext;
  }
  Result<bool> parsed = ParseBoolWord(*value);
  if (!parsed.ok()) {
    return Fail("invalid boolean value " + QuoteText(*value) + " for -" + std::string(def.name) +
                ": " + parsed.status().message());
  }
  options_.*field = *parsed;
  return Step::kNext;
}

OptionParser::Step OptionParser::SetValue(const OptionDef& def, std::string_view value) {
  if (auto text = std::get_if<std::string Options::*>(&def.field)) {
    options_.*(*text) = std::string(value);
    return Step::kNext;
  }
  // "-port=0x42ec" stores 17132; "-port=" fails with "parse error" and leaves the field as it was.
  Result<int64_t> parsed = ParseInteger(value);
  if (!parsed.ok()) {
    return Fail("invalid value " + QuoteText(value) + " for flag -" + std::string(def.name) + ": " +
                parsed.status().message());
  }
  options_.*std::get<int64_t Options::*>(def.field) = *parsed;
  return Step::kNext;
}

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
  // Without an args[0] there is no name to show; the listing names the program itself.
  const std::string program = args.empty() ? "ziphost" : args[0];
  OptionParser parser(args);
  OptionParser::Step step = parser.ParseNext();
  while (step == OptionParser::Step::kNext) step = parser.ParseNext();
  ParsedOptions parsed;
  switch (step) {
    case OptionParser::Step::kHelp:
      parsed.output = UsageListing(program);
      break;
    case OptionParser::Step::kBad:
      parsed.output = parser.error() + "\n" + UsageListing(program);
      break;
    default:
      parsed.options = parser.options();
      parsed.ignored = parser.rest();
      return parsed;
  }
  parsed.exit = true;
  parsed.status = 2;
  return parsed;
}

std::optional<std::string> IgnoredWordsNotice(const std::vector<std::string>& ignored) {
  if (ignored.empty()) return std::nullopt;
  std::string words;
  for (const std::string& word : ignored) {
    if (!words.empty()) words += ' ';
    words += CommandLineWord(word);
  }
  const std::string_view first = ignored.front();
  const bool names_a_zip =
      first.size() > 4 && EqualsIgnoringAsciiCase(first.substr(first.size() - 4), ".zip");
  return "Ignored the words after the options: " + words + " (ziphost takes options only; " +
         (names_a_zip ? "to serve that archive, give -tgtzip " + CommandLineWord(first)
                      : std::string("an archive is given as -tgtzip NAME")) +
         ")";
}

// The labels are not all option names: "bindto" shows bind, "openbrowser" browse, "masterpack"
// srcurl and "targetzip" tgtzip.
std::vector<std::string> VerboseEcho(const Options& options) {
  return {
      "postscript\t: " + options.postscript,
      "scriptlang\t: " + options.scriptlang,
      "bindto\t: " + options.bind,
      "port\t: " + std::to_string(options.port),
      std::string("openbrowser\t: ") + (options.browse ? "true" : "false"),
      "masterpack\t: " + options.srcurl,
      "targetzip\t: " + options.tgtzip,
  };
}

}  // namespace ziphost
