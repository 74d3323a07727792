#include "sys/windows_command_line.h"

#include "sys/ascii_case.h"
#include "sys/quoted.h"

namespace ziphost {
namespace {

// The C runtime's rule: backslashes are literal unless a double quote follows them, so
// those before a quote (or before the closing quote) are doubled.
void AppendQuotedArgument(std::string& line, std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    line.append(arg);
    return;
  }
  line.push_back('"');
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') backslashes = backslashes * 2 + 1;
    line.append(backslashes, '\\');
    backslashes = 0;
    line.push_back(c);
  }
  line.append(backslashes * 2, '\\');
  line.push_back('"');
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         EqualsIgnoringAsciiCase(text.substr(text.size() - suffix.size()), suffix);
}

// A text cmd.exe takes as it is once it stands in double quotes.
Status CheckBatchText(std::string_view text) {
  for (char c : text) {
    if (c == '%' || c == '"' || c == '\r' || c == '\n' || c == '\0') {
      return Status::Invalid("refusing to pass " + Quoted(text) + " to a batch file: cmd.exe " +
                             "would not take " + Quoted(std::string_view(&c, 1)) + " as text");
    }
  }
  return Status::Ok();
}

}  // namespace

std::string ProgramCommandLine(std::string_view program, const std::vector<std::string>& args) {
  // The program's own name ends at the first blank or quote and knows no escapes: a path
  // cannot hold a double quote, so plain quotes around it are enough.
  std::string line = "\"";
  line.append(program);
  line.push_back('"');
  for (const std::string& arg : args) {
    line.push_back(' ');
    AppendQuotedArgument(line, arg);
  }
  return line;
}

bool IsBatchFile(std::string_view path) {
  return EndsWithIgnoringCase(path, ".bat") || EndsWithIgnoringCase(path, ".cmd");
}

Result<std::string> BatchCommandLine(std::string_view cmd_exe, std::string_view script,
                                     const std::vector<std::string>& args) {
  if (Status s = CheckBatchText(script); !s.ok()) return s;
  // /d: no AutoRun commands from the registry; /e:on and /v:off: command extensions on
  // (for /s) and no delayed expansion of !; /s /c: strip the outer pair of quotes only.
  std::string line = "\"";
  line.append(cmd_exe);
  line.append("\" /d /e:on /v:off /s /c \"\"");
  line.append(script);
  line.push_back('"');
  for (const std::string& arg : args) {
    if (Status s = CheckBatchText(arg); !s.ok()) return s;
    line.append(" \"");
    line.append(arg);
    line.push_back('"');
  }
  line.push_back('"');
  return line;
}

}  // namespace ziphost
