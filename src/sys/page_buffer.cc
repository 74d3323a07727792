#include "sys/page_buffer.h"

namespace ziphost {

SharedPages SliceOfPages(SharedPages pages, size_t offset, size_t length) {
  struct Slice {
    SharedPages whole;  // the pages the view lies in
    PageBuffer view;
  };
  char* data = const_cast<char*>(pages->bytes().data()) + offset;
  auto slice = std::make_shared<Slice>(Slice{std::move(pages), PageBuffer(data, length, 0)});
  return SharedPages(slice, &slice->view);
}

}  // namespace ziphost
