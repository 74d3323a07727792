// The framing of one reply: the status line and headers the server adds, and how the
// body is delimited. The writer holds the first bytes of the body so that a short reply
// can carry Content-Length; a longer one goes out chunked (HTTP/1.1) or ends when the
// connection closes (HTTP/1.0). Not thread-safe: one writer serves one request.
#pragma once

#include <array>
#include <atomic>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/response_writer.h"
#include "sys/status.h"

namespace ziphost::http {

// Where the reply's bytes go, in order; the pieces of one call leave as one gathered write
// where the platform allows.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual Status Send(std::initializer_list<std::string_view> pieces) = 0;
  // The same for a reply that goes on: the platform may hold the last bytes back to join
  // them to the next Send, so that the client gets fewer and fuller packets.
  virtual Status SendMore(std::initializer_list<std::string_view> pieces) { return Send(pieces); }
  // SendMore({pages.bytes()}): the platform may hand the pages to the socket without
  // copying them.
  virtual Status SendPages(const SharedPages& pages) { return SendMore({pages->bytes()}); }
  // Send or SendMore (as `more` says) of `before` and then `shared.bytes`, in one gathered
  // write where the platform allows: what waits of `shared` may wait as a reference.
  virtual Status SendShared(std::initializer_list<std::string_view> before,
                            const SharedBytes& shared, bool more) {
    if (Status sent = SendMore(before); !sent.ok()) return sent;
    return more ? SendMore({shared.bytes}) : Send({shared.bytes});
  }
  // The reply stops unfinished: the connection's end should tell the client so (a
  // reset), not pass for the end of a body.
  virtual void Cut() {}
};

// What the framing needs to know of the request.
struct RequestFraming {
  int version = 11;        // 10 or 11
  bool head = false;       // HEAD: the head alone goes out
  bool keep_alive = true;  // what the request asked for (its version and Connection)
  // When set and true as the head goes out, the connection ends after the reply: the
  // server is shutting down.
  const std::atomic<bool>* closing = nullptr;
};

// How many body bytes the writer holds before the head goes out.
inline constexpr size_t kHeldBodyLimit = 2048;

class FramedResponseWriter final : public ResponseWriter {
 public:
  FramedResponseWriter(OutputSink& sink, RequestFraming request);

  void SetStatus(int code) override;
  void SetContentType(std::string_view type) override;
  void AddHeader(std::string name, std::string value) override;
  void Write(std::string_view bytes) override;
  void WritePages(const SharedPages& pages) override;
  void WriteShared(const SharedBytes& shared) override;
  void WriteFrom(std::unique_ptr<BodySource> source) override;
  void TakeBody(std::unique_ptr<BodyConsumer> consumer) override;
  void Cut() override;

  // What the handler left for the server to drive: the rest of the body, or the consumer
  // of the request's body. Null when it left none.
  std::unique_ptr<BodySource> TakeSource() { return std::move(source_); }
  std::unique_ptr<BodyConsumer> TakeConsumer() { return std::move(consumer_); }
  // Whether the head has gone out: a HEAD reply then needs nothing more of its body.
  bool head_sent() const { return head_sent_; }

  // Ends the connection after this reply, whatever the request asked for.
  void CloseAfterReply() { close_ = true; }

  // Sends what is still held, or the end of a chunked body. Call once, after the handler.
  void Finish();

  // The client can no longer be written to, or the reply was cut; later writes were
  // dropped, and the connection ends.
  bool failed() const override { return failed_; }
  // The connection may carry another request once the reply is finished.
  bool keep_alive() const { return !close_ && !failed_; }

 private:
  enum class Framing { kLength, kChunked, kUntilClose, kNone };

  bool BodyAllowed() const;  // 1xx, 204 and 304 replies carry no body
  // The status line and headers, in a per-thread buffer that the next call reuses.
  std::string_view Head(Framing framing, std::string_view body_start);
  std::string_view held() const { return {held_.data(), held_size_}; }
  // What keeps body bytes that the sink may send without a copy; at most one is set, and
  // it holds exactly those bytes.
  struct Kept {
    const SharedPages* pages = nullptr;
    const SharedBytes* shared = nullptr;
  };

  // Write, WritePages and WriteShared.
  void Append(std::string_view bytes, Kept kept);
  // `more`: the reply goes on after these pieces (a chunked body's end is still to come).
  void Send(std::initializer_list<std::string_view> pieces, bool more = false);
  // Body bytes after their framing: gathered with it, or from what keeps them.
  void SendBody(std::initializer_list<std::string_view> before, std::string_view bytes, Kept kept);

  OutputSink& sink_;
  const RequestFraming request_;
  int status_ = 200;
  std::string content_type_;  // empty: sniffed from the body
  std::vector<std::pair<std::string, std::string>> extra_headers_;
  // The body while the head has not gone out; inline, so a reply allocates nothing.
  std::array<char, kHeldBodyLimit> held_;
  size_t held_size_ = 0;
  bool head_sent_ = false;
  Framing framing_ = Framing::kLength;
  bool close_;
  bool failed_ = false;
  std::unique_ptr<BodySource> source_;
  std::unique_ptr<BodyConsumer> consumer_;
};

// "Sun, 06 Nov 1994 08:49:37 GMT": the date format of HTTP.
std::string HttpDate(std::time_t time);
// HttpDate of now, made at most once a second per thread; valid until the thread's next call.
std::string_view CurrentHttpDate();

// "OK" for 200, "Not Found" for 404: Beast's table of reasons; "" for a code it does not know.
std::string_view ReasonPhrase(int code);

}  // namespace ziphost::http
