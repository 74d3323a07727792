#include "http/reply_sink.h"

namespace ziphost::http {

// The socket here belongs to a completion port, which takes writes only as operations
// that complete later: every byte goes out in Flush.
size_t ReplySink::SendNow(std::span<const std::string_view>, bool) { return 0; }

}  // namespace ziphost::http
