#include "http/connection.h"

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "http/build_request.h"
#include "http/clean_path.h"
#include "http/continue_gate.h"
#include "http/framed_response_writer.h"
#include "http/head_reader.h"
#include "http/reply_sink.h"
#include "http/request_checks.h"
#include "http/sink_body.h"
#include "http/stall_timer.h"
#include "sys/log.h"

namespace ziphost::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Parser = bhttp::request_parser<SinkBody>;
using Phase = ConnectionRegistry::Phase;

constexpr uint32_t kHeaderLimit = 1 << 20;
// What a request head usually fits in, and what the read buffer of a connection waiting
// for its next request holds: 10,000 idle connections then take 10 MiB of it, and a
// longer head takes one read more.
constexpr size_t kFirstRead = 1024;
// The most one read of a body under way takes, and so the most a consumer is handed at a
// time. On loopback a big body takes half the
// time in 1 MiB reads as in 64 KiB ones (fewer wake-ups and acknowledgements), but each
// costs its mebibyte while the body arrives: only kLargeReaders bodies at once read that
// large, so that many clients posting at once cannot make the buffers add up.
constexpr size_t kBodyRead = 64 * 1024;
constexpr size_t kLargeBodyRead = 1024 * 1024;
constexpr int kLargeReaders = 8;
// The most the read buffer may hold: a head, or the trailers that count against its
// limit, and one read more. The parser's limits and the chunked body's bounds keep it
// below this; the limit stands in case they miss something.
constexpr size_t kReadBufferLimit = kHeaderLimit + kLargeBodyRead + 64 * 1024;

// One of the kLargeReaders turns at large reads, held while it lives, if one was free.
class LargeReadTurn {
 public:
  LargeReadTurn() : held_(Taken().fetch_add(1) < kLargeReaders) {
    if (!held_) Taken().fetch_sub(1);
  }
  ~LargeReadTurn() {
    if (held_) Taken().fetch_sub(1);
  }
  LargeReadTurn(const LargeReadTurn&) = delete;
  LargeReadTurn& operator=(const LargeReadTurn&) = delete;

  size_t read_size() const { return held_ ? kLargeBodyRead : kBodyRead; }

 private:
  static std::atomic<int>& Taken() {
    static std::atomic<int> taken{0};
    return taken;
  }

  const bool held_;
};

// An error of the parser's own: the request broke its rules (or ended inside them).
bool IsParseError(const boost::system::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category();
}

// Why a request cut by the stall timer ended.
std::string StalledClient() {
  const auto limit =
      std::chrono::duration_cast<std::chrono::seconds>(ConnectionRegistry::kStalledRequest);
  return "the client sent nothing for " + std::to_string(limit.count()) +
         " s while ziphost was stopping";
}

std::string FormatRemote(const tcp::socket& socket) {
  boost::system::error_code ec;
  tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return "unknown address";
  asio::ip::address address = peer.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  std::string host = address.to_string();
  if (address.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(peer.port());
}

// Runs `work` on `pool` while the calling coroutine waits, and resumes it on its own
// executor with what `work` returned or threw.
template <class Work>
asio::awaitable<std::invoke_result_t<Work&>> OnPool(const asio::any_io_executor& pool, Work work) {
  std::optional<std::invoke_result_t<Work&>> result;
  std::exception_ptr thrown;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&](auto resume) {
        asio::post(pool, [&, resume = std::move(resume)]() mutable {
          try {
            result.emplace(work());
          } catch (...) {
            thrown = std::current_exception();
          }
          const auto loop = asio::get_associated_executor(resume);
          asio::post(loop, std::move(resume));
        });
      },
      asio::use_awaitable);
  if (thrown) std::rethrow_exception(thrown);
  co_return std::move(*result);
}

// How reading a request's body ended.
struct BodyEnd {
  Status status;                        // ok, or why the reading stopped
  std::optional<Refusal> refusal = {};  // the body broke the rules: the server answers it
};

// Where the reply a consumer writes goes when the server answers the request itself.
class DroppedReply final : public OutputSink {
 public:
  Status Send(std::initializer_list<std::string_view>) override { return Status::Ok(); }
};

class Connection {
 public:
  Connection(tcp::socket& socket, const ConnectionShared& shared, ConnectionRegistry::Entry* entry)
      : socket_(socket),
        shared_(shared),
        registry_(shared.registry),
        entry_(entry),
        stall_(socket.get_executor(), ConnectionRegistry::kStalledRequest,
               [this] { CutStalled(); }) {}

  asio::awaitable<void> Serve();

 private:
  enum class Next { kContinue, kClose, kCloseGently };

  asio::awaitable<Next> ServeOne();
  asio::awaitable<boost::system::error_code> ReadHead(std::optional<Parser>& parser);
  asio::awaitable<Next> ReplyToReadError(const boost::system::error_code& ec);
  // `host`: the Host header as the checks parsed it, which the request carries on.
  asio::awaitable<Next> Route(Parser& parser, std::optional<Host> host);
  // Frames and sends the reply to `request`, then reads what is left of its body.
  asio::awaitable<Next> Answer(Parser& parser, Request& request, const Target& target,
                               bool keep_alive);
  bool AnsweredWithoutHandler(bhttp::verb method, const std::string& path, const Target& target,
                              FramedResponseWriter& writer);
  // Asks the handler on the loop, and on the pool when it would wait. False when it threw.
  asio::awaitable<bool> RunHandler(Request& request, ResponseWriter& reply, ReplySink& sink);
  // Runs `work` (handler code) where it is called, logging what it throws; false then.
  template <class Work>
  bool Guarded(Work work);
  // Sends the rest of the body from `source`: the pool makes each piece only once the
  // socket has taken the one before. A HEAD reply needs no more than its head.
  asio::awaitable<void> SendFrom(BodySource& source, FramedResponseWriter& writer, ReplySink& sink,
                                 bool head);
  // Reads the body into `consumer`, then lets it write the reply on the pool. A body
  // refused is answered here instead: the consumer's reply goes nowhere. Gives how the
  // connection goes on, when it does not go on with the reply.
  asio::awaitable<std::optional<Next>> FeedBody(Parser& parser, BodyConsumer& consumer,
                                                ResponseWriter& reply, FramedResponseWriter& writer,
                                                ReplySink& sink);
  asio::awaitable<Next> Reply(int code, std::string_view body);
  asio::awaitable<BodyEnd> ReadBody(Parser& parser, BodyConsumer* consumer);
  asio::awaitable<void> Close(Next how);
  // The client has taken or sent nothing for too long during the shutdown: the socket
  // closes at once, with a reset, and every wait on it ends.
  void CutStalled();
  std::string_view Unconsumed() const {
    return {static_cast<const char*>(buffer_.data().data()), buffer_.size()};
  }

  tcp::socket& socket_;
  const ConnectionShared& shared_;
  ConnectionRegistry& registry_;
  ConnectionRegistry::Entry* const entry_;
  std::string remote_;
  beast::flat_buffer buffer_{kReadBufferLimit};  // bytes read ahead: the next pipelined request
  bool peer_done_ = false;                       // a read found the end of the client's stream
  StallTimer stall_;                             // cuts the request whose client holds the shutdown
};

asio::awaitable<void> Connection::Serve() {
  remote_ = FormatRemote(socket_);
  boost::system::error_code ignored;
  socket_.set_option(tcp::no_delay(true), ignored);
  registry_.OnShutdown(entry_, stall_.WatchFromAnyThread());
  Next next = Next::kContinue;
  try {
    while ((next = co_await ServeOne()) == Next::kContinue) {
      if (!registry_.Enter(entry_, Phase::kWaiting)) break;
    }
  } catch (const std::exception& e) {
    Logf("http: serving %s: %s", remote_.c_str(), e.what());
    next = Next::kClose;
  }
  co_await Close(next);
}

asio::awaitable<Connection::Next> Connection::ServeOne() {
  boost::system::error_code ec;
  // Read the first bytes before counting a head as arriving, so that a waiting connection
  // can be closed by a shutdown at once.
  if (buffer_.size() == 0) {
    if (buffer_.capacity() > kFirstRead) buffer_.shrink_to_fit();
    // An interrupt that came before this read had nothing to cancel.
    if (registry_.Interrupted(entry_)) co_return Next::kClose;
    buffer_.commit(co_await socket_.async_read_some(buffer_.prepare(kFirstRead),
                                                    asio::redirect_error(asio::use_awaitable, ec)));
    if (ec) co_return Next::kClose;
  }
  // A head that never completes must not hold a shutdown: until it is whole, the request
  // is not under way.
  if (!registry_.Enter(entry_, Phase::kHead)) co_return Next::kClose;
  std::optional<Parser> parser;
  ec = co_await ReadHead(parser);
  if (ec == bhttp::error::bad_version && ServeAsHttp11(buffer_.data())) {
    ec = co_await ReadHead(parser);
  }
  if (!registry_.Enter(entry_, Phase::kServing)) co_return Next::kClose;
  if (ec) co_return co_await ReplyToReadError(ec);
  std::optional<Host> host;
  if (auto refusal = CheckRequestHead(parser->get(), parser->chunked(), &host)) {
    co_return co_await Reply(refusal->status, refusal->body);
  }
  co_return co_await Route(*parser, std::move(host));
}

asio::awaitable<boost::system::error_code> Connection::ReadHead(std::optional<Parser>& parser) {
  parser.emplace();
  parser->header_limit(kHeaderLimit);
  parser->body_limit(boost::none);  // exports of any size are welcome
  co_return co_await http::ReadHead(socket_, buffer_, *parser, [this](size_t held) {
    return registry_.HeadArrived(entry_, held);
  });
}

asio::awaitable<Connection::Next> Connection::ReplyToReadError(
    const boost::system::error_code& ec) {
  if (ec == bhttp::error::header_limit) {
    co_return co_await Reply(431, "431 Request Header Fields Too Large");
  }
  // A client that closes between or inside requests ends the connection, nothing more.
  if (!IsParseError(ec) || ec == bhttp::error::end_of_stream ||
      ec == bhttp::error::partial_message) {
    co_return Next::kClose;
  }
  co_return co_await Reply(400, "400 Bad Request");
}

// `body` is written out before the first suspension: a temporary does for it.
asio::awaitable<Connection::Next> Connection::Reply(int code, std::string_view body) {
  ReplySink sink(socket_, &stall_);
  FramedResponseWriter writer(sink,
                              RequestFraming{.version = 11, .head = false, .keep_alive = false});
  writer.SetStatus(code);
  writer.SetContentType("text/plain; charset=utf-8");
  writer.Write(body);
  writer.Finish();
  (void)co_await sink.Flush();
  co_return Next::kCloseGently;
}

asio::awaitable<Connection::Next> Connection::Route(Parser& parser, std::optional<Host> host) {
  Result<Request> request = BuildRequest(parser.get(), std::move(host));
  if (!request.ok()) {
    co_return co_await Reply(400, "400 Bad Request: " + request.status().message());
  }
  // Where an HTTP/1.0 request's chunked body ends, a peer on the way that knows no chunked
  // coding may see otherwise: nothing after it is taken as a request.
  const bool keep_alive =
      parser.get().keep_alive() && (request->version >= 11 || !parser.chunked());
  co_return co_await Answer(parser, *request, SplitTarget(parser.get().target()), keep_alive);
}

asio::awaitable<Connection::Next> Connection::Answer(Parser& parser, Request& request,
                                                     const Target& target, bool keep_alive) {
  const auto method = parser.get().method();
  ReplySink sink(socket_, &stall_);
  FramedResponseWriter writer(sink, {.version = request.version,
                                     .head = method == bhttp::verb::head,
                                     .keep_alive = keep_alive,
                                     .closing = &registry_.ShuttingDownFlag()});
  std::optional<ContinueGate> gate;
  if (!parser.is_done() && ExpectsContinue(request)) gate.emplace(writer, sink);
  ResponseWriter& reply = gate ? static_cast<ResponseWriter&>(*gate) : writer;
  if (!AnsweredWithoutHandler(method, request.path, target, writer)) {
    if (!co_await RunHandler(request, reply, sink)) co_return Next::kClose;
    if (auto source = writer.TakeSource()) {
      co_await SendFrom(*source, writer, sink, method == bhttp::verb::head);
    }
    if (auto consumer = writer.TakeConsumer()) {
      std::optional<Next> next = co_await FeedBody(parser, *consumer, reply, writer, sink);
      if (next) co_return *next;
    }
  }
  // A body still held back now is refused, and the reply says the connection ends.
  if (gate) gate->Finish();
  writer.Finish();
  Status sent = co_await sink.Flush();
  bool body_left = !parser.is_done();
  if (!sent.ok() || writer.failed()) co_return Next::kClose;
  if (!writer.keep_alive()) co_return body_left ? Next::kCloseGently : Next::kClose;
  if (body_left) {
    // A body refused after its reply has gone: the client reads the reply before the close.
    const BodyEnd dropped = co_await ReadBody(parser, nullptr);
    if (dropped.refusal) co_return Next::kCloseGently;
    if (!dropped.status.ok()) co_return Next::kClose;
  }
  co_return Next::kContinue;
}

// "OPTIONS *" asks what the server can do, not for a path: it is here, nothing more to
// say. A path that cleaning changes is redirected to its clean form, and a CONNECT to a
// host has nothing here to reach. None of them goes to the handler.
bool Connection::AnsweredWithoutHandler(bhttp::verb method, const std::string& path,
                                        const Target& target, FramedResponseWriter& writer) {
  if (method == bhttp::verb::options && target.path == "*" && !target.has_query) return true;
  if (method == bhttp::verb::connect) {
    if (path.starts_with('/')) return false;
    writer.SetStatus(404);
    writer.Write("404 page not found\n");
    return true;
  }
  std::string cleaned = CleanPath(path);
  if (cleaned == path) return false;
  std::string location = EscapePath(cleaned);
  if (target.has_query) location.append("?").append(target.query);
  writer.SetStatus(301);
  writer.AddHeader("Location", std::move(location));
  return true;
}

template <class Work>
bool Connection::Guarded(Work work) {
  try {
    work();
    return true;
  } catch (const std::exception& e) {
    Logf("http: handler failed serving %s: %s", remote_.c_str(), e.what());
  } catch (...) {
    Logf("http: handler failed serving %s: unknown exception", remote_.c_str());
  }
  return false;
}

// What the handler writes on the pool waits in the sink for the loop to send.
asio::awaitable<bool> Connection::RunHandler(Request& request, ResponseWriter& reply,
                                             ReplySink& sink) {
  Handled handled = Handled::kAnswered;
  request.may_wait = false;
  if (!Guarded([&] { handled = shared_.handler(reply, request); })) co_return false;
  if (handled == Handled::kAnswered) co_return true;
  request.may_wait = true;
  sink.set_on_loop(false);
  const bool ran = co_await OnPool(
      shared_.pool, [&] { return Guarded([&] { (void)shared_.handler(reply, request); }); });
  sink.set_on_loop(true);
  co_return ran;
}

asio::awaitable<void> Connection::SendFrom(BodySource& source, FramedResponseWriter& writer,
                                           ReplySink& sink, bool head) {
  while (!writer.failed() && !(head && writer.head_sent())) {
    if (!(co_await sink.Flush()).ok()) co_return;
    std::optional<Result<std::string_view>> piece;
    const bool pulled = co_await OnPool(
        shared_.pool, [&] { return Guarded([&] { piece.emplace(source.Next()); }); });
    if (!pulled || !piece->ok()) {
      writer.Cut();
      co_return;
    }
    if ((*piece)->empty()) co_return;
    writer.Write(**piece);
  }
}

asio::awaitable<std::optional<Connection::Next>> Connection::FeedBody(Parser& parser,
                                                                      BodyConsumer& consumer,
                                                                      ResponseWriter& reply,
                                                                      FramedResponseWriter& writer,
                                                                      ReplySink& sink) {
  BodyEnd read;
  read.status = co_await sink.Flush();  // "100 Continue", when the client waits for it
  if (read.status.ok()) read = co_await ReadBody(parser, &consumer);
  DroppedReply nowhere;
  FramedResponseWriter dropped(nowhere, {});
  ResponseWriter& to = read.refusal ? dropped : reply;
  sink.set_on_loop(false);
  const bool finished = co_await OnPool(
      shared_.pool, [&] { return Guarded([&] { consumer.Finish(to, read.status); }); });
  sink.set_on_loop(true);
  if (!finished) co_return Next::kClose;
  if (!read.refusal) co_return std::nullopt;
  // After a reply begun, another would only garble it.
  if (writer.head_sent()) co_return Next::kClose;
  co_return co_await Reply(read.refusal->status, read.refusal->body);
}

// Reads what is left of the body on the loop; each read's bytes go from the read buffer
// to `consumer` on the pool, which is not held between reads. A null `consumer` drops
// the body (one the handler ignored).
asio::awaitable<BodyEnd> Connection::ReadBody(Parser& parser, BodyConsumer* consumer) {
  SinkBody::value_type& body = parser.get().body();
  body.consumer = consumer;
  const LargeReadTurn turn;
  boost::system::error_code ec;
  std::optional<Refusal> refusal;
  auto put = [&] {
    try {
      buffer_.consume(parser.put(buffer_.data(), ec));
    } catch (const std::length_error&) {
      // The parser stores no single trailer line over 64 KiB, as no header line.
      refusal = kLongTrailers;
    }
    return true;
  };
  bool read = buffer_.size() == 0;
  while (!ec && !refusal && !parser.is_done()) {
    if (read) {
      // A read after the end of the stream would wait for an event that never comes.
      if (!peer_done_) {
        const ClientWait wait(&stall_);
        buffer_.commit(co_await socket_.async_read_some(
            buffer_.prepare(turn.read_size()), asio::redirect_error(asio::use_awaitable, ec)));
      }
      if (peer_done_ || ec == asio::error::eof) {
        peer_done_ = true;
        ec = bhttp::error::partial_message;
      }
      if (ec) break;
    }
    if (consumer) {
      co_await OnPool(shared_.pool, put);
    } else {
      put();
    }
    read = ec == bhttp::error::need_more || buffer_.size() == 0;
    if (ec == bhttp::error::need_more) {
      ec = {};
      if (parser.chunked()) refusal = CheckChunkedWait(Unconsumed(), kHeaderLimit);
    }
  }
  body.consumer = nullptr;
  // What is left is at most the start of the next request: the read buffer shrinks back.
  if (buffer_.capacity() > kFirstRead) buffer_.shrink_to_fit();
  if (!body.refused.ok()) co_return BodyEnd{std::exchange(body.refused, Status::Ok())};
  const bool malformed = ec && ec != bhttp::error::partial_message && IsParseError(ec);
  if (malformed) refusal = Refusal{400, "400 Bad Request"};
  if (refusal) {
    co_return BodyEnd{Status::Invalid("read body from " + remote_ + ": " +
                                      (malformed ? ec.message() : std::string(refusal->body))),
                      refusal};
  }
  if (ec) {
    const std::string why = stall_.stalled() ? StalledClient() : ec.message();
    co_return BodyEnd{Status::Io("read body from " + remote_ + ": " + why)};
  }
  co_return BodyEnd{Status::Ok()};
}

void Connection::CutStalled() {
  registry_.CountStalled();
  boost::system::error_code ignored;
  socket_.set_option(asio::socket_base::linger(true, 0), ignored);
  // Cancelled first: under Wine a completion port's write under way outlives the close.
  socket_.cancel(ignored);
  socket_.close(ignored);
}

asio::awaitable<void> Connection::Close(Next how) {
  boost::system::error_code ignored;
  if (how == Next::kCloseGently) {
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    if (shared_.close_linger.count() > 0) {
      asio::steady_timer linger(socket_.get_executor(), shared_.close_linger);
      co_await linger.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
  }
  registry_.Remove(entry_);
  socket_.close(ignored);
}

}  // namespace

asio::awaitable<void> ServeConnection(tcp::socket& socket, const ConnectionShared& shared,
                                      ConnectionRegistry::Entry* entry) {
  Connection connection(socket, shared, entry);
  co_await connection.Serve();
}

}  // namespace ziphost::http
