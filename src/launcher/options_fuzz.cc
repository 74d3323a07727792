// Fuzzes the command-line parser: the input is the argument list, the words separated by
// NUL bytes, as a shell would hand them over. Every outcome must be a set of options or
// a message with the exit status 2.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = {"ziphost"};
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const size_t end = rest.find('\0');
    args.emplace_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }

  const ziphost::ParsedOptions parsed = ziphost::ParseOptions(args);
  if (parsed.exit) {
    if (parsed.status != 2 || parsed.output.empty()) __builtin_trap();
    return 0;
  }
  if (ziphost::VerboseEcho(parsed.options).size() != 7) __builtin_trap();
  return 0;
}
