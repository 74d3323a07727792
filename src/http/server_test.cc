#include "http/server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/serving_threads.h"
#include "http/test_sinks.h"
#include "sys/log.h"

namespace ziphost::http {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Response = bhttp::response<bhttp::string_body>;

// A handler of the tests, which answers wherever it runs.
using PlainHandler = std::function<void(ResponseWriter&, const Request&)>;

// `handler` as the server's: it declines on the loop and runs on the pool, or with
// `on_the_loop` answers where it is first asked.
Handler Handling(PlainHandler handler, bool on_the_loop = false) {
  return [handler = std::move(handler), on_the_loop](ResponseWriter& rw, const Request& req) {
    if (!req.may_wait && !on_the_loop) return Handled::kWouldWait;
    handler(rw, req);
    return Handled::kAnswered;
  };
}

// A server on a loopback port of the system's choosing.
class RunningServer {
 public:
  explicit RunningServer(PlainHandler handler, std::string address = "127.0.0.1:0",
                         bool on_the_loop = false)
      : server_(std::move(address), Handling(std::move(handler), on_the_loop)) {
    Result<int> port = server_.Start();
    EXPECT_TRUE(port.ok()) << port.status().message();
    port_ = port.ok() ? *port : 0;
  }

  void Stop() { server_.Shutdown(); }
  int port() const { return port_; }

 private:
  Server server_;
  int port_ = 0;
};

// A raw client: bytes out as given, replies parsed one by one.
class Client {
 public:
  explicit Client(int port) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }
  void Send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }
  void EndSending() { socket_.shutdown(tcp::socket::shutdown_send); }

  // `head` must be true for the reply to a HEAD request: such a reply can state a length with no
  // body behind it, and the parser would otherwise wait for those bytes.
  Response Read(bool head = false) {
    bhttp::response_parser<bhttp::string_body> parser;
    // Lifts Beast's default limit on the size of a body.
    parser.body_limit(boost::none);
    parser.skip(head);
    boost::system::error_code ec;
    // Bytes read past the end of this reply stay in buffer_, where the next Read or ReadToClose
    // finds them; that is how pipelined replies are told apart.
    bhttp::read(socket_, buffer_, parser, ec);
    EXPECT_FALSE(ec) << ec.message();
    return parser.release();
  }
  // Everything left until the server closes: "" when it closed without a word.
  std::string ReadToClose() {
    // An earlier Read may have taken in more than its own reply, so those bytes come first.
    std::string rest(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    buffer_.clear();
    boost::system::error_code ec;
    char chunk[4096];
    // Runs until a read gives an error. The end of the stream is one, but so is a reset, and the
    // two are not told apart.
    for (size_t n; (n = socket_.read_some(asio::buffer(chunk), ec)) > 0 || !ec;)
      rest.append(chunk, n);
    return rest;
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

// Takes a body whole, and replies with `text` and what it took.
class BodyEcho final : public BodyConsumer {
 public:
  explicit BodyEcho(std::string text) : text_(std::move(text)) {}
  Status Take(std::string_view piece) override {
    body_ += piece;
    return Status::Ok();
  }
  void Finish(ResponseWriter& rw, const Status& read) override {
    rw.Write(text_ + "body=" + (read.ok() ? body_ : read.message()));
  }

 private:
  std::string text_;
  std::string body_;
};

// Echoes what the handler saw, one line each.
void Echo(ResponseWriter& rw, const Request& req) {
  std::string text = req.method + " " + req.path + " ?" + req.query + "\n";
  for (const auto& [name, value] : req.headers) text += name + "=[" + value + "]\n";
  rw.TakeBody(std::make_unique<BodyEcho>(std::move(text)));
}

// Three requests leave in one write, so the server must find each end by itself: no body, a
// counted body, a chunked one. The second also pins how headers reach the handler: names in
// canonical case, blanks around values trimmed, and a repeated name kept as two entries in order.
TEST(Server, KeepAliveAndPipelinedRequestsInOrder) {
  RunningServer server(Echo);
  Client client(server.port());
  client.Send(
      "GET /first HTTP/1.1\r\nHost: h\r\n\r\n"
      "POST /second?a=b?c HTTP/1.1\r\nhost: h\r\nx-savefile: \t name.csv \r\n"
      "X-SAVEFILE: second\r\nContent-Length: 5\r\n\r\nhello"
      "PUT /third HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  Response first = client.Read();
  EXPECT_EQ(first.result_int(), 200);
  EXPECT_EQ(first.body(), "GET /first ?\nHost=[h]\nbody=");
  EXPECT_EQ(first[bhttp::field::content_length], std::to_string(first.body().size()));
  Response second = client.Read();
  // The target is split at its first question mark, so the second one stays in the query "a=b?c".
  EXPECT_EQ(second.body(),
            "POST /second ?a=b?c\nHost=[h]\nX-Savefile=[name.csv]\nX-Savefile=[second]\n"
            "Content-Length=[5]\nbody=hello");
  Response third = client.Read();
  EXPECT_TRUE(third.body().starts_with("PUT /third ?\n")) << third.body();
  EXPECT_TRUE(third.body().ends_with("body=abc")) << third.body();
}

// A reply made on the loop goes out byte for byte as one made on the pool: short ones
// with a length, long ones chunked or (HTTP/1.0) until the close, HEAD without a body,
// a large one bigger than the socket takes at once, as bytes or from pages that only
// the reply holds once the handler has returned.
TEST(Server, RepliesOnTheLoopAreTheRepliesOfThePool) {
  const std::string large = RandomBytes(8 << 20);
  auto handler = [&large](ResponseWriter& rw, const Request& req) {
    if (req.path == "/short") rw.Write("short");
    if (req.path == "/long") rw.Write(std::string(5000, 'x'));
    if (req.path == "/large" || req.path == "/pages") {
      rw.SetContentType("application/octet-stream");
      SharedPages pages = req.path == "/pages" ? PagesOf(large) : nullptr;
      if (pages) {
        rw.WritePages(pages);
      } else {
        rw.Write(large);
      }
      rw.Write("after");
    }
  };
  auto exchange = [&](std::string_view requests, bool on_the_loop) {
    RunningServer server(handler, "127.0.0.1:0", on_the_loop);
    Client client(server.port());
    client.Send(std::string(requests));
    std::string replies = client.ReadToClose();
    // The dates may differ by a second.
    for (size_t at = 0; (at = replies.find("Date: ", at)) != std::string::npos; at += 6) {
      replies.replace(at + 6, replies.find("\r\n", at) - at - 6, "");
    }
    return replies;
  };
  // Each ends with a request that ends its connection.
  const std::string_view pipelines[] = {
      "GET /short HTTP/1.1\r\nHost: h\r\n\r\n"
      "GET /long HTTP/1.1\r\nHost: h\r\n\r\n"
      "HEAD /long HTTP/1.1\r\nHost: h\r\n\r\n"
      "GET /large HTTP/1.1\r\nHost: h\r\n\r\n"
      "GET /missing/../short HTTP/1.1\r\nHost: h\r\n\r\n"
      "GET /long HTTP/1.0\r\n\r\n",
      "GET /pages HTTP/1.1\r\nHost: h\r\n\r\n"
      "HEAD /pages HTTP/1.1\r\nHost: h\r\n\r\n"
      "GET /pages HTTP/1.0\r\n\r\n",
  };
  for (std::string_view requests : pipelines) {
    const std::string on_the_pool = exchange(requests, false);
    const std::string on_the_loop = exchange(requests, true);
    EXPECT_GT(on_the_pool.size(), large.size());
    EXPECT_TRUE(on_the_pool == on_the_loop)
        << on_the_pool.size() << " against " << on_the_loop.size();
  }
}

// The handler answers without touching the 200000 bytes sent to it. The server has to discard
// exactly that many, or it would take body bytes for the next request line.
TEST(Server, UnreadBodyIsSkippedBeforeTheNextRequest) {
  RunningServer server([](ResponseWriter& rw, const Request& req) { rw.Write(req.path); });
  Client client(server.port());
  std::string big(200000, 'x');
  client.Send("POST /ignored HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(big.size()) +
              "\r\n\r\n" + big + "GET /next HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(client.Read().body(), "/ignored");
  EXPECT_EQ(client.Read().body(), "/next");
}

// The handler sees the body in pieces as they arrive, none larger than one read; a sink
// that refuses a piece stops the reading, and the rest is skipped for the next request.
// Counts the pieces of a body; with `refuse`, refuses every piece after the first.
class PieceCounter final : public BodyConsumer {
 public:
  explicit PieceCounter(bool refuse) : refuse_(refuse) {}
  Status Take(std::string_view piece) override {
    if (refuse_ && total_ > 0) return Status::Io("disk full");
    total_ += piece.size();
    ++pieces_;
    largest_ = std::max(largest_, piece.size());
    return Status::Ok();
  }
  void Finish(ResponseWriter& rw, const Status& read) override {
    rw.Write(read.ok() ? std::to_string(total_) + (pieces_ > 1 ? " in pieces" : " at once") +
                             (largest_ <= (1 << 20) ? "" : " too large")
                       : read.message());
  }

 private:
  const bool refuse_;
  size_t total_ = 0, pieces_ = 0, largest_ = 0;
};

TEST(Server, BodyReachesTheConsumerInPiecesAndARefusalStopsIt) {
  RunningServer server([](ResponseWriter& rw, const Request& req) {
    rw.TakeBody(std::make_unique<PieceCounter>(req.path == "/refuse"));
  });
  Client client(server.port());
  const std::string big(3 << 20, 'b');
  const std::string length = "Content-Length: " + std::to_string(big.size()) + "\r\n\r\n";
  client.Send("POST /take HTTP/1.1\r\nHost: h\r\n" + length + big);
  EXPECT_EQ(client.Read().body(), std::to_string(big.size()) + " in pieces");
  client.Send(
      "POST /take HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  EXPECT_EQ(client.Read().body(), "3 at once");
  client.Send("POST /refuse HTTP/1.1\r\nHost: h\r\n" + length + big +
              "GET /take HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(client.Read().body(), "disk full");
  EXPECT_EQ(client.Read().body(), "0 at once");
}

// A body of `pieces` pieces of 256 KiB, which counts how many were asked for.
class CountingSource final : public BodySource {
 public:
  CountingSource(std::atomic<int>& pulled, int pieces) : pulled_(pulled), left_(pieces) {}
  Result<std::string_view> Next() override {
    if (left_ == 0) return std::string_view();
    --left_;
    ++pulled_;
    return std::string_view(piece_);
  }

 private:
  std::atomic<int>& pulled_;
  int left_;
  const std::string piece_ = std::string(256 << 10, 's');
};

// More than the socket's buffers hold, however they are tuned, at 256 KiB a piece.
constexpr int kPiecesBeyondTheSocket = 160;

// Nothing is made ahead of a client that does not read; a HEAD takes what its head needs.
TEST(Server, ASourceIsPulledOnlyAsItsClientReads) {
  std::atomic<int> pulled = 0;
  RunningServer server([&](ResponseWriter& rw, const Request&) {
    rw.SetContentType("application/octet-stream");
    rw.WriteFrom(std::make_unique<CountingSource>(pulled, kPiecesBeyondTheSocket));
  });
  Client head(server.port());
  head.Send("HEAD /x HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(head.Read(/*head=*/true).result_int(), 200);
  EXPECT_EQ(pulled, 1);
  Client paused(server.port());
  paused.Send("GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LT(pulled, kPiecesBeyondTheSocket / 2) << "pulled ahead of the client";
  EXPECT_EQ(paused.Read().body().size(), size_t{kPiecesBeyondTheSocket} << 18);
  EXPECT_EQ(pulled, 1 + kPiecesBeyondTheSocket);
}

// A source that fails after its first piece cuts the reply: no last chunk, a reset.
TEST(Server, ASourceThatFailsCutsTheReply) {
  struct Failing final : BodySource {
    Result<std::string_view> Next() override { return Status::Corrupt("CRC-32 mismatch"); }
  };
  RunningServer server([](ResponseWriter& rw, const Request&) {
    rw.Write(std::string(5000, 'f'));
    rw.WriteFrom(std::make_unique<Failing>());
  });
  Client client(server.port());
  client.Send("GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
  const std::string got = client.ReadToClose();
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got.substr(0, 100);
  EXPECT_FALSE(got.ends_with("0\r\n\r\n")) << "the cut reply passed for whole";
}

// Clients that stop reading a long reply or sending a body, more of them than the pool
// has threads, hold none of them: a request that needs the pool is still answered.
TEST(Server, PausedClientsHoldNoThreadOfThePool) {
  const size_t paused_count = PoolThreadsForThisMachine() + 1;
  std::atomic<int> pulled = 0;
  std::atomic<size_t> bodies = 0;
  RunningServer server([&](ResponseWriter& rw, const Request& req) {
    if (req.path == "/large") {
      rw.WriteFrom(std::make_unique<CountingSource>(pulled, kPiecesBeyondTheSocket));
    } else {
      ++bodies;
      rw.TakeBody(std::make_unique<BodyEcho>(""));
    }
  });
  std::vector<std::unique_ptr<Client>> paused;
  for (size_t i = 0; i < paused_count; ++i) {
    paused.push_back(std::make_unique<Client>(server.port()));
    paused.back()->Send("GET /large HTTP/1.1\r\nHost: h\r\n\r\n");
    paused.push_back(std::make_unique<Client>(server.port()));
    paused.back()->Send("POST /export HTTP/1.1\r\nHost: h\r\nContent-Length: 9\r\n\r\nd");
  }
  while (pulled < static_cast<int>(paused_count) || bodies < paused_count) {
    std::this_thread::yield();
  }
  Client probe(server.port());
  probe.Send("POST /export HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\ndata");
  EXPECT_EQ(probe.Read().body(), "body=data");
  probe.Send("GET /large HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(probe.Read().body().size(), size_t{kPiecesBeyondTheSocket} << 18);
}

// A body that ends before its length reaches the consumer as a read error, after which
// the connection closes: nothing more can come.
TEST(Server, ABodyCutOffIsAnErrorAndTheConnectionCloses) {
  RunningServer server(Echo);
  Client client(server.port());
  client.Send("POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc");
  client.EndSending();
  const std::string got = client.ReadToClose();
  EXPECT_NE(got.find("body=read body from 127.0.0.1:"), std::string::npos) << got;
  EXPECT_TRUE(got.ends_with(": partial message")) << got;
}

// The path is decoded, cleaned and encoded again for Location, with the query carried over as it
// came. So "%2e%2e" acts as "..", and the encoded CR LF in the last case returns as "%0D%0A" and
// cannot start a header line of its own.
TEST(Server, PathsThatCleaningChangesAreRedirected) {
  std::atomic<int> handled = 0;
  RunningServer server([&](ResponseWriter& rw, const Request& req) {
    ++handled;
    rw.Write(req.path);
  });
  struct Case {
    const char* target;
    const char* location;
  };
  const Case cases[] = {
      {"/a/../index.html", "/index.html"},
      {"//index.html", "/index.html"},
      {"/a/%2e%2e/index.html", "/index.html"},
      {"/x/./y?lang=en&q", "/x/y?lang=en&q"},
      {"/..?", "/?"},
      {"/a%20b/../c%0d%0aX:%20y", "/c%0D%0AX:%20y"},
  };
  // One connection serves the whole table, so a redirect must leave it open.
  Client client(server.port());
  for (const Case& c : cases) {
    client.Send(std::string("GET ") + c.target + " HTTP/1.1\r\nHost: h\r\n\r\n");
    Response reply = client.Read();
    EXPECT_EQ(reply.result_int(), 301) << c.target;
    EXPECT_EQ(reply[bhttp::field::location], c.location) << c.target;
  }
  // The redirects come from the server itself; the handler has not run yet.
  EXPECT_EQ(handled, 0);
  // Decoded but already clean: reaches the handler as it is; CONNECT is never cleaned.
  client.Send("GET /a%20b HTTP/1.1\r\nHost: h\r\n\r\nCONNECT /a/../b HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(client.Read().body(), "/a b");
  EXPECT_EQ(client.Read().body(), "/a/../b");
}

// Three ways to fail: no request line, a bad percent escape in the target, and a header line
// without a colon. ReadToClose returns only when the connection ends, so the close is tested along
// with the status.
TEST(Server, UnparseableRequestsGet400AndClose) {
  RunningServer server(Echo);
  for (const char* request : {"\x01\x02 garbage\r\n\r\n", "GET /%zz HTTP/1.1\r\nHost: h\r\n\r\n",
                              "GET / HTTP/1.1\r\nHost: h\r\nBad Header\r\n\r\n"}) {
    Client client(server.port());
    client.Send(request);
    std::string reply = client.ReadToClose();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 Bad Request\r\n")) << request << reply;
    EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << reply;
  }
}

// `count` header lines of `size` bytes each.
std::string Filler(int count, size_t size) {
  // `size` counts the value alone; name, separator and CR LF come on top, so a line of size 60000
  // is 60013 bytes while its index has one digit.
  std::string lines;
  for (int i = 0; i < count; ++i)
    lines += "X-Filler" + std::to_string(i) + ": " + std::string(size, 'a') + "\r\n";
  return lines;
}

// Twenty lines of 60000 pass 1 MiB (1048576 bytes) together, though each is short enough. The
// single line of 70000 stays far below the total and is refused for its own length.
TEST(Server, HeadOverOneMebibyteGets431) {
  RunningServer server(Echo);
  // 1 MiB in all, and one line too long to store.
  for (const std::string& lines : {Filler(20, 60000), Filler(1, 70000)}) {
    Client client(server.port());
    client.Send("GET / HTTP/1.1\r\nHost: h\r\n" + lines + "\r\n");
    std::string reply = client.ReadToClose();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 431 Request Header Fields Too Large\r\n"))
        << reply.substr(0, 100);
  }
  // Sixteen such lines come to about 960000 bytes, under the limit, so the same kind of line is
  // accepted.
  Client fits(server.port());
  fits.Send("GET / HTTP/1.1\r\nHost: h\r\n" + Filler(16, 60000) + "\r\n");
  EXPECT_EQ(fits.Read().result_int(), 200);
}

// The client holds back its body until the interim reply arrives, as a real one may. It is Echo's
// call to ReadBody that brings the 100 out; a server that waited for the body first would hang
// here.
TEST(Server, ContinueIsSentWhenTheHandlerReadsTheBody) {
  RunningServer server(Echo);
  Client client(server.port());
  client.Send("POST /up HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  Response interim = client.Read();
  EXPECT_EQ(interim.result_int(), 100);
  client.Send("data");
  Response reply = client.Read();
  EXPECT_EQ(reply.result_int(), 200);
  EXPECT_TRUE(reply.body().ends_with("body=data")) << reply.body();
}

// The handler writes the same for both methods, so the HEAD reply states the type and the length,
// 8, that a GET would get.
TEST(Server, HeadRunsTheHandlerAndSendsNoBody) {
  RunningServer server([](ResponseWriter& rw, const Request&) { rw.Write("<html>hi"); });
  Client client(server.port());
  client.Send("HEAD / HTTP/1.1\r\nHost: h\r\n\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n");
  Response head = client.Read(/*head=*/true);
  EXPECT_EQ(head[bhttp::field::content_length], "8");
  EXPECT_EQ(head[bhttp::field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(client.Read().body(), "<html>hi");  // the next reply starts right after the head
}

// The client asks to keep the connection, but a body too long to hold has no stated length, and
// HTTP/1.0 has no chunks, so only the close can mark its end. Finding the plain body right after
// the blank line shows that no chunk sizes were mixed in.
TEST(Server, Http10LongBodyEndsWithTheConnection) {
  std::string body(5000, 'q');
  RunningServer server([&](ResponseWriter& rw, const Request&) { rw.Write(body); });
  Client client(server.port());
  client.Send("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  std::string reply = client.ReadToClose();
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(reply.ends_with("\r\n\r\n" + body));
}

// Collects the log of the test in a file of its own.
class CapturedLog {
 public:
  CapturedLog() : file_(std::tmpfile()) { SetLogFdForTesting(fileno(file_)); }
  // The log is turned away from the file before the file is closed, so no line goes to a closed
  // descriptor.
  ~CapturedLog() {
    SetLogFdForTesting(-1);
    std::fclose(file_);
  }
  std::string Text() {
    std::fflush(file_);
    std::string text;
    char chunk[4096];
    // pread takes its own offset and leaves the file position alone, so reading does not disturb
    // where the log writes next.
    for (ssize_t n, at = 0; (n = pread(fileno(file_), chunk, sizeof chunk, at)) > 0; at += n) {
      text.append(chunk, n);
    }
    return text;
  }

 private:
  std::FILE* file_;
};

TEST(Server, HandlerExceptionClosesThatConnectionOnly) {
  // Declared before the server and so destroyed after it: the server has stopped by the time the
  // file closes.
  CapturedLog log;
  RunningServer server([](ResponseWriter& rw, const Request& req) {
    if (req.path == "/throw") throw std::runtime_error("entry table gone");
    rw.Write("fine");
  });
  // Connected before the exception is thrown, to show that an already open connection outlives it.
  Client calm(server.port());
  Client thrower(server.port());
  thrower.Send("GET /throw HTTP/1.1\r\nHost: h\r\n\r\n");
  // The handler threw before writing, and the connection closes without even an error reply.
  EXPECT_EQ(thrower.ReadToClose(), "");
  calm.Send("GET /calm HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(calm.Read().body(), "fine");
  std::string text = log.Text();
  // The log line has to name the client's address as well as the exception's text.
  EXPECT_NE(text.find("127.0.0.1:"), std::string::npos) << text;
  EXPECT_NE(text.find("entry table gone"), std::string::npos) << text;
}

TEST(Server, ShutdownAwaitsRequestsUnderWayAndClosesIdleConnections) {
  std::atomic<int> started = 0;
  RunningServer server([&](ResponseWriter& rw, const Request&) {
    ++started;
    // Longer than the 500 ms between the shutdown's checks of the connections, so the request is
    // normally still in its handler when one takes place.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    rw.Write("finished");
  });
  Client idle(server.port());
  idle.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(idle.Read().body(), "finished");  // now idle between requests
  Client slow(server.port());
  slow.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  // The shutdown begins only once the slow request is in the handler; before that it
  // might still sit in the listener's backlog, which the shutdown rightly resets.
  while (started < 2) std::this_thread::yield();
  std::atomic<bool> shut_down = false;
  // Stop blocks until the slow request has ended, so it needs a thread of its own while this one
  // reads the reply.
  std::thread stopper([&] {
    server.Stop();
    shut_down = true;
  });
  Response reply = slow.Read();
  EXPECT_EQ(reply.body(), "finished");
  EXPECT_EQ(reply[bhttp::field::connection], "close");  // no keep-alive once shutting down
  EXPECT_EQ(idle.ReadToClose(), "");
  stopper.join();
  EXPECT_TRUE(shut_down);
  // The listener is gone.
  asio::io_context io;
  // A new connection to the old port has to be refused.
  tcp::socket probe(io);
  boost::system::error_code ec;
  probe.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()), ec);
  EXPECT_TRUE(ec);
}

// The client never sends a byte, so no request is under way to wait for. The shutdown counts such
// a connection as idle once its grace of a second is over, and it closes without a reply.
TEST(Server, SilentConnectionIsClosedAfterItsGrace) {
  RunningServer server(Echo);
  Client silent(server.port());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // accepted by now
  server.Stop();  // returns once the silent connection has been closed
  EXPECT_EQ(silent.ReadToClose(), "");
}

TEST(Server, ListenErrorsAreReturned) {
  RunningServer taken(Echo);
  const std::string taken_address = "127.0.0.1:" + std::to_string(taken.port());
  for (const std::string& address :
       std::vector<std::string>{"127.0.0.1:65536", "127.0.0.1:http", "127.0.0.1", "::1:80",
                                "no-such-host.invalid:8080", taken_address}) {
    Server server(address, Handling(Echo));
    Status status = server.Start().status();
    EXPECT_FALSE(status.ok()) << address;
    EXPECT_NE(status.message().find(address), std::string::npos) << status.message();
    // Only a port that another socket holds is told apart: the user can pick another.
    EXPECT_EQ(status.kind() == Status::Kind::kInUse, address == taken_address) << address;
  }
}

TEST(Server, LocalhostAndEveryInterface) {
  for (const char* address : {"localhost:0", ":0"}) {
    RunningServer server(Echo, address);
    Client client(server.port());
    client.Send("GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(client.Read().result_int(), 200) << address;
  }
}

TEST(Server, ShutdownBeforeServingEndsAtOnceAndAStopAfterItToo) {
  Server server("127.0.0.1:0", Handling(Echo));
  server.Shutdown();
  EXPECT_FALSE(server.Start().ok());
  server.Shutdown();
}

}  // namespace
}  // namespace ziphost::http
