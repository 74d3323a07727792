/*
 * Turns a handler's writes into the bytes of one HTTP reply. Append gathers body bytes in held_
 * until they would pass the limit; then it picks a framing, builds the head and sends it, and
 * later bytes go straight to the sink. Finish sends what is still held, or a chunked body's end.
 * The first failed send or a Cut sets failed_, after which no more bytes go to the sink. The head
 * is built once, so the status and type must be set before it leaves.
 */
#include "http/framed_response_writer.h"

#include <algorithm>
#include <boost/beast/http/status.hpp>
#include <charconv>
#include <cstdio>
#include <ostream>  // Beast's status.hpp uses it without including it

#include "http/sniff.h"
#include "sys/per_thread.h"

namespace ziphost::http {
namespace {

constexpr std::string_view kCrlf = "\r\n";

// A number as text, without allocating: "200", or "1a2b\r\n" for a chunk's size line.
class Number {
 public:
  // At most 20 characters are needed: the largest 64-bit size has 20 decimal digits or 16 hex
  // ones. The array's other four bytes leave room for the suffix, such as a size line's CRLF.
  Number(size_t value, int base, std::string_view suffix) {
    char* end = std::to_chars(text_, text_ + 20, value, base).ptr;
    size_ = static_cast<size_t>(suffix.copy(end, suffix.size()) + (end - text_));
  }
  std::string_view text() const { return {text_, size_}; }

 private:
  char text_[24];
  size_t size_;
};

Number Decimal(size_t value) { return Number(value, 10, ""); }
Number ChunkSizeLine(size_t size) { return Number(size, 16, kCrlf); }

void AppendHeader(std::string& head, std::string_view name, std::string_view value) {
  head.append(name).append(": ").append(value).append(kCrlf);
}

}  // namespace

FramedResponseWriter::FramedResponseWriter(OutputSink& sink, RequestFraming request)
    : sink_(sink), request_(request), close_(!request.keep_alive) {}

void FramedResponseWriter::SetStatus(int code) {
  // A code outside 100 to 999 leaves the earlier status in place, since a status line carries
  // three digits.
  if (!head_sent_ && code >= 100 && code <= 999) status_ = code;
}

void FramedResponseWriter::SetContentType(std::string_view type) {
  if (!head_sent_) content_type_ = type;
}

void FramedResponseWriter::AddHeader(std::string name, std::string value) {
  extra_headers_.emplace_back(std::move(name), std::move(value));
}

void FramedResponseWriter::Write(std::string_view bytes) { Append(bytes, {}); }

void FramedResponseWriter::WritePages(const SharedPages& pages) {
  Append(pages->bytes(), {.pages = &pages});
}

void FramedResponseWriter::WriteShared(const SharedBytes& shared) {
  Append(shared.bytes, {.shared = &shared});
}

void FramedResponseWriter::Append(std::string_view bytes, Kept kept) {
  // An empty write must stop here: as a chunk its size line would read "0", which ends a chunked
  // body.
  if (failed_ || bytes.empty()) return;
  if (!head_sent_) {
    if (held_size_ + bytes.size() <= kHeldBodyLimit) {
      bytes.copy(held_.data() + held_size_, bytes.size());
      held_size_ += bytes.size();
      return;
    }
    // The body outgrows what is held: the head goes out now, without a length.
    char body_start[kSniffLength];
    // The sniffed bytes may span both writes: with 3 bytes held, the rest of the sniffing buffer
    // is filled from the new ones.
    size_t start = held().copy(body_start, kSniffLength);
    start += bytes.copy(body_start + start, kSniffLength - start);
    Framing framing = request_.head || !BodyAllowed() ? Framing::kNone
                      : request_.version >= 11        ? Framing::kChunked
                                                      : Framing::kUntilClose;
    // Head reads close_, so it must be set first; otherwise an HTTP/1.0 reply without a length
    // could promise keep-alive.
    if (framing == Framing::kUntilClose) close_ = true;
    std::string_view head = Head(framing, {body_start, start});
    head_sent_ = true;
    // SendBody reads framing_ to tell whether more is to come, so it is stored before the sends
    // below.
    framing_ = framing;
    if (framing == Framing::kChunked) {
      // Held and new bytes form one chunk: 2000 held and 49 new give the size line "801", hex for
      // 2049.
      SendBody({head, ChunkSizeLine(held_size_ + bytes.size()).text(), held()}, bytes, kept);
    } else if (framing == Framing::kUntilClose) {
      SendBody({head, held()}, bytes, kept);
    } else {
      Send({head});
    }
    held_size_ = 0;
    return;
  }
  // A chunk's closing CRLF waits to go out with what follows it: the next size line here,
  // the last chunk in Finish.
  if (framing_ == Framing::kChunked) {
    SendBody({kCrlf, ChunkSizeLine(bytes.size()).text()}, bytes, kept);
  } else if (framing_ == Framing::kUntilClose) {
    SendBody({}, bytes, kept);
  }
}

void FramedResponseWriter::WriteFrom(std::unique_ptr<BodySource> source) {
  if (!failed_) source_ = std::move(source);
}

void FramedResponseWriter::TakeBody(std::unique_ptr<BodyConsumer> consumer) {
  consumer_ = std::move(consumer);
}

// What is held is dropped: a reply whose head has not gone out ends with nothing sent.
void FramedResponseWriter::Cut() {
  if (failed_) return;
  failed_ = true;
  held_size_ = 0;
  sink_.Cut();
}

void FramedResponseWriter::Finish() {
  if (failed_) return;
  if (head_sent_) {
    // The first CRLF closes the last chunk's data, which was sent without one.
    if (framing_ == Framing::kChunked) Send({"\r\n0\r\n\r\n"});
    return;
  }
  head_sent_ = true;
  if (!BodyAllowed()) {
    framing_ = Framing::kNone;
    Send({Head(framing_, "")});
  } else if (request_.head) {
    Send({Head(framing_, held())});
  } else {
    Send({Head(framing_, held()), held()});
  }
}

bool FramedResponseWriter::BodyAllowed() const {
  return status_ >= 200 && status_ != 204 && status_ != 304;
}

std::string_view FramedResponseWriter::Head(Framing framing, std::string_view body_start) {
  // Read as the head is built, so that the Connection header and keep_alive() agree even if
  // shutdown starts later.
  if (request_.closing && *request_.closing) close_ = true;
  // Kept per thread so that its capacity outlives the request.
  static PerThread<std::string> heads;
  std::string& head = heads.Get();
  head.assign("HTTP/1.1 ").append(Decimal(status_).text()).append(" ");
  head.append(ReasonPhrase(status_)).append(kCrlf);
  if (BodyAllowed()) {
    AppendHeader(head, "Content-Type",
                 content_type_.empty() ? SniffContentType(body_start) : content_type_);
  }
  // A HEAD reply states a length only when it knows a real one: the held body.
  if (framing == Framing::kLength && BodyAllowed() && (!request_.head || held_size_ > 0)) {
    AppendHeader(head, "Content-Length", Decimal(held_size_).text());
  }
  if (framing == Framing::kChunked) AppendHeader(head, "Transfer-Encoding", "chunked");
  AppendHeader(head, "Date", CurrentHttpDate());
  for (const auto& [name, value] : extra_headers_) AppendHeader(head, name, value);
  // Each version announces only what departs from its default: HTTP/1.1 stays open unless told
  // otherwise, HTTP/1.0 closes.
  if (request_.version >= 11 && close_) AppendHeader(head, "Connection", "close");
  if (request_.version < 11 && !close_) AppendHeader(head, "Connection", "keep-alive");
  head.append(kCrlf);
  return head;
}

void FramedResponseWriter::Send(std::initializer_list<std::string_view> pieces, bool more) {
  if (failed_) return;
  if (!(more ? sink_.SendMore(pieces) : sink_.Send(pieces)).ok()) failed_ = true;
}

void FramedResponseWriter::SendBody(std::initializer_list<std::string_view> before,
                                    std::string_view bytes, Kept kept) {
  // A chunked body's end is still to come.
  bool more = framing_ == Framing::kChunked;
  if (kept.shared) {
    if (!failed_ && !sink_.SendShared(before, *kept.shared, more).ok()) failed_ = true;
    return;
  }
  if (!kept.pages) {
    // `before` holds at most three pieces (head, size line, held bytes), which leaves one slot for
    // the body; unused slots stay empty views.
    std::array<std::string_view, 4> pieces{};
    std::copy(before.begin(), before.end(), pieces.begin());
    pieces[before.size()] = bytes;
    Send({pieces[0], pieces[1], pieces[2], pieces[3]}, more);
    return;
  }
  // The framing before waits in the kernel to leave in the same packets as the pages.
  if (std::any_of(before.begin(), before.end(), [](auto piece) { return !piece.empty(); })) {
    Send(before, true);
  }
  if (!failed_ && !sink_.SendPages(*kept.pages).ok()) failed_ = true;
}

std::string HttpDate(std::time_t time) {
  // strftime would take these names from the locale, while HTTP's are fixed English ones.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[32];
  // tm_year counts from 1900 and tm_mon from 0: time 0 has 70 and 0, giving "Jan 1970".
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday],
                utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return text;
}

std::string_view CurrentHttpDate() {
  struct Cached {
    std::time_t second = -1;
    std::string text;
  };
  static PerThread<Cached> per_thread;
  Cached& cached = per_thread.Get();
  std::time_t now = std::time(nullptr);
  // Compared for inequality, so a clock set back also refreshes the text.
  if (now != cached.second) {
    cached.text = HttpDate(now);
    cached.second = now;
  }
  return cached.text;
}

std::string_view ReasonPhrase(int code) {
  namespace bhttp = boost::beast::http;
  const bhttp::status known = bhttp::int_to_status(static_cast<unsigned>(code));
  return known == bhttp::status::unknown ? "" : bhttp::obsolete_reason(known);
}

}  // namespace ziphost::http
