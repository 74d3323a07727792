// EntryStream: the uncompressed bytes of one archive entry, piece by piece, through
// buffers of a fixed size whatever the entry's size, so that serving an entry of
// gigabytes costs a request no more memory than serving one of megabytes. Each piece is
// counted and summed into a running CRC-32; when the last bytes come out, they are
// checked against the entry's size and CRC-32 first. A stream may begin inside the entry
// (a byte range of it): a stored entry is read from there, a deflated one inflated from
// its start with the bytes before that dropped as they are made. One stream is read by
// one thread; any number of streams may read the same archive at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "sys/status.h"
#include "zip/archive.h"

namespace ziphost {
class RandomAccessFile;
}

namespace ziphost::zip {

class EntryStream {
 public:
  // The most bytes one piece holds.
  static constexpr size_t kPieceBytes = size_t{256} << 10;
  // Compressed bytes read from the file at a time.
  static constexpr size_t kInputBytes = size_t{64} << 10;

  // REQUIRES: `file` and `entry` outlive the stream; the entry's data begin at
  // `data_offset` and lie inside the file; its method is stored or deflate;
  // from <= entry.uncompressed_size.
  static Result<std::unique_ptr<EntryStream>> Open(const RandomAccessFile& file, const Entry& entry,
                                                   uint64_t data_offset, uint64_t from = 0);
  ~EntryStream();
  EntryStream(const EntryStream&) = delete;
  EntryStream& operator=(const EntryStream&) = delete;

  // The next bytes of the entry, at most kPieceBytes, in the stream's one buffer: valid
  // until the next call. Empty once all of them have been given. An error for damaged
  // data, and instead of the last piece for a size or CRC-32 other than the entry's:
  // bytes given before that may have been wrong. A stored entry read from inside has no
  // CRC-32 to check (its first bytes are never read); its size still is.
  Result<std::string_view> Next();

 private:
  struct Inflater;

  EntryStream(const RandomAccessFile& file, const Entry& entry, uint64_t data_offset,
              uint64_t from);
  // The next piece, the bytes to be dropped included.
  Result<std::string_view> NextPiece();
  // Fills the piece buffer with the next bytes; gives their count, 0 at the end.
  Result<size_t> ReadStored();
  Result<size_t> Inflate();
  // Whether the next compressed bytes went into the input buffer (none are left).
  Result<bool> RefillInput();
  Status CheckEnd() const;

  const RandomAccessFile& file_;
  const Entry& entry_;
  uint64_t next_offset_;     // where the next unread stored or compressed bytes are
  uint64_t unread_;          // stored or compressed bytes not read yet
  uint64_t produced_ = 0;    // uncompressed bytes given so far
  uint32_t crc32_ = 0;       // of the bytes given so far
  uint64_t to_drop_;         // inflated bytes before where the stream begins, not given
  const bool checks_crc32_;  // false for a stored entry read from inside
  bool ended_ = false;       // the last bytes have been given and checked
  std::unique_ptr<char[]> piece_;
  std::unique_ptr<Inflater> inflater_;  // null for a stored entry
};

}  // namespace ziphost::zip
