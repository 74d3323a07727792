// The reply a handler writes, and the handler itself. The server frames whatever the
// handler writes (framed_response_writer.h), so a handler never touches a socket.
#pragma once

#include <functional>
#include <string_view>

#include "http/request.h"
#include "sys/page_buffer.h"

namespace ziphost::http {

// The reply under way. The status and headers take effect until the head has gone out,
// which happens when the body outgrows what the writer holds, or when the handler returns.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  // 200 unless set.
  virtual void SetStatus(int code) = 0;
  // When unset, Content-Type is sniffed from the body's first bytes.
  virtual void SetContentType(std::string_view type) = 0;
  // Appends to the body. Failures (a client gone) are the server's to notice.
  virtual void Write(std::string_view bytes) = 0;
  // Write(pages.bytes()): the server may hand the pages to the socket rather than copy
  // them. `pages` must outlive the call.
  virtual void WritePages(const SharedPages& pages) { Write(pages->bytes()); }
  // The body written so far proved wrong after some of it went out (an entry checked
  // only at its end): the reply ends here, without its proper end, and the connection
  // with it, so the client sees a cut reply, never a whole wrong one. Later writes are
  // dropped.
  virtual void Cut() {}
  // The client can no longer be written to (or the reply was cut): a handler sending a
  // long body may stop.
  virtual bool failed() const { return false; }
};

using Handler = std::function<void(ResponseWriter&, const Request&)>;

// Whether the handler answers `request` from memory alone, waiting on no disk, program or
// slow client: it then runs on the connection's event loop, else on the blocking pool.
// It sees the request before its body is readable, and may err only towards false.
using AnswersAtOnce = std::function<bool(const Request&)>;

}  // namespace ziphost::http
