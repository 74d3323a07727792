// Fuzzes the zip reader with whatever a download may have left as the target file: the
// bytes are opened as an archive, every name is looked up, and every entry is read, whole
// and streamed. The name index must give what a walk over the entries gives; whatever a
// read gives back must be the whole entry, checked, or an error; and a stream gives at
// most the entry's size, the same bytes as the read when both succeed.
#include <libdeflate.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zip/archive.h"
#include "zip/entry_stream.h"

namespace {

// The input as a regular file, rewritten for every input; it never touches the disk.
int InputFile() {
  static const int fd = [] {
    int made = memfd_create("archive_fuzz", 0);
    if (made < 0) std::abort();
    return made;
  }();
  return fd;
}

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// The bytes a stream of `entry` gives, or nothing when it fails somewhere.
std::optional<std::string> StreamWhole(const ziphost::zip::Archive& archive,
                                       const ziphost::zip::Entry& entry) {
  auto stream = archive.Stream(entry);
  if (!stream.ok()) return std::nullopt;
  std::string bytes;
  for (;;) {
    auto piece = (*stream)->Next();
    if (!piece.ok()) return std::nullopt;
    if (piece->empty()) return bytes;
    bytes += *piece;
    Check(bytes.size() <= entry.uncompressed_size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = InputFile();
  Check(ftruncate(fd, 0) == 0);
  Check(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));

  auto archive = ziphost::zip::Archive::Open("/proc/self/fd/" + std::to_string(fd));
  if (!archive.ok()) return 0;
  const auto& entries = (*archive)->entries();
  std::map<std::string, uint32_t> last_of_name;
  for (uint32_t i = 0; i < entries.size(); ++i) last_of_name[entries[i].name] = i;
  for (const auto& [name, index] : last_of_name) Check((*archive)->Find(name) == index);

  for (const ziphost::zip::Entry& entry : entries) {
    auto content = (*archive)->Read(entry);
    const std::optional<std::string> streamed = StreamWhole(**archive, entry);
    if (streamed) {
      Check(streamed->size() == entry.uncompressed_size);
      Check(libdeflate_crc32(0, streamed->data(), streamed->size()) == entry.crc32);
    }
    if (!content.ok()) continue;
    Check(content->size() == entry.uncompressed_size);
    Check(libdeflate_crc32(0, content->data(), content->size()) == entry.crc32);
    if (streamed) Check(*streamed == *content);
  }
  return 0;
}
