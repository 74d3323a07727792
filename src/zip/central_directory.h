// Reading a zip file's central directory: the end records (zip64 too) and every entry's
// central header, in the directory's order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "sys/random_access_file.h"
#include "sys/status.h"
#include "zip/archive.h"

namespace ziphost::zip {

// The entries of the zip file `file`. Every count and size read from the file is checked
// against the file's size before it is used, so a damaged or hostile file gives a
// kCorrupt error naming the path, never a huge allocation.
Result<std::vector<Entry>> ReadCentralDirectory(const RandomAccessFile& file);

// How many of a zip file's last bytes its end records can take up: the end record with
// the longest comment, and the zip64 locator and end record before it.
inline constexpr size_t kEndRecordsMaxSize = 22 + 0xffff + 20 + 56;

// Whether a file of `size` bytes, of which `tail` holds the last ones (at least
// kEndRecordsMaxSize of them, or the whole file), ends as a zip file must: with an end
// record whose central directory lies inside the file. Tells a body whose transfer
// cannot say where it ends whether all of it came.
bool EndsWholeArchive(std::string_view tail, uint64_t size);

}  // namespace ziphost::zip
