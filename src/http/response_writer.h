// The reply a handler writes, and the handler itself. The server frames whatever the
// handler writes (framed_response_writer.h), so a handler never touches a socket: what it
// writes is a value the connection's event loop sends, and a body too large to hold is a
// source the loop pulls from as the client takes it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "http/request.h"
#include "sys/page_buffer.h"
#include "sys/shared_bytes.h"
#include "sys/status.h"

namespace ziphost::http {

class ResponseWriter;

// A body made piece by piece (an entry inflated as it goes out). The server asks for the
// next piece only once the client has taken the last one, on a thread that may wait.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // The next piece, valid until the next call; empty at the end. An error ends the reply
  // without its proper end (see ResponseWriter::Cut): a source says why itself.
  virtual Result<std::string_view> Next() = 0;
};

// Takes a request's body as the server reads it, on a thread that may wait, and answers
// once it has all of it. The server reads the body while the consumer waits for nothing.
class BodyConsumer {
 public:
  virtual ~BodyConsumer() = default;
  // The next piece of the body; an error stops the reading (the rest is skipped).
  virtual Status Take(std::string_view piece) = 0;
  // Called once at the end, with why the reading stopped when it did not end with the
  // body: the reply is written here.
  virtual void Finish(ResponseWriter& rw, const Status& read) = 0;
};

// The reply under way. The status and headers take effect until the head has gone out,
// which happens when the body outgrows what the writer holds, or when the handler returns.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  // 200 unless set.
  virtual void SetStatus(int code) = 0;
  // When unset, Content-Type is sniffed from the body's first bytes.
  virtual void SetContentType(std::string_view type) = 0;
  // A header beside those the server adds ("ETag", "Location").
  virtual void AddHeader(std::string name, std::string value) = 0;
  // Appends to the body. Failures (a client gone) are the server's to notice.
  virtual void Write(std::string_view bytes) = 0;
  // Write(pages.bytes()): the server may hand the pages to the socket rather than copy
  // them, after the handler returned.
  virtual void WritePages(const SharedPages& pages) { Write(pages->bytes()); }
  // Write(shared.bytes): what the client does not take at once may wait as a reference to
  // `shared`, not as a copy.
  virtual void WriteShared(const SharedBytes& shared) { Write(shared.bytes); }
  // The rest of the body comes from `source`: the last thing the handler writes.
  virtual void WriteFrom(std::unique_ptr<BodySource> source);
  // The request's body goes to `consumer`, which writes the reply: the last thing the
  // handler does with the writer. A request without a body finishes at once.
  virtual void TakeBody(std::unique_ptr<BodyConsumer> consumer) {
    consumer->Finish(*this, Status::Ok());
  }
  // The body written so far proved wrong after some of it went out (an entry checked
  // only at its end): the reply ends here, without its proper end, and the connection
  // with it, so the client sees a cut reply, never a whole wrong one. Later writes are
  // dropped.
  virtual void Cut() {}
  // The client can no longer be written to (or the reply was cut): a handler sending a
  // long body may stop.
  virtual bool failed() const { return false; }
};

// What the handler did with a request.
enum class Handled {
  kAnswered,
  // Asked with Request::may_wait false, the answer would wait (on the disk, a program, a
  // body): nothing was written, and the server asks again where waiting is allowed.
  kWouldWait,
};

using Handler = std::function<Handled(ResponseWriter&, const Request&)>;

// Pulls all of `source` into `rw` at once, for writers that send nothing themselves.
inline void ResponseWriter::WriteFrom(std::unique_ptr<BodySource> source) {
  for (;;) {
    Result<std::string_view> piece = source->Next();
    if (!piece.ok()) return Cut();
    if (piece->empty()) return;
    Write(*piece);
  }
}

}  // namespace ziphost::http
