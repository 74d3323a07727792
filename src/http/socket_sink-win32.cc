#include "http/socket_sink.h"

namespace ziphost::http {

// There are no sealed files here (SealedFile::Create fails); the bytes go as any others.
Status SocketSink::SendFile(const SealedFile&, std::string_view bytes) { return SendMore({bytes}); }

}  // namespace ziphost::http
