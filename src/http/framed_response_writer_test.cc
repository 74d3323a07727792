/*
 * Checks how replies are framed by writing into sinks that keep the sent bytes in memory. The
 * writer tests act as the handler and the server: they write, call Finish, then look at the sink's
 * text and often at failed() and keep_alive(). The sinks differ in what they record, such as the
 * number of sends or whether bytes may be held back. Many sizes lie around kHeldBodyLimit, where
 * one byte more changes the framing. Tests that need page buffers skip themselves where PagesOf
 * gives none.
 */
#include "http/framed_response_writer.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "http/test_sinks.h"

namespace ziphost::http {
namespace {

// Records every send; can play a client that has gone away.
class FakeSink final : public OutputSink {
 public:
  Status Send(std::initializer_list<std::string_view> pieces) override {
    // Counted before the failure, so a test can tell that a broken sink was tried once and not
    // again.
    ++sends;
    if (broken) return Status::Io("write: broken pipe");
    for (std::string_view piece : pieces) out.append(piece);
    return Status::Ok();
  }
  void Cut() override { cut = true; }
  std::string out;
  int sends = 0;
  bool broken = false;
  bool cut = false;  // the connection's end is to tell the client of the cut
};

struct Reply {
  std::string head;  // status line and headers, without the blank line
  std::string body;  // as on the wire
};

// Cuts at the first blank line. The head keeps the CRLF of its last header (end + 2) because
// HasHeader looks for a CRLF on both sides of a line; the body starts after all four bytes.
Reply Split(const std::string& out) {
  size_t end = out.find("\r\n\r\n");
  EXPECT_NE(end, std::string::npos) << out;
  return {out.substr(0, end + 2), out.substr(end + 4)};
}

// Matches a whole line: "Content-Length: 1" is not found in "Content-Length: 10", since the CRLF
// must follow at once.
bool HasHeader(const Reply& reply, const std::string& line) {
  return reply.head.find("\r\n" + line + "\r\n") != std::string::npos;
}

bool HasHeaderNamed(const Reply& reply, const std::string& name) {
  return reply.head.find("\r\n" + name + ": ") != std::string::npos;
}

RequestFraming Http11() { return {.version = 11, .head = false, .keep_alive = true}; }

// Takes the empty body, one byte, and exactly the limit, which still counts as held. Size 2048
// arrives as 1024 and 1024; size 1 as an empty write and one byte. Even the empty body states its
// length, 0, so the connection can go on.
TEST(FramedResponseWriter, HeldBodyGetsContentLength) {
  for (size_t size : {size_t{0}, size_t{1}, kHeldBodyLimit}) {
    FakeSink sink;
    FramedResponseWriter writer(sink, Http11());
    std::string body(size, 'x');
    // Split in two writes: holding is about the total, not one write.
    writer.Write(body.substr(0, size / 2));
    writer.Write(body.substr(size / 2));
    EXPECT_EQ(sink.sends, 0) << "nothing goes out before the handler returns";
    writer.Finish();
    Reply reply = Split(sink.out);
    EXPECT_TRUE(reply.head.starts_with("HTTP/1.1 200 OK\r\n")) << reply.head;
    EXPECT_TRUE(HasHeader(reply, "Content-Length: " + std::to_string(size))) << reply.head;
    EXPECT_TRUE(HasHeader(reply, "Content-Type: text/plain; charset=utf-8")) << reply.head;
    EXPECT_FALSE(HasHeaderNamed(reply, "Transfer-Encoding"));
    EXPECT_FALSE(HasHeaderNamed(reply, "Connection"));
    EXPECT_EQ(reply.body, body);
    EXPECT_TRUE(writer.keep_alive());
  }
}

TEST(FramedResponseWriter, BodyPastTheLimitGoesOutChunked) {
  FakeSink sink;
  FramedResponseWriter writer(sink, Http11());
  writer.Write(std::string(2000, 'a'));
  writer.Write(std::string(49, 'b'));  // 2049 in all: the head goes out now
  EXPECT_EQ(sink.sends, 1);
  writer.Write("tail");
  writer.Write("");  // an empty write must not end the chunked body
  writer.Finish();
  Reply reply = Split(sink.out);
  EXPECT_TRUE(HasHeader(reply, "Transfer-Encoding: chunked")) << reply.head;
  EXPECT_FALSE(HasHeaderNamed(reply, "Content-Length"));
  // 0x801 is 2049: the held 2000 bytes and the new 49 share a chunk. "tail" gets its own chunk of
  // 4, the empty write none, and Finish adds the closing CRLF and the last chunk.
  EXPECT_EQ(reply.body, "801\r\n" + std::string(2000, 'a') + std::string(49, 'b') +
                            "\r\n4\r\ntail\r\n0\r\n\r\n");
  EXPECT_TRUE(writer.keep_alive());
}

// A cut reply never ends as a whole one would: a chunked body lacks its last chunk,
// a held one never goes out, and the connection ends with the reply.
TEST(FramedResponseWriter, CutReplyLacksItsEndAndClosesTheConnection) {
  // The first two rows write 2049 bytes, so the head and body are already out when the cut comes;
  // the third writes 10, which are still held and get dropped.
  struct Case {
    const char* name;
    RequestFraming request;
    size_t written;    // before the cut
    std::string sent;  // the body as on the wire; "-": nothing at all went out
  } cases[] = {
      {"chunked", Http11(), kHeldBodyLimit + 1, "801\r\n" + std::string(kHeldBodyLimit + 1, 'c')},
      {"until close",
       {.version = 10, .head = false, .keep_alive = true},
       kHeldBodyLimit + 1,
       std::string(kHeldBodyLimit + 1, 'c')},
      {"held", Http11(), 10, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSink sink;
    FramedResponseWriter writer(sink, c.request);
    writer.Write(std::string(c.written, 'c'));
    writer.Cut();
    writer.Write("after the cut");
    writer.Finish();
    // Split needs a blank line to cut at, so the case that sent nothing compares the raw output
    // instead.
    EXPECT_EQ(c.sent == "-" ? sink.out : Split(sink.out).body, c.sent == "-" ? "" : c.sent);
    EXPECT_TRUE(sink.cut);
    EXPECT_TRUE(writer.failed());
    EXPECT_FALSE(writer.keep_alive());
  }
}

// With neither a length nor chunks, only the connection's end marks where the body stops. So the
// body goes out bare, the "!" follows it directly, and the writer gives up the keep-alive the
// request asked for.
TEST(FramedResponseWriter, Http10BodyPastTheLimitEndsWithTheConnection) {
  FakeSink sink;
  FramedResponseWriter writer(sink, {.version = 10, .head = false, .keep_alive = true});
  std::string body(kHeldBodyLimit + 1, 'z');
  writer.Write(body);
  writer.Write("!");
  writer.Finish();
  Reply reply = Split(sink.out);
  EXPECT_FALSE(HasHeaderNamed(reply, "Content-Length"));
  EXPECT_FALSE(HasHeaderNamed(reply, "Transfer-Encoding"));
  EXPECT_FALSE(HasHeaderNamed(reply, "Connection")) << "keep-alive cannot be promised";
  EXPECT_EQ(reply.body, body + "!");
  EXPECT_FALSE(writer.keep_alive());
}

// A held body has a known length, so an HTTP/1.0 connection can stay open after it, but the reply
// has to say so. A close needs no header, being that version's default.
TEST(FramedResponseWriter, Http10KeepAliveOnlyWhenAskedAndLengthKnown) {
  {
    FakeSink sink;
    FramedResponseWriter writer(sink, {.version = 10, .head = false, .keep_alive = true});
    writer.Write("short");
    writer.Finish();
    EXPECT_TRUE(HasHeader(Split(sink.out), "Connection: keep-alive")) << sink.out;
    EXPECT_TRUE(writer.keep_alive());
  }
  {
    FakeSink sink;
    FramedResponseWriter writer(sink, {.version = 10, .head = false, .keep_alive = false});
    writer.Write("short");
    writer.Finish();
    EXPECT_FALSE(HasHeaderNamed(Split(sink.out), "Connection")) << sink.out;
    EXPECT_FALSE(writer.keep_alive());
  }
}

TEST(FramedResponseWriter, Http11CloseIsAnnounced) {
  FakeSink sink;
  FramedResponseWriter writer(sink, {.version = 11, .head = false, .keep_alive = false});
  writer.Finish();
  EXPECT_TRUE(HasHeader(Split(sink.out), "Connection: close")) << sink.out;
  EXPECT_FALSE(writer.keep_alive());
}

// The three sizes take different paths. An empty body reaches Finish with nothing held, so no
// length is claimed; 10 held bytes give "Content-Length: 10"; 2049 bytes make Append send the head
// before the full size is known. The connection stays open even then, as no body follows whose end
// would need marking.
TEST(FramedResponseWriter, HeadSendsTheHeadAlone) {
  struct Case {
    size_t size;
    bool has_length;  // only a held, non-empty body has a real length to state
  };
  for (const Case& c : {Case{0, false}, Case{10, true}, Case{kHeldBodyLimit + 1, false}}) {
    FakeSink sink;
    FramedResponseWriter writer(sink, {.version = 11, .head = true, .keep_alive = true});
    writer.Write(std::string(c.size, '<'));
    writer.Finish();
    Reply reply = Split(sink.out);
    EXPECT_EQ(reply.body, "") << c.size;
    EXPECT_FALSE(HasHeaderNamed(reply, "Transfer-Encoding")) << c.size;
    EXPECT_EQ(HasHeader(reply, "Content-Length: " + std::to_string(c.size)), c.has_length)
        << reply.head;
    // The check above would let a wrong length pass when none is expected; this one rejects any.
    EXPECT_EQ(HasHeaderNamed(reply, "Content-Length"), c.has_length) << reply.head;
    EXPECT_TRUE(writer.keep_alive());
  }
}

TEST(FramedResponseWriter, StatusTypeAndHeadersFromTheHandler) {
  FakeSink sink;
  FramedResponseWriter writer(sink, Http11());
  writer.SetStatus(404);
  writer.SetContentType("application/json");
  writer.AddHeader("Location", "/x");
  writer.Write("{}");
  writer.Finish();
  Reply reply = Split(sink.out);
  EXPECT_TRUE(reply.head.starts_with("HTTP/1.1 404 Not Found\r\n")) << reply.head;
  EXPECT_TRUE(HasHeader(reply, "Content-Type: application/json"));
  EXPECT_TRUE(HasHeader(reply, "Location: /x"));
  EXPECT_TRUE(std::regex_search(
      reply.head, std::regex("\r\nDate: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d "
                             "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d{4} "
                             "\\d\\d:\\d\\d:\\d\\d GMT\r\n")))
      << reply.head;
}

TEST(FramedResponseWriter, StatusAfterTheHeadIsIgnored) {
  FakeSink sink;
  FramedResponseWriter writer(sink, Http11());
  writer.Write(std::string(kHeldBodyLimit + 1, 'x'));
  writer.SetStatus(500);
  writer.Finish();
  EXPECT_TRUE(sink.out.starts_with("HTTP/1.1 200 OK\r\n"));
}

// The handler sets no type, so it is sniffed on both paths: in Finish from the held bytes, and in
// Append when the limit is passed.
TEST(FramedResponseWriter, SniffsTheStartOfTheBody) {
  FakeSink held_sink;
  FramedResponseWriter held(held_sink, Http11());
  held.Write("  <!DOCTYPE html>");
  held.Finish();
  EXPECT_TRUE(HasHeader(Split(held_sink.out), "Content-Type: text/html; charset=utf-8"));

  // A short first write and a long second one: the sniffed bytes span both.
  FakeSink sink;
  FramedResponseWriter writer(sink, Http11());
  // The eight bytes of the PNG signature come as 3 and 5, so sniffing either write alone would
  // miss it.
  writer.Write("\x89PN");
  writer.Write("G\r\n\x1A\n" + std::string(kHeldBodyLimit, '\0'));
  writer.Finish();
  EXPECT_TRUE(HasHeader(Split(sink.out), "Content-Type: image/png")) << sink.out.substr(0, 200);
}

// The 7 bytes are held like any others; Finish then sees that 204 allows no body and sends the
// head alone.
TEST(FramedResponseWriter, NoBodyForNoContent) {
  FakeSink sink;
  FramedResponseWriter writer(sink, Http11());
  writer.SetStatus(204);
  writer.Write("dropped");
  writer.Finish();
  Reply reply = Split(sink.out);
  EXPECT_TRUE(reply.head.starts_with("HTTP/1.1 204 No Content\r\n"));
  EXPECT_FALSE(HasHeaderNamed(reply, "Content-Length"));
  EXPECT_FALSE(HasHeaderNamed(reply, "Content-Type"));
  EXPECT_EQ(reply.body, "");
}

// The first write passes the limit, so its send is the one that fails. The later write and Finish
// return before reaching the sink, which leaves the count at 1.
TEST(FramedResponseWriter, FailedWriteDropsTheRestAndEndsTheConnection) {
  FakeSink sink;
  sink.broken = true;
  FramedResponseWriter writer(sink, Http11());
  writer.Write(std::string(kHeldBodyLimit + 1, 'x'));
  writer.Write("more");
  writer.Finish();
  EXPECT_EQ(sink.sends, 1);
  EXPECT_TRUE(writer.failed());
  EXPECT_FALSE(writer.keep_alive());
}

// A sink that records which calls allowed the platform to hold bytes back.
class HoldingSink final : public OutputSink {
 public:
  Status Send(std::initializer_list<std::string_view> pieces) override {
    return Record(pieces, false);
  }
  Status SendMore(std::initializer_list<std::string_view> pieces) override {
    return Record(pieces, true);
  }
  std::string out;
  std::vector<bool> more;  // one per call

 private:
  Status Record(std::initializer_list<std::string_view> pieces, bool held) {
    for (std::string_view piece : pieces) out.append(piece);
    more.push_back(held);
    return Status::Ok();
  }
};

// Bytes held back for a next send that never comes would stall the reply, so the last
// send of every reply must flush, whatever its framing.
TEST(FramedResponseWriter, TheLastSendOfAReplyIsNeverHeldBack) {
  const std::string big(3 * kHeldBodyLimit, 'x');
  // The rows end by different sends: the held body and the chunked end come from Finish, while
  // HTTP/1.0 and HEAD send their last bytes from Append, and Finish adds nothing.
  struct Case {
    const char* name;
    RequestFraming framing;
    std::vector<std::string> writes;
  } cases[] = {
      {"held body", Http11(), {"short"}},
      {"chunked", Http11(), {big, "tail"}},
      {"HTTP/1.0 until close", {.version = 10, .head = false, .keep_alive = true}, {big}},
      {"HEAD", {.version = 11, .head = true, .keep_alive = true}, {big}},
  };
  for (const Case& c : cases) {
    HoldingSink sink;
    FramedResponseWriter writer(sink, c.framing);
    for (const std::string& w : c.writes) writer.Write(w);
    writer.Finish();
    ASSERT_FALSE(sink.more.empty()) << c.name;
    EXPECT_FALSE(sink.more.back()) << c.name;
  }
}

// Records the bytes and which of them came as pages; can fail the pages' send.
class PagesSink final : public OutputSink {
 public:
  Status Send(std::initializer_list<std::string_view> pieces) override {
    for (std::string_view piece : pieces) out.append(piece);
    more.push_back(false);
    return Status::Ok();
  }
  Status SendMore(std::initializer_list<std::string_view> pieces) override {
    for (std::string_view piece : pieces) out.append(piece);
    more.push_back(true);
    return Status::Ok();
  }
  // Overridden so that shared bytes are counted and recorded as one call; the base class would
  // split them into two sends.
  Status SendShared(std::initializer_list<std::string_view> before, const SharedBytes& shared,
                    bool more_to_come) override {
    ++shared_sends;
    for (std::string_view piece : before) out.append(piece);
    out.append(shared.bytes);
    more.push_back(more_to_come);
    return Status::Ok();
  }
  Status SendPages(const SharedPages& pages) override {
    ++page_sends;
    if (pages_broken) return Status::Io("write: connection reset");
    out.append(pages->bytes());
    more.push_back(true);
    return Status::Ok();
  }
  std::string out;
  std::vector<bool> more;  // one per call
  int page_sends = 0;
  int shared_sends = 0;
  bool pages_broken = false;
};

// Replies made either side of a second's change differ in their Date line, so it is removed before
// they are compared. The pattern stops at the next CR and leaves that line end in place.
std::string WithoutDate(std::string out) {
  return std::regex_replace(out, std::regex("\r\nDate: [^\r]*"), "");
}

// A body sent from pages, or from shared bytes, goes out framed exactly as the same bytes
// written.
TEST(FramedResponseWriter, PagesFramedAsTheSameBytes) {
  // 200 KiB is far past the limit, so the body goes to the sink from its pages instead of being
  // copied into the held bytes.
  const std::string big(200 * 1024, 'f');
  SharedPages pages = PagesOf(big);
  if (!pages) GTEST_SKIP() << "no page buffers here";
  const auto owner = std::make_shared<const std::string>(big);
  const std::string held(100, 'h');
  // The rows vary what precedes the pages. 100 held bytes join the pages' chunk, 204900 bytes or
  // "32064" in hex. After 3000 bytes the head is already out, and the pages get a chunk of their
  // own, "32000". A HEAD reply sends no body, so no pages reach the sink. The count holds for
  // shared sends too.
  struct Case {
    const char* name;
    RequestFraming framing;
    std::string before;  // written first, as bytes
    int page_sends;
  } cases[] = {
      {"chunked", Http11(), "", 1},
      {"chunked after held bytes", Http11(), held, 1},
      {"chunked after the head went out", Http11(), std::string(3000, 'b'), 1},
      {"HTTP/1.0 until close", {.version = 10, .head = false, .keep_alive = true}, "", 1},
      {"HTTP/1.0 after the head went out",
       {.version = 10, .head = false, .keep_alive = true},
       std::string(3000, 'b'),
       1},
      {"HEAD", {.version = 11, .head = true, .keep_alive = true}, "", 0},
  };
  for (const Case& c : cases) {
    PagesSink copied, from_pages, from_shared;
    FramedResponseWriter copying(copied, c.framing), sending(from_pages, c.framing),
        sharing(from_shared, c.framing);
    for (FramedResponseWriter* writer : {&copying, &sending, &sharing}) {
      writer->SetContentType("application/octet-stream");
      writer->Write(c.before);
    }
    copying.Write(big);
    sending.WritePages(pages);
    sharing.WriteShared({owner, *owner});
    for (FramedResponseWriter* writer : {&copying, &sending, &sharing}) {
      writer->Write("add-on");
      writer->Finish();
    }
    EXPECT_EQ(from_pages.page_sends, c.page_sends) << c.name;
    EXPECT_EQ(from_shared.shared_sends, c.page_sends) << c.name;
    for (const auto& [sink, writer] :
         {std::pair{&from_pages, &sending}, {&from_shared, &sharing}}) {
      EXPECT_EQ(WithoutDate(sink->out), WithoutDate(copied.out)) << c.name;
      EXPECT_EQ(writer->keep_alive(), copying.keep_alive()) << c.name;
      ASSERT_FALSE(sink->more.empty()) << c.name;
      EXPECT_FALSE(sink->more.back()) << c.name << ": the reply's end is held back";
    }
  }
}

// Pages small enough to be held are copied in and get a length, as any bytes would.
TEST(FramedResponseWriter, SmallPagesAreHeldLikeAnyBytes) {
  SharedPages pages = PagesOf(std::string(10, 'f'));
  if (!pages) GTEST_SKIP() << "no page buffers here";
  PagesSink sink;
  FramedResponseWriter writer(sink, Http11());
  writer.WritePages(pages);
  writer.Finish();
  // Append copied the 10 bytes and Finish sent them with the head, so the sink saw no page send.
  EXPECT_EQ(sink.page_sends, 0);
  EXPECT_NE(sink.out.find("Content-Length: 10\r\n"), std::string::npos) << sink.out;
  EXPECT_TRUE(sink.out.ends_with("\r\n\r\nffffffffff")) << sink.out;
}

// 10000 bytes pass the limit, so the head and size line go out first and only the pages' send
// fails. `sent` is taken after that failure and must not grow.
TEST(FramedResponseWriter, FailedPagesSendDropsTheRestAndEndsTheConnection) {
  SharedPages pages = PagesOf(std::string(10000, 'f'));
  if (!pages) GTEST_SKIP() << "no page buffers here";
  PagesSink sink;
  sink.pages_broken = true;
  FramedResponseWriter writer(sink, Http11());
  writer.WritePages(pages);
  size_t sent = sink.out.size();
  writer.Write("add-on");
  writer.Finish();
  EXPECT_TRUE(writer.failed());
  EXPECT_FALSE(writer.keep_alive());
  EXPECT_EQ(sink.out.size(), sent) << "nothing goes out after the failed send";
}

// The second value is time 0, whose single-digit day and hour also show the padding with zeros.
TEST(HttpDate, ImfFixdate) {
  EXPECT_EQ(HttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(HttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
}

}  // namespace
}  // namespace ziphost::http
