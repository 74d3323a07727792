// A text in double quotes with the escapes a reader needs to see it exactly, for the
// messages that name a program ("exec: \"name\": ...").
#pragma once

#include <string>
#include <string_view>

namespace ziphost {

// Backslash, double quote and control characters are escaped with a backslash.
std::string Quoted(std::string_view text);

// The ASCII byte `c` as a quoted text shows it: itself, or its backslash escape.
// REQUIRES: c < 0x80.
void AppendQuotedAscii(std::string& out, char c);

}  // namespace ziphost
