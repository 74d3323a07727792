#include "http/request_checks.h"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <string>
#include <vector>

namespace ziphost::http {
namespace {

namespace bhttp = boost::beast::http;

// The status CheckRequestHead gives the head `fields` (CR LF after each) of a GET; 0 when
// it lets the request through.
int StatusFor(std::string_view version, std::string_view fields) {
  // The final CR LF is the blank line that ends the head, so `fields` has to bring its own line
  // ends; an empty `fields` makes a head without a single header.
  std::string head = "GET / " + std::string(version) + "\r\n" + std::string(fields) + "\r\n";
  bhttp::request_parser<bhttp::empty_body> parser;
  boost::system::error_code ec;
  parser.put(boost::asio::buffer(head), ec);
  // The parser has to accept the head, or the case would test Beast's refusal instead of the rules
  // here. No case supplies a body, so the question is whether the head is done, not the message.
  EXPECT_TRUE(parser.is_header_done()) << head << ec.message();
  std::optional<Refusal> refusal = CheckRequestHead(parser.get(), parser.chunked());
  if (!refusal) return 0;
  // The text repeats the status in digits, so a refusal whose number and text disagree fails here.
  EXPECT_TRUE(std::string_view(refusal->body).starts_with(std::to_string(refusal->status)));
  return refusal->status;
}

// A coding list that does not end in chunked gives 400, while "gzip, chunked" gives 501: there the
// framing is known but the coding is not supported. The last row breaks three rules at once, a
// missing Host (400), gzip (501) and an unknown Expect (417), and its 501 pins the order of the
// checks.
TEST(CheckRequestHead, Table) {
  struct Case {
    const char* version;
    const char* fields;
    int status;
  };
  const Case cases[] = {
      {"HTTP/1.1", "Host: localhost\r\n", 0},
      {"HTTP/1.1", "Host: LocalHost:17132\r\n", 0},
      {"HTTP/1.1", "Host: 127.0.0.1:80\r\n", 0},
      {"HTTP/1.1", "Host: [::1]\r\n", 0},
      {"HTTP/1.1", "Host: [::ffff:127.0.0.1]:17132\r\n", 0},
      {"HTTP/1.1", "Host: [v7.fe:x]\r\n", 0},
      {"HTTP/1.1", "Host: a%2Db.example\r\n", 0},
      {"HTTP/1.1", "Host: localhost:\r\n", 0},  // an empty port is still host[:port]
      {"HTTP/1.1", "Host:\r\n", 0},             // a target without a host sends it empty
      {"HTTP/1.0", "", 0},
      {"HTTP/1.1", "", 400},
      {"HTTP/1.1", "Host: a\r\nHost: a\r\n", 400},
      {"HTTP/1.0", "Host: a\r\nHost: b\r\n", 400},
      {"HTTP/1.1", "Host: a b\r\n", 400},
      {"HTTP/1.1", "Host: a\r\n b\r\n", 400},  // folded onto a second line
      {"HTTP/1.0", "Host: a/b\r\n", 400},
      {"HTTP/1.1", "Host: a:b\r\n", 400},
      {"HTTP/1.1", "Host: a:1:2\r\n", 400},
      {"HTTP/1.1", "Host: a%zz\r\n", 400},
      {"HTTP/1.1", "Host: a@b\r\n", 400},
      {"HTTP/1.1", "Host: ::1\r\n", 400},
      {"HTTP/1.1", "Host: [::1\r\n", 400},
      {"HTTP/1.1", "Host: [::1]x\r\n", 400},
      {"HTTP/1.1", "Host: [1::2::3]\r\n", 400},
      {"HTTP/1.1", "Host: [fe80::1%eth0]\r\n", 400},
      {"HTTP/1.1", "Host: [127.0.0.1]\r\n", 400},
      {"HTTP/1.1", "Host: [v.x]\r\n", 400},
      {"HTTP/1.1", "Host: a\r\nTransfer-Encoding: chunked\r\n", 0},
      {"HTTP/1.1", "Host: a\r\nTransfer-Encoding: Chunked \r\n", 0},
      {"HTTP/1.1", "Host: a\r\nTransfer-Encoding: , chunked\r\n", 0},
      {"HTTP/1.1", "Host: a\r\nTransfer-Encoding:\r\nTransfer-Encoding: chunked\r\n", 0},
      {"HTTP/1.1", "Host: a\r\nTransfer-Encoding: gzip\r\n", 400},
      {"HTTP/1.1", "Host: a\r\nTransfer-Encoding: identity\r\n", 400},
      {"HTTP/1.1", "Host: a\r\nTransfer-Encoding:\r\n", 400},
      {"HTTP/1.1", "Host: a\r\nTransfer-Encoding: chunked, gzip\r\n", 400},
      {"HTTP/1.1", "Host: a\r\nTransfer-Encoding: chunked;x=1\r\n", 400},
      {"HTTP/1.1", "Host: a\r\nTransfer-Encoding: chunked, chunked\r\n", 400},
      {"HTTP/1.1", "Host: a\r\nTransfer-Encoding: gzip, chunked\r\n", 501},
      {"HTTP/1.1", "Host: a\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", 501},
      {"HTTP/1.0", "Transfer-Encoding: gzip\r\nContent-Length: 3\r\n", 400},
      {"HTTP/1.1", "Host: a\r\nExpect: 100-continue\r\n", 0},
      {"HTTP/1.1", "Host: a\r\nExpect: 100-Continue\r\n", 0},
      {"HTTP/1.1", "Host: a\r\nExpect:\r\n", 0},
      {"HTTP/1.0", "Expect: 100-continue\r\n", 0},
      {"HTTP/1.1", "Host: a\r\nExpect: 200-ok\r\n", 417},
      {"HTTP/1.1", "Host: a\r\nExpect: 100-continue\r\nExpect: x\r\n", 417},
      {"HTTP/1.0", "Expect: 100-continue, x=1\r\n", 417},
      // A head that breaks several rules: its framing is refused first.
      {"HTTP/1.1", "Transfer-Encoding: gzip, chunked\r\nExpect: x\r\n", 501},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StatusFor(c.version, c.fields), c.status) << c.version << "\n" << c.fields;
  }
}

// The version counts only as a single digit right before the CR LF of the first line: "1.10", an
// unended line and a version inside a later header stay as they are.
TEST(ServeAsHttp11, RewritesOnlyALaterHttp1VersionInTheRequestLine) {
  struct Case {
    const char* head;
    const char* served;  // null: left as it is
  };
  const Case cases[] = {
      {"GET / HTTP/1.2\r\nHost: a\r\n\r\n", "GET / HTTP/1.1\r\nHost: a\r\n\r\n"},
      {"OPTIONS * HTTP/1.9\r\n\r\n", "OPTIONS * HTTP/1.1\r\n\r\n"},
      {"GET / HTTP/1.1\r\n\r\n", nullptr},
      {"GET / HTTP/1.0\r\n\r\n", nullptr},
      {"GET / HTTP/2.2\r\n\r\n", nullptr},
      {"GET / HTTP/1.10\r\n\r\n", nullptr},
      {"GET / HTTP/1.x\r\n\r\n", nullptr},
      {"GET / HTTP/1.2", nullptr},                         // the line has not ended
      {"GET / HTTP/1.1\r\nX: HTTP/1.2\r\n\r\n", nullptr},  // only the request line
      {"HTTP/1.2\r\n\r\n", nullptr},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, since the function writes into the bytes it is given and a
    // literal must not be written to.
    std::string head = c.head;
    EXPECT_EQ(ServeAsHttp11(boost::asio::buffer(head)), c.served != nullptr) << c.head;
    // Comparing the whole head also proves that a false return changed nothing.
    EXPECT_EQ(head, c.served ? c.served : c.head);
  }
}

TEST(HasBareLineFeed, OnlyALineFeedWithoutCarriageReturn) {
  EXPECT_FALSE(HasBareLineFeed("GET / HTTP/1.1\r\nHost: a\r\n", 0));
  EXPECT_FALSE(HasBareLineFeed("", 0));
  // A line feed at index 0 has no byte before it and counts as bare.
  EXPECT_TRUE(HasBareLineFeed("\n", 0));
  // The last line feed follows another line feed, not a carriage return.
  EXPECT_TRUE(HasBareLineFeed("GET / HTTP/1.1\r\nHost: a\r\n\n", 0));
  EXPECT_TRUE(HasBareLineFeed("GET / HTTP/1.1\nHost: a\r\n", 0));
  // From a later start the byte before it still counts.
  EXPECT_FALSE(HasBareLineFeed("GET / HTTP/1.1\r\n", 15));
  // The bare line feed at index 1 lies before the start and is not reported; the one at index 4
  // has its carriage return at 3.
  EXPECT_FALSE(HasBareLineFeed("a\nb\r\n", 2));
}

// The status CheckChunkedWait gives `waiting`, with trailers limited to 64 bytes; 0 for none.
int ChunkedWaitStatus(const std::string& waiting) {
  std::optional<Refusal> refusal = CheckChunkedWait(waiting, 64);
  return refusal ? refusal->status : 0;
}

TEST(CheckChunkedWait, BoundsTheChunkLineAndTheTrailers) {
  const std::string line(kChunkLineLimit, 'a');
  const std::string trailers = "X-T: " + std::string(60, 't');
  struct Case {
    std::string waiting;
    int status;
  };
  const Case cases[] = {
      {"", 0},
      {"\r\n", 0},
      {"1;" + line.substr(2), 0},
      {"1;" + line.substr(1), 400},
      {"\r\n1;" + line.substr(2), 0},  // after a chunk's data: its CR LF is no part of the line
      {"\r\n1;" + line.substr(1), 400},
      {"0;" + line.substr(1), 400},  // the last chunk's line too
      {std::string(kChunkLineLimit + 1, '1'), 400},
      {"0\r\n" + trailers.substr(0, 50), 0},
      {"0\r\n" + trailers, 431},
      {"\r\n000;x=y\r\n" + trailers, 431},
      {"0\r\n" + trailers + std::string(kChunkLineLimit, 't'), 431},
      // A line of data under the limit is the parser's to take, whatever follows.
      {"10\r\n" + trailers, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChunkedWaitStatus(c.waiting), c.status) << c.waiting.substr(0, 80);
  }
}

// A chunked body fed to the parser as it arrives, the check made on what it leaves.
class ChunkedFeed {
 public:
  ChunkedFeed() {
    parser_.body_limit(boost::none);
    EXPECT_EQ(Put("POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"), 0);
    EXPECT_TRUE(parser_.is_header_done());
  }
  // The status the check gives once `more` has arrived.
  int Put(const std::string& more) {
    left_ += more;
    boost::system::error_code ec;
    // As the connection does: again while the parser takes more.
    while (!ec && !left_.empty() && !parser_.is_done()) {
      left_.erase(0, parser_.put(boost::asio::buffer(left_), ec));
    }
    EXPECT_TRUE(!ec || ec == bhttp::error::need_more) << ec.message();
    return ChunkedWaitStatus(left_);
  }
  const std::string& left() const { return left_; }
  bool done() const { return parser_.is_done(); }

 private:
  bhttp::request_parser<bhttp::string_body> parser_;
  std::string left_;  // what the parser has not consumed
};

// What the check relies on: the parser leaves a chunk-size line and the trailers unconsumed
// until they are whole, however long they grow, and takes the data of a chunk as it comes.
TEST(CheckChunkedWait, SeesWhatTheParserLeaves) {
  ChunkedFeed line;
  EXPECT_EQ(line.Put("5\r\nab"), 0);
  EXPECT_EQ(line.left(), "");
  EXPECT_EQ(line.Put("cde\r\n1;" + std::string(kChunkLineLimit / 2, 'e')), 0);
  EXPECT_EQ(line.Put(std::string(kChunkLineLimit / 2, 'e')), 400);

  ChunkedFeed trailers;
  EXPECT_EQ(trailers.Put("0\r\nX-T: " + std::string(50, 't')), 0);
  EXPECT_EQ(trailers.Put(std::string(20, 't')), 431);
  ChunkedFeed whole;
  EXPECT_EQ(whole.Put("0\r\nX-T: " + std::string(50, 't') + "\r\n\r\n"), 0);
  EXPECT_TRUE(whole.done());
}

}  // namespace
}  // namespace ziphost::http
