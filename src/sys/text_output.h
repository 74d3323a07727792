// Writing text to a file descriptor (standard error, a test's file) so that a person
// reading it sees UTF-8 right, whatever the descriptor is: a terminal, a pipe or a file.
#pragma once

#include <string_view>

namespace ziphost {

constexpr int kStandardError = 2;  // on every platform

// Writes all of `text`, retrying short writes. False when the rest could not be written.
bool WriteText(int fd, std::string_view text);

// Whether `fd` is a terminal (a console on Windows): somebody may be watching it.
bool IsTerminal(int fd);

}  // namespace ziphost
