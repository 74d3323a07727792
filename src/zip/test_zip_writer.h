// Zip files for tests, written in memory: entries stored or deflated (by libdeflate),
// zip64 records on request, and the faults a test needs to show (a wrong CRC-32 or size,
// arbitrary bytes in place of an entry's data, any method number).
#pragma once

#include <libdeflate.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ziphost::zip::testing {

struct FixtureEntry {
  std::string name;
  std::string data;                // the uncompressed content
  uint16_t method = 0;             // 8 deflates `data`; any other number stores it as it is
  std::optional<std::string> raw;  // written as the entry's data instead of encoding `data`
  std::optional<uint32_t> crc32;   // declared instead of the CRC-32 of `data`
  std::optional<uint64_t> size;    // declared uncompressed size instead of data.size()
};

struct FixtureOptions {
  bool zip64 = false;  // every size and offset in zip64 fields, behind the 32-bit markers
  std::string comment;
};

// Appends little-endian fields, each a value and its width in bytes.
inline FixtureEntry Stored(std::string name, std::string data) {
  FixtureEntry e;
  e.name = std::move(name);
  e.data = std::move(data);
  return e;
}

inline FixtureEntry Deflated(std::string name, std::string data) {
  FixtureEntry e = Stored(std::move(name), std::move(data));
  e.method = 8;
  return e;
}

inline void Put(std::string& out, std::initializer_list<std::pair<uint64_t, int>> fields) {
  for (auto [value, bytes] : fields) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xff));
  }
}

inline std::string Deflate(const std::string& data) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  std::string out(libdeflate_deflate_compress_bound(c, data.size()), '\0');
  out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

inline std::string ZipBytes(const std::vector<FixtureEntry>& entries,
                            const FixtureOptions& options = {}) {
  const bool z64 = options.zip64;
  const uint64_t marker = 0xffffffff;
  const uint64_t count = entries.size();
  std::string out, directory;
  for (const FixtureEntry& e : entries) {
    const std::string payload = e.raw ? *e.raw : e.method == 8 ? Deflate(e.data) : e.data;
    const uint32_t crc = e.crc32.value_or(libdeflate_crc32(0, e.data.data(), e.data.size()));
    const uint64_t size = e.size.value_or(e.data.size());
    const uint64_t packed = payload.size();
    const uint64_t offset = out.size();
    const uint64_t version = z64 ? 45 : 20;

    std::string local_extra;
    if (z64) Put(local_extra, {{0x0001, 2}, {16, 2}, {size, 8}, {packed, 8}});
    Put(out, {{0x04034b50, 4},
              {version, 2},
              {0, 2},
              {e.method, 2},
              {0, 2},
              {0x21, 2},
              {crc, 4},
              {z64 ? marker : packed, 4},
              {z64 ? marker : size, 4},
              {e.name.size(), 2},
              {local_extra.size(), 2}});
    out += e.name + local_extra + payload;

    // In zip64 mode an unrelated extra field comes first, as real writers often put one.
    std::string extra;
    if (z64) {
      Put(extra, {{0x5455, 2}, {5, 2}, {1, 1}, {0, 4}});
      Put(extra, {{0x0001, 2}, {24, 2}, {size, 8}, {packed, 8}, {offset, 8}});
    }
    Put(directory, {{0x02014b50, 4},
                    {version, 2},
                    {version, 2},
                    {0, 2},
                    {e.method, 2},
                    {0, 2},
                    {0x21, 2},
                    {crc, 4},
                    {z64 ? marker : packed, 4},
                    {z64 ? marker : size, 4},
                    {e.name.size(), 2},
                    {extra.size(), 2},
                    {0, 2},
                    {0, 2},
                    {0, 2},
                    {0, 4},
                    {z64 ? marker : offset, 4}});
    directory += e.name + extra;
  }
  const uint64_t directory_offset = out.size();
  out += directory;
  if (z64) {
    const uint64_t record = out.size();
    Put(out, {{0x06064b50, 4},
              {44, 8},
              {45, 2},
              {45, 2},
              {0, 4},
              {0, 4},
              {count, 8},
              {count, 8},
              {directory.size(), 8},
              {directory_offset, 8}});
    Put(out, {{0x07064b50, 4}, {0, 4}, {record, 8}, {1, 4}});
  }
  Put(out, {{0x06054b50, 4},
            {0, 2},
            {0, 2},
            {z64 ? 0xffff : count, 2},
            {z64 ? 0xffff : count, 2},
            {z64 ? marker : directory.size(), 4},
            {z64 ? marker : directory_offset, 4},
            {options.comment.size(), 2}});
  out += options.comment;
  return out;
}

}  // namespace ziphost::zip::testing
