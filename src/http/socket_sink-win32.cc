#include "http/socket_sink.h"

namespace ziphost::http {

// There are no page buffers here (PageBuffer::Copy fails); the bytes go as any others.
Status SocketSink::SendPages(const SharedPages& pages) { return SendMore({pages->bytes()}); }

}  // namespace ziphost::http
