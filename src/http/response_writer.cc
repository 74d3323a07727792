/*
 * Frames a handler's body as one HTTP/1 reply. Bytes are held while they fit in kHeldBodyLimit: if
 * Finish comes first, the head can state their exact length, and if they outgrow the limit, Write
 * sends the head early with a framing that needs no length. Status and content type can change
 * until head_sent_ is set; from then on framing_ decides how later pieces go out. A failed send
 * sets failed_, and nothing is sent after it. Finish must follow the last Write, or a held reply
 * never leaves and a chunked one never ends.
 */
#include "http/response_writer.h"

#include <cstdio>

#include "http/sniff.h"

namespace ziphost::http {
namespace {

constexpr std::string_view kCrlf = "\r\n";

// "1a2b\r\n": the size line of one chunk.
std::string ChunkSizeLine(size_t size) {
  // A 64-bit size takes at most 16 hex digits, so with CR LF and the terminator the line fits. A
  // size of 6699 gives "1a2b".
  char line[32];
  int n = std::snprintf(line, sizeof line, "%zx\r\n", size);
  return std::string(line, n);
}

void AppendHeader(std::string& head, std::string_view name, std::string_view value) {
  head.append(name).append(": ").append(value).append(kCrlf);
}

}  // namespace

FramedResponseWriter::FramedResponseWriter(OutputSink& sink, RequestFraming request)
    : sink_(sink), request_(request), close_(!request.keep_alive) {}

// A late or out-of-range code is ignored without a word and the earlier status stands.
void FramedResponseWriter::SetStatus(int code) {
  if (!head_sent_ && code >= 100 && code <= 999) status_ = code;
}

void FramedResponseWriter::SetContentType(std::string_view type) {
  if (!head_sent_) content_type_ = type;
}

void FramedResponseWriter::AddHeader(std::string name, std::string value) {
  extra_headers_.emplace_back(std::move(name), std::move(value));
}

void FramedResponseWriter::Write(std::string_view bytes) {
  // An empty piece must not go out as a chunk: it would read "0\r\n\r\n", which ends the body.
  if (failed_ || bytes.empty()) return;
  if (!head_sent_) {
    if (held_.size() + bytes.size() <= kHeldBodyLimit) {
      held_.append(bytes);
      return;
    }
    // The body outgrows what is held: the head goes out now, without a length.
    std::string body_start = held_.substr(0, kSniffLength);
    // The sample may straddle held and new bytes: with 10 held, kSniffLength - 10 come from the
    // new piece. The substr above caps body_start, so the subtraction cannot wrap.
    body_start.append(bytes.substr(0, kSniffLength - body_start.size()));
    // A HEAD request or a bodiless status outranks the version. Chunked needs HTTP/1.1 (version
    // 11); an older client learns the end of the body from the close.
    Framing framing = request_.head || !BodyAllowed() ? Framing::kNone
                      : request_.version >= 11        ? Framing::kChunked
                                                      : Framing::kUntilClose;
    // Set before Head runs, which chooses the Connection header from close_.
    if (framing == Framing::kUntilClose) close_ = true;
    std::string head = Head(framing, body_start);
    head_sent_ = true;
    framing_ = framing;
    if (framing == Framing::kChunked) {
      // Held and new bytes form a single chunk, so the size line states their sum: 100 and 60
      // would give "a0".
      Send({head, ChunkSizeLine(held_.size() + bytes.size()), held_, bytes, kCrlf});
    } else if (framing == Framing::kUntilClose) {
      Send({head, held_, bytes});
    } else {
      Send({head});
    }
    // The pieces above are views into held_, so it is cleared after the send.
    held_.clear();
    return;
  }
  // With Framing::kNone neither branch applies and the bytes are dropped.
  if (framing_ == Framing::kChunked) {
    Send({ChunkSizeLine(bytes.size()), bytes, kCrlf});
  } else if (framing_ == Framing::kUntilClose) {
    Send({bytes});
  }
}

void FramedResponseWriter::Finish() {
  if (failed_) return;
  if (head_sent_) {
    // The zero-size chunk marks a complete body; without it the client sees a cut reply.
    if (framing_ == Framing::kChunked) Send({"0\r\n\r\n"});
    return;
  }
  head_sent_ = true;
  if (!BodyAllowed()) {
    framing_ = Framing::kNone;
    Send({Head(framing_, "")});
  } else if (request_.head) {
    // The held body goes into the head's type and length but is not sent itself.
    Send({Head(framing_, held_)});
  } else {
    Send({Head(framing_, held_), held_});
  }
}

// HTTP gives 1xx, 204 and 304 replies no body, so Head also leaves out their type and length.
bool FramedResponseWriter::BodyAllowed() const {
  return status_ >= 200 && status_ != 204 && status_ != 304;
}

std::string FramedResponseWriter::Head(Framing framing, std::string_view body_start) {
  // Read as late as possible, so a shutdown that begins while the handler runs still turns this
  // reply into the connection's last.
  if (request_.closing && *request_.closing) close_ = true;
  std::string_view reason = ReasonPhrase(status_);
  // The longest phrase below has 31 characters, which makes a line of 46. An unlisted code leaves
  // the phrase empty but keeps the space before it.
  char status_line[64];
  std::snprintf(status_line, sizeof status_line, "HTTP/1.1 %d %.*s\r\n", status_,
                static_cast<int>(reason.size()), reason.data());
  std::string head = status_line;
  if (BodyAllowed()) {
    AppendHeader(head, "Content-Type",
                 content_type_.empty() ? SniffContentType(body_start) : content_type_);
  }
  // A HEAD reply states a length only when it knows a real one: the held body.
  if (framing == Framing::kLength && BodyAllowed() && (!request_.head || !held_.empty())) {
    AppendHeader(head, "Content-Length", std::to_string(held_.size()));
  }
  if (framing == Framing::kChunked) AppendHeader(head, "Transfer-Encoding", "chunked");
  AppendHeader(head, "Date", HttpDate(std::time(nullptr)));
  for (const auto& [name, value] : extra_headers_) AppendHeader(head, name, value);
  // HTTP/1.1 keeps connections open by default and HTTP/1.0 closes them, so the header is written
  // just where the reply departs from its version's default.
  if (request_.version >= 11 && close_) AppendHeader(head, "Connection", "close");
  if (request_.version < 11 && !close_) AppendHeader(head, "Connection", "keep-alive");
  head.append(kCrlf);
  return head;
}

void FramedResponseWriter::Send(std::initializer_list<std::string_view> pieces) {
  if (failed_) return;
  if (!sink_.Send(pieces).ok()) failed_ = true;
}

// The names come from fixed tables, so the locale has no say in them. Time 0 gives "Thu, 01 Jan
// 1970 00:00:00 GMT", 29 characters.
std::string HttpDate(std::time_t time) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm utc{};
  // The reentrant form, because replies may be made on several threads at once.
  gmtime_r(&time, &utc);
  char text[32];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday],
                utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return text;
}

// The views point at literals and stay valid for the whole run; an unlisted code gives an empty
// phrase.
std::string_view ReasonPhrase(int code) {
  switch (code) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

}  // namespace ziphost::http
