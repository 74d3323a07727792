#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "sys/page_buffer.h"

namespace ziphost {
namespace {

// The size of the large pages the kernel can back anonymous memory with (x86-64, and
// arm64 with 4 KiB pages). The kernel's copy of a body of megabytes into a socket then
// looks up one page per 2 MiB instead of one per 4 KiB.
constexpr size_t kLargePage = size_t{2} << 20;

size_t RoundUp(size_t size, size_t unit) { return (size + unit - 1) / unit * unit; }

Status MapError(size_t size) {
  return Status::Io("memory for " + std::to_string(size) + " bytes: " + std::strerror(errno));
}

}  // namespace

Result<PageBuffer> PageBuffer::Copy(std::string_view bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t size = RoundUp(bytes.empty() ? 1 : bytes.size(), page);
  // Large pages only back whole aligned stretches: map a large page more than needed and
  // keep the stretch that starts at a boundary.
  const size_t align = size >= kLargePage ? kLargePage : page;
  const size_t spare = align - page;
  void* mapped =
      mmap(nullptr, size + spare, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return MapError(bytes.size());
  char* start = static_cast<char*>(mapped);
  char* data = reinterpret_cast<char*>(RoundUp(reinterpret_cast<uintptr_t>(start), align));
  if (data > start) munmap(start, static_cast<size_t>(data - start));
  if (data + size < start + size + spare) {
    munmap(data + size, static_cast<size_t>(start + size + spare - (data + size)));
  }
  PageBuffer buffer(data, bytes.size(), size);
  if (align == kLargePage) madvise(data, size, MADV_HUGEPAGE);  // a hint; there may be none
  std::memcpy(data, bytes.data(), bytes.size());
  // Read-only from here on: nothing in the program can change bytes a socket still holds.
  if (mprotect(data, size, PROT_READ) != 0) return MapError(bytes.size());
  return buffer;
}

PageBuffer::~PageBuffer() {
  if (mapped_ > 0) munmap(data_, mapped_);
}

}  // namespace ziphost
