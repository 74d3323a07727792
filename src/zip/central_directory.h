// Reading a zip file's central directory: the end records (zip64 too) and every entry's
// central header, in the directory's order.
#pragma once

#include <cstdint>
#include <vector>

#include "sys/random_access_file.h"
#include "sys/status.h"
#include "zip/archive.h"

namespace ziphost::zip {

// The entries of the zip file `file`. Every count and size read from the file is checked
// against the file's size before it is used, so a damaged or hostile file gives a
// kCorrupt error naming the path, never a huge allocation. `directory_crc32`, unless null,
// takes the CRC-32 of the directory's bytes.
Result<std::vector<Entry>> ReadCentralDirectory(const RandomAccessFile& file,
                                                uint32_t* directory_crc32 = nullptr);

}  // namespace ziphost::zip
