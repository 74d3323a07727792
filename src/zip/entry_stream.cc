/*
 * Gives a zip entry's content in pieces, holding one piece and, for deflate, one buffer of
 * compressed input. Next asks NextPiece, which fills piece_ through ReadStored or Inflate, counts
 * and checksums the bytes, and runs CheckEnd once the data end. The returned views point into
 * piece_, so the following call to Next overwrites them. Size and CRC-32 are settled only at the
 * end: earlier pieces have already gone out when a mismatch is found.
 */
#include "zip/entry_stream.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <new>

#include "sys/random_access_file.h"
#include "zip/entry_error.h"

namespace ziphost::zip {
namespace {

constexpr uint16_t kStored = 0;

// The %llu format needs exactly this type, and uint64_t is a different one on some platforms.
unsigned long long Ull(uint64_t n) { return static_cast<unsigned long long>(n); }

}  // namespace

// zlib's state for one raw deflate stream and the compressed bytes it reads from. Kept
// behind a pointer: zlib's state points back at its z_stream, which must not move.
struct EntryStream::Inflater {
  // Zeroed because inflateInit2 reads the allocator and input fields; it must also stay declared
  // before `ready`, whose initializer uses it.
  z_stream z{};
  std::unique_ptr<char[]> input{new char[kInputBytes]};
  // Negative window bits select raw deflate, as zip stores it, without zlib's header and trailer.
  const bool ready = inflateInit2(&z, -MAX_WBITS) == Z_OK;  // false when memory is short

  ~Inflater() {
    if (ready) inflateEnd(&z);
  }
};

Result<std::unique_ptr<EntryStream>> EntryStream::Open(const RandomAccessFile& file,
                                                       const Entry& entry, uint64_t data_offset,
                                                       uint64_t from) {
  try {
    std::unique_ptr<EntryStream> stream(new EntryStream(file, entry, data_offset, from));
    // A stored entry has no inflater, so there is nothing to be ready.
    if (!stream->inflater_ || stream->inflater_->ready) return stream;
  } catch (const std::bad_alloc&) {
  }
  return Status::Io("zip entry " + entry.name + ": out of memory for its stream");
}

// A stored entry's bytes are its data: one read from inside skips straight there.
EntryStream::EntryStream(const RandomAccessFile& file, const Entry& entry, uint64_t data_offset,
                         uint64_t from)
    : file_(file),
      entry_(entry),
      next_offset_(data_offset + (entry.method == kStored ? from : 0)),
      unread_(entry.compressed_size - (entry.method == kStored ? from : 0)),
      produced_(entry.method == kStored ? from : 0),
      to_drop_(entry.method == kStored ? 0 : from),
      checks_crc32_(entry.method != kStored || from == 0),
      piece_(new char[kPieceBytes]),
      inflater_(entry.method == kStored ? nullptr : std::make_unique<Inflater>()) {}

// Defined here, where Inflater is a complete type that its owning pointer can delete.
EntryStream::~EntryStream() = default;

Result<std::string_view> EntryStream::Next() {
  while (!ended_) {
    Result<std::string_view> piece = NextPiece();
    if (!piece.ok() || to_drop_ == 0) return piece;
    // Skips the start of a deflated entry, which must be inflated to be passed. With 100 bytes to
    // drop and pieces of 60, the first goes whole, and the second loses 40 and gives its last 20.
    const size_t dropped = static_cast<size_t>(std::min<uint64_t>(to_drop_, piece->size()));
    to_drop_ -= dropped;
    if (dropped < piece->size()) return piece->substr(dropped);
  }
  return std::string_view();
}

Result<std::string_view> EntryStream::NextPiece() {
  Result<size_t> filled = inflater_ ? Inflate() : ReadStored();
  if (!filled.ok()) return filled.status();
  produced_ += *filled;
  // Checked on each piece, so data that outgrow the declared size stop here instead of running on.
  if (produced_ > entry_.uncompressed_size) {
    return EntryError(entry_, "more data than its size of %llu bytes",
                      Ull(entry_.uncompressed_size));
  }
  // Covers bytes that Next will drop too, so a deflated entry is verified in full even when read
  // from the middle.
  if (checks_crc32_) crc32_ = libdeflate_crc32(crc32_, piece_.get(), *filled);
  if (ended_) {
    // On failure the error replaces the last piece.
    if (Status s = CheckEnd(); !s.ok()) return s;
  }
  return std::string_view(piece_.get(), *filled);
}

Result<size_t> EntryStream::ReadStored() {
  const size_t n = static_cast<size_t>(std::min<uint64_t>(unread_, kPieceBytes));
  if (Status s = file_.ReadAt(next_offset_, n, piece_.get()); !s.ok()) return s;
  next_offset_ += n;
  unread_ -= n;
  // Set along with the last bytes, so they are checked before they go out. An empty entry ends at
  // its first read of 0 bytes.
  ended_ = unread_ == 0;
  return n;
}

Result<bool> EntryStream::RefillInput() {
  z_stream& z = inflater_->z;
  // zlib still points into the input buffer, which may be overwritten only once it is used up.
  if (z.avail_in > 0) return true;
  if (unread_ == 0) return false;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(unread_, kInputBytes));
  if (Status s = file_.ReadAt(next_offset_, n, inflater_->input.get()); !s.ok()) return s;
  next_offset_ += n;
  unread_ -= n;
  z.next_in = reinterpret_cast<Bytef*>(inflater_->input.get());
  z.avail_in = static_cast<uInt>(n);
  return true;
}

// Inflates until the piece is full or the deflate data end; bytes after their end are
// not the entry's and are left unread.
Result<size_t> EntryStream::Inflate() {
  z_stream& z = inflater_->z;
  z.next_out = reinterpret_cast<Bytef*>(piece_.get());
  z.avail_out = static_cast<uInt>(kPieceBytes);
  while (z.avail_out > 0) {
    Result<bool> more = RefillInput();
    if (!more.ok()) return more.status();
    if (!*more) return EntryError(entry_, "deflate data end early");
    const int code = inflate(&z, Z_NO_FLUSH);
    if (code == Z_STREAM_END) {
      ended_ = true;
      break;
    }
    // zlib allocates its window lazily, so memory can run out even after a successful init; the
    // entry is not to blame.
    if (code == Z_MEM_ERROR) return Status::Io("zip entry " + entry_.name + ": out of memory");
    if (code != Z_OK) return EntryError(entry_, "damaged deflate data");
  }
  return kPieceBytes - z.avail_out;
}

Status EntryStream::CheckEnd() const {
  // The size goes first, since missing bytes would nearly always spoil the CRC-32 too and hide the
  // plainer cause.
  if (produced_ != entry_.uncompressed_size) {
    return EntryError(entry_, "%llu bytes instead of its size of %llu", Ull(produced_),
                      Ull(entry_.uncompressed_size));
  }
  if (checks_crc32_ && crc32_ != entry_.crc32) {
    return EntryError(entry_, "CRC-32 mismatch (stored %08x, computed %08x)", entry_.crc32, crc32_);
  }
  return Status::Ok();
}

}  // namespace ziphost::zip
