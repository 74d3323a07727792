// Reading a file descriptor (the console's standard input) as the bytes that came.
#pragma once

#include <cstddef>

namespace ziphost {

// Reads up to `size` bytes of `fd` into `into` as they are: no line end is translated
// and no byte stands for the end of input. Gives the count read, 0 at the end of input,
// -1 on an error.
long ReadBytes(int fd, char* into, size_t size);

}  // namespace ziphost
