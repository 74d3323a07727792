// The value words of the command line: booleans, integers, the quoted form in which
// the messages and the usage listing show a text, and a word as a user types it back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sys/status.h"

namespace ziphost {

// "1 t T TRUE true True" or "0 f F FALSE false False"; anything else is "parse error".
Result<bool> ParseBoolWord(std::string_view word);

// A signed 64-bit number: an optional sign, then decimal, hexadecimal after "0x" or
// octal after a leading "0". Errors: "parse error", "value out of range".
Result<int64_t> ParseInteger(std::string_view word);

// `text` in double quotes; a backslash, a quote, control and non-printable characters
// and bytes that are not UTF-8 are written as backslash escapes.
std::string QuoteText(std::string_view text);

// `word` as the log shows it for the user to type back: as it stands, in double quotes
// when it is empty or holds a blank or a character a shell would take for itself, and as
// QuoteText gives it when it holds a double quote or a character that cannot be seen.
std::string CommandLineWord(std::string_view word);

}  // namespace ziphost
