// SharedBytes: a view of bytes and what keeps them alive, for a reply that may still be
// sending them after the code that wrote them has returned (an entry the cache keeps), so
// that a client slow to take them holds a reference, never a copy. Immutable once made:
// safe to share between threads.
#pragma once

#include <memory>
#include <string_view>

namespace ziphost {

struct SharedBytes {
  std::shared_ptr<const void> owner;  // null for bytes that live as long as the program
  std::string_view bytes;
};

}  // namespace ziphost
