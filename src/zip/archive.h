// Archive: a zip file opened for reading. Open reads the central directory once; after
// that the archive never changes, and any number of threads may read entries at once
// (each read names its own file offset; no lock, no shared position).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/status.h"

namespace ziphost {
class RandomAccessFile;
}

namespace ziphost::zip {

class EntryStream;
class NameIndex;

// One central-directory record, as far as serving needs it.
struct Entry {
  std::string name;     // the stored bytes; "/" between directories, a trailing "/" for a directory
  uint16_t method = 0;  // 0 stored, 8 deflate; others cannot be read
  bool encrypted = false;  // encrypted entries cannot be read
  uint32_t crc32 = 0;      // of the uncompressed bytes
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint64_t local_header_offset = 0;  // where the entry's local header starts
};

// What tells one archive from another, also from a later file at the same path: the
// file's size and the CRC-32 of its central directory, which holds every entry's name,
// CRC-32, sizes, offset and modification time. The same file gives the same identity in
// every run.
struct ArchiveIdentity {
  uint64_t file_size = 0;
  uint32_t directory_crc32 = 0;
};

class Archive {
 public:
  // Opens the zip file at `path` and reads its central directory (zip64 too). Errors
  // name the path.
  static Result<std::unique_ptr<Archive>> Open(const std::string& path);
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // In central-directory order.
  const std::vector<Entry>& entries() const { return entries_; }

  const ArchiveIdentity& identity() const { return identity_; }

  // The index into entries() of the entry named exactly `name`; of several, the last in
  // the archive (the newer copy). O(1).
  std::optional<uint32_t> Find(std::string_view name) const;

  // The whole uncompressed content of `entry`, checked against its size and CRC-32.
  // Damaged or unsupported entries give an error, never partial bytes.
  Result<std::string> Read(const Entry& entry) const;

  // The content of `entry` piece by piece, in bounded memory, from its byte `from` on.
  // An entry that cannot be read at all (an unsupported method, a damaged header) is an
  // error here already.
  // REQUIRES: `entry` is one of entries(); from <= entry.uncompressed_size; the stream
  // does not outlive the archive.
  Result<std::unique_ptr<EntryStream>> Stream(const Entry& entry, uint64_t from = 0) const;

 private:
  Archive(std::unique_ptr<RandomAccessFile> file, std::vector<Entry> entries,
          uint32_t directory_crc32);

  // Where the entry's data begins, after its local header; checks that the data lies
  // inside the file.
  Result<uint64_t> DataOffset(const Entry& entry) const;
  // DataOffset of an entry that can be read: its method, its encryption and its declared
  // size checked first.
  Result<uint64_t> ReadableDataOffset(const Entry& entry) const;

  std::unique_ptr<RandomAccessFile> file_;
  std::vector<Entry> entries_;
  std::unique_ptr<NameIndex> index_;  // keys point into entries_' names
  ArchiveIdentity identity_;
};

}  // namespace ziphost::zip
