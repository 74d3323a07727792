#include "sys/page_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace ziphost {
namespace {

// Bytes that differ from page to page.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
  return bytes;
}

TEST(PageBuffer, HoldsACopyOfTheBytes) {
  // Small, one page, and past a large page, whose mapping is aligned and trimmed.
  for (size_t size : {size_t{0}, size_t{1}, size_t{4096}, (size_t{2} << 20) + 12345}) {
    std::string bytes = Pattern(size);
    auto pages = PageBuffer::Copy(bytes);
    if (!pages.ok()) GTEST_SKIP() << pages.status().message();
    bytes.assign(size, 'x');  // the copy is its own
    const std::string expected = Pattern(size);
    EXPECT_TRUE(pages->bytes() == expected) << size;
    PageBuffer moved = std::move(pages).value();
    EXPECT_TRUE(moved.bytes() == expected) << size;
  }
}

// A socket may be sending the pages: a stray write must fault, not change a reply.
// A slice keeps the pages it lies in: the bytes stay after every other owner let go.
TEST(PageBuffer, SliceKeepsItsPages) {
  const std::string bytes = Pattern(3 * 4096 + 100);
  auto copied = PageBuffer::Copy(bytes);
  if (!copied.ok()) GTEST_SKIP() << copied.status().message();
  SharedPages whole = std::make_shared<const PageBuffer>(std::move(copied).value());
  SharedPages slice = SliceOfPages(whole, 4000, 5000);
  whole.reset();
  EXPECT_TRUE(slice->bytes() == bytes.substr(4000, 5000));
}

TEST(PageBufferDeathTest, IsReadOnly) {
  auto pages = PageBuffer::Copy("abc");
  if (!pages.ok()) GTEST_SKIP() << pages.status().message();
  char* data = const_cast<char*>(pages->bytes().data());
  EXPECT_DEATH(data[0] = 'x', "");
}

}  // namespace
}  // namespace ziphost
