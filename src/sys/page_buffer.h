// PageBuffer: a read-only copy of some bytes in memory pages of its own, large ones where
// the kernel has them, out of which the kernel copies a large body into a socket at every
// reply. They are only ever unmapped, never reused, so bytes on their way to a client stay
// what they were. Where the platform gains nothing from pages, Copy fails and callers keep
// the bytes elsewhere. Immutable once made: safe to share between threads.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

#include "sys/status.h"

namespace ziphost {

class PageBuffer;
// Pages that a reply may still be sending after the code that wrote it has returned.
using SharedPages = std::shared_ptr<const PageBuffer>;

class PageBuffer {
 public:
  static Result<PageBuffer> Copy(std::string_view bytes);

  PageBuffer(PageBuffer&& other) noexcept { Swap(other); }
  PageBuffer& operator=(PageBuffer&& other) noexcept {
    Swap(other);
    return *this;
  }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  ~PageBuffer();

  std::string_view bytes() const { return {data_, size_}; }

  // `length` bytes of `pages` from `offset` (a byte range of a file), still sent from the
  // same pages, which the slice keeps alive.
  // REQUIRES: offset + length <= pages->bytes().size().
  friend SharedPages SliceOfPages(SharedPages pages, size_t offset, size_t length);

 private:
  PageBuffer(char* data, size_t size, size_t mapped) : data_(data), size_(size), mapped_(mapped) {}
  void Swap(PageBuffer& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(mapped_, other.mapped_);
  }

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;  // whole pages from data_; 0 for a slice, which maps nothing
};

SharedPages SliceOfPages(SharedPages pages, size_t offset, size_t length);

}  // namespace ziphost
