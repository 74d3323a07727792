/*
 * Opens a zip archive and gives the contents of its entries, either whole in memory or as a
 * stream. Open reads the central directory once, and the Archive keeps the entries with an index
 * of their names. Both ways of reading first go through ReadableDataOffset, which refuses entries
 * that cannot be decoded and finds the data by way of the local header. Read then loads the stored
 * bytes, inflates them if they are deflated, and checks the CRC-32 before returning anything.
 */
#include "zip/archive.h"

#include <libdeflate.h>

#include <new>
#include <stdexcept>

#include "sys/per_thread.h"
#include "sys/random_access_file.h"
#include "zip/central_directory.h"
#include "zip/entry_error.h"
#include "zip/entry_stream.h"
#include "zip/little_endian.h"
#include "zip/name_index.h"

namespace ziphost::zip {
namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr size_t kLocalHeaderSize = 30;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflate = 8;
// Deflate's best case is a 258-byte match in two bits of code, 1032 bytes out per byte
// in: a declared size beyond that cannot be the truth.
constexpr uint64_t kMaxDeflateRatio = 1032;

// Whether the declared uncompressed size can come out of the compressed bytes at all;
// checked before a buffer of that size is allocated.
bool PlausibleSize(const Entry& entry) {
  if (entry.method == kStored) return entry.uncompressed_size == entry.compressed_size;
  // Dividing avoids the overflow that multiplying compressed_size by the ratio could cause. The
  // quotient rounds down, so the test is slightly lenient: for 1 compressed byte, 2063 passes and
  // 2064 does not. Inflate catches a wrong size that gets through.
  return entry.uncompressed_size / kMaxDeflateRatio <= entry.compressed_size;
}

// A buffer of `n` bytes, or an error when memory is short.
Result<std::string> Allocate(const Entry& entry, uint64_t n) {
  // The size comes from the archive and may be huge: std::string throws length_error above its
  // max_size and bad_alloc when memory runs out. Both handlers are empty so that control falls
  // through to the error below.
  try {
    return std::string(static_cast<size_t>(n), '\0');
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return Status::Io("zip entry " + entry.name + ": out of memory for " + std::to_string(n) +
                    " bytes");
}

// One decompressor per thread: libdeflate's state must not be shared, and allocating it
// for every read would cost more than small entries take to inflate.
libdeflate_decompressor* ThreadDecompressor() {
  struct Holder {
    // Null when the allocation fails; Inflate checks for that.
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Holder() { libdeflate_free_decompressor(d); }
  };
  static PerThread<Holder> holders;
  return holders.Get().d;
}

// `out` must arrive already sized to the entry's declared size, which is the limit given to
// libdeflate.
Status Inflate(const Entry& entry, const std::string& in, std::string& out) {
  libdeflate_decompressor* d = ThreadDecompressor();
  if (!d) return Status::Io("zip entry " + entry.name + ": out of memory for the decompressor");
  size_t produced = 0;
  switch (
      libdeflate_deflate_decompress(d, in.data(), in.size(), out.data(), out.size(), &produced)) {
    case LIBDEFLATE_SUCCESS:
      break;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
      return EntryError(entry, "more data than its size of %zu bytes", out.size());
    default:
      return EntryError(entry, "damaged deflate data");
  }
  // Because `produced` is passed, libdeflate reports success even when the data ends short of the
  // buffer, so the count has to be compared here. Otherwise the tail of `out` would stay zero
  // bytes.
  if (produced != out.size()) {
    return EntryError(entry, "%zu bytes instead of its size of %zu", produced, out.size());
  }
  return Status::Ok();
}

}  // namespace

Result<std::unique_ptr<Archive>> Archive::Open(const std::string& path) {
  auto file = RandomAccessFile::Open(path);
  if (!file.ok()) return file.status();
  uint32_t directory_crc32 = 0;
  auto entries = ReadCentralDirectory(**file, &directory_crc32);
  if (!entries.ok()) return entries.status();
  return std::unique_ptr<Archive>(
      new Archive(std::move(*file), std::move(*entries), directory_crc32));
}

// The index and the identity are built from the members, as the parameters have been moved from by
// then. Members are initialized in the order of their declaration, so file_ and entries_ must be
// declared before index_ and identity_.
Archive::Archive(std::unique_ptr<RandomAccessFile> file, std::vector<Entry> entries,
                 uint32_t directory_crc32)
    : file_(std::move(file)),
      entries_(std::move(entries)),
      index_(std::make_unique<NameIndex>(entries_)),
      identity_{file_->size(), directory_crc32} {}

Archive::~Archive() = default;

std::optional<uint32_t> Archive::Find(std::string_view name) const { return index_->Find(name); }

Result<uint64_t> Archive::DataOffset(const Entry& entry) const {
  const uint64_t size = file_->size();
  // Comparing by subtraction, after the first test has ruled out a negative result, keeps a huge
  // offset from wrapping around. In a file of 100 bytes, offset 70 leaves just the 30 needed and
  // 71 is refused.
  if (entry.local_header_offset > size || size - entry.local_header_offset < kLocalHeaderSize) {
    return EntryError(entry, "local header past the end of the file");
  }
  char header[kLocalHeaderSize];
  if (Status s = file_->ReadAt(entry.local_header_offset, sizeof header, header); !s.ok()) return s;
  if (Le32(header) != kLocalHeaderSignature) return EntryError(entry, "bad local header");
  // The name and extra field lengths are taken from the local header because its extra field may
  // differ in length from the central directory's. With the header at 100, a name of 8 bytes and
  // an extra field of 4, the data begins at 142.
  const uint64_t data =
      entry.local_header_offset + kLocalHeaderSize + Le16(header + 26) + Le16(header + 28);
  if (data > size || size - data < entry.compressed_size) {
    return EntryError(entry, "data runs past the end of the file");
  }
  return data;
}

Result<uint64_t> Archive::ReadableDataOffset(const Entry& entry) const {
  if (entry.method != kStored && entry.method != kDeflate) {
    return Status::Unsupported("zip entry " + entry.name + ": unsupported compression method " +
                               std::to_string(entry.method));
  }
  if (entry.encrypted) return Status::Unsupported("zip entry " + entry.name + ": encrypted");
  auto data = DataOffset(entry);
  if (!data.ok()) return data.status();
  // Comes after DataOffset, which has shown that compressed_size fits in the file. The declared
  // size is thereby bounded by the real file size before Read allocates for it.
  if (!PlausibleSize(entry)) {
    return EntryError(entry, "size of %llu bytes impossible from %llu stored bytes",
                      static_cast<unsigned long long>(entry.uncompressed_size),
                      static_cast<unsigned long long>(entry.compressed_size));
  }
  return data;
}

Result<std::unique_ptr<EntryStream>> Archive::Stream(const Entry& entry, uint64_t from) const {
  auto data = ReadableDataOffset(entry);
  if (!data.ok()) return data.status();
  return EntryStream::Open(*file_, entry, *data, from);
}

Result<std::string> Archive::Read(const Entry& entry) const {
  auto data = ReadableDataOffset(entry);
  if (!data.ok()) return data.status();
  auto in = Allocate(entry, entry.compressed_size);
  if (!in.ok()) return in.status();
  if (Status s = file_->ReadAt(*data, in->size(), in->data()); !s.ok()) return s;
  // A stored entry's bytes are already its contents. For a deflated one, both buffers are in
  // memory until the result replaces the input.
  if (entry.method == kDeflate) {
    auto out = Allocate(entry, entry.uncompressed_size);
    if (!out.ok()) return out.status();
    if (Status s = Inflate(entry, *in, *out); !s.ok()) return s;
    in = std::move(out);
  }
  // The CRC-32 in a zip covers the uncompressed bytes, so it is computed after inflating, for
  // stored entries too.
  const uint32_t crc = libdeflate_crc32(0, in->data(), in->size());
  if (crc != entry.crc32) {
    return EntryError(entry, "CRC-32 mismatch (stored %08x, computed %08x)", entry.crc32, crc);
  }
  return in;
}

}  // namespace ziphost::zip
