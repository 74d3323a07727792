#include "zip/central_directory.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "zip/little_endian.h"

namespace ziphost::zip {
namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kMaxComment = 0xffff;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint32_t kZip64Marker = 0xffffffff;
constexpr uint16_t kFlagEncrypted = 0x0001;

// Where the central directory lies, as the end records say.
struct DirectoryExtent {
  uint64_t entries = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
  uint64_t end = 0;          // where the end records begin: the directory must stop before
  bool count_wraps = false;  // `entries` is the end record's 16-bit count
};

Status NotAZip(const RandomAccessFile& file, const std::string& why) {
  return Status::Corrupt(file.path() + ": not a valid zip file: " + why);
}

// The end-of-central-directory record's offset: the last signature in the file's tail
// whose record and comment fit before the end of the file.
Result<uint64_t> FindEndRecord(const RandomAccessFile& file) {
  if (file.size() == 0) return NotAZip(file, "the file is empty");
  if (file.size() < kEndSize) return NotAZip(file, "no end of central directory record");
  const size_t tail_size =
      static_cast<size_t>(std::min<uint64_t>(file.size(), kEndSize + kMaxComment));
  const uint64_t tail_start = file.size() - tail_size;
  std::string tail(tail_size, '\0');
  if (Status s = file.ReadAt(tail_start, tail_size, tail.data()); !s.ok()) return s;
  for (size_t i = tail_size - kEndSize + 1; i-- > 0;) {
    const char* p = tail.data() + i;
    if (Le32(p) == kEndSignature && i + kEndSize + Le16(p + 20) <= tail_size) {
      return tail_start + i;
    }
  }
  return NotAZip(file, "no end of central directory record");
}

// Replaces `extent` with the zip64 end record's values when a zip64 locator sits right
// before the end record at `end_offset`.
Status ReadZip64End(const RandomAccessFile& file, uint64_t end_offset, DirectoryExtent& extent) {
  if (end_offset < kZip64LocatorSize) return Status::Ok();
  char locator[kZip64LocatorSize];
  if (Status s = file.ReadAt(end_offset - kZip64LocatorSize, sizeof locator, locator); !s.ok()) {
    return s;
  }
  if (Le32(locator) != kZip64LocatorSignature) return Status::Ok();
  const uint64_t record_offset = Le64(locator + 8);
  const uint64_t locator_offset = end_offset - kZip64LocatorSize;
  if (locator_offset < kZip64EndSize || record_offset > locator_offset - kZip64EndSize) {
    return NotAZip(file, "zip64 end of central directory record out of place");
  }
  char record[kZip64EndSize];
  if (Status s = file.ReadAt(record_offset, sizeof record, record); !s.ok()) return s;
  if (Le32(record) != kZip64EndSignature) {
    return NotAZip(file, "bad zip64 end of central directory record");
  }
  extent = {Le64(record + 32), Le64(record + 40), Le64(record + 48), record_offset};
  return Status::Ok();
}

Result<DirectoryExtent> ReadExtent(const RandomAccessFile& file) {
  auto end_offset = FindEndRecord(file);
  if (!end_offset.ok()) return end_offset.status();
  char end[kEndSize];
  if (Status s = file.ReadAt(*end_offset, sizeof end, end); !s.ok()) return s;
  DirectoryExtent extent = {Le16(end + 10), Le32(end + 12), Le32(end + 16), *end_offset, true};
  if (Status s = ReadZip64End(file, *end_offset, extent); !s.ok()) return s;
  if (extent.offset > extent.end || extent.size > extent.end - extent.offset) {
    return NotAZip(file, "the central directory runs past its end record (truncated file?)");
  }
  if (extent.entries > extent.size / kCentralHeaderSize || extent.entries > UINT32_MAX) {
    return NotAZip(file, "more entries than the central directory can hold");
  }
  return extent;
}

// Fills in the sizes and offset that a central header marks as held in its zip64 extra
// field; they appear there in this order, and only those that are marked.
Status ApplyZip64Extra(std::string_view extra, Entry& entry) {
  uint64_t* const fields[] = {&entry.uncompressed_size, &entry.compressed_size,
                              &entry.local_header_offset};
  bool needed = false;
  for (uint64_t* f : fields) needed |= *f == kZip64Marker;
  if (!needed) return Status::Ok();
  while (extra.size() >= 4) {
    const uint16_t id = Le16(extra.data());
    const size_t size = Le16(extra.data() + 2);
    if (size > extra.size() - 4) break;
    std::string_view data = extra.substr(4, size);
    extra.remove_prefix(4 + size);
    if (id != kZip64ExtraId) continue;
    for (uint64_t* f : fields) {
      if (*f != kZip64Marker) continue;
      if (data.size() < 8) return Status::Corrupt("short zip64 extra field");
      *f = Le64(data.data());
      data.remove_prefix(8);
    }
    return Status::Ok();
  }
  return Status::Corrupt("zip64 sizes marked but no zip64 extra field");
}

// Parses the central header at the front of `rest` into `entry` and drops it from `rest`.
Status ParseCentralHeader(std::string_view& rest, Entry& entry) {
  if (rest.size() < kCentralHeaderSize || Le32(rest.data()) != kCentralHeaderSignature) {
    return Status::Corrupt("bad central directory header");
  }
  const char* p = rest.data();
  const size_t name_size = Le16(p + 28);
  const size_t extra_size = Le16(p + 30);
  const size_t comment_size = Le16(p + 32);
  const size_t total = kCentralHeaderSize + name_size + extra_size + comment_size;
  if (total > rest.size())
    return Status::Corrupt("central directory header runs past the directory");
  entry.encrypted = (Le16(p + 8) & kFlagEncrypted) != 0;
  entry.method = Le16(p + 10);
  entry.crc32 = Le32(p + 16);
  entry.compressed_size = Le32(p + 20);
  entry.uncompressed_size = Le32(p + 24);
  entry.local_header_offset = Le32(p + 42);
  entry.name.assign(p + kCentralHeaderSize, name_size);
  if (Status s = ApplyZip64Extra(rest.substr(kCentralHeaderSize + name_size, extra_size), entry);
      !s.ok()) {
    return s;
  }
  rest.remove_prefix(total);
  return Status::Ok();
}

// A writer that leaves out the zip64 records for more than 65,535 entries keeps only the
// low 16 bits of the count. The headers behind the counted ones are then taken in whole
// rounds of 65,536, so anything else that follows the directory stays ignored.
void ReadUncountedRounds(std::string_view rest, std::vector<Entry>& entries) {
  constexpr size_t kRound = 0x10000;
  const size_t counted = entries.size();
  while (rest.size() >= 4 && Le32(rest.data()) == kCentralHeaderSignature) {
    Entry entry;
    if (!ParseCentralHeader(rest, entry).ok()) break;
    entries.push_back(std::move(entry));
  }
  entries.resize(counted + (entries.size() - counted) / kRound * kRound);
}

}  // namespace

Result<std::vector<Entry>> ReadCentralDirectory(const RandomAccessFile& file,
                                                uint32_t* directory_crc32) {
  auto extent = ReadExtent(file);
  if (!extent.ok()) return extent.status();
  std::string directory(static_cast<size_t>(extent->size), '\0');
  if (Status s = file.ReadAt(extent->offset, directory.size(), directory.data()); !s.ok()) {
    return s;
  }
  if (directory_crc32) *directory_crc32 = libdeflate_crc32(0, directory.data(), directory.size());
  std::vector<Entry> entries(static_cast<size_t>(extent->entries));
  std::string_view rest = directory;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (Status s = ParseCentralHeader(rest, entries[i]); !s.ok()) {
      char where[32];
      std::snprintf(where, sizeof where, " (entry %zu)", i);
      return NotAZip(file, s.message() + where);
    }
  }
  if (extent->count_wraps) ReadUncountedRounds(rest, entries);
  return entries;
}

}  // namespace ziphost::zip
