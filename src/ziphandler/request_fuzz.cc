// Fuzzes what a client can send: the input is the byte stream of one connection, served
// by the server's own connection code over a socket pair, so heads are parsed, targets
// split and percent-decoded, paths cleaned, requests pipelined, bodies read (or cut off),
// and each request dispatched by the handler to files of a small archive or to the
// offline endpoint. What comes back must be well-framed replies, one per request.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/connection.h"
#include "http/request_checks.h"
#include "sys/log.h"
#include "zip/test_zip_writer.h"
#include "ziphandler/entry_cache.h"
#include "ziphandler/zip_handler.h"

namespace ziphost {
namespace {

namespace fs = std::filesystem;
namespace bhttp = boost::beast::http;

// The files a request can reach: small and large, stored and deflated, a directory, two
// entries of one name, and entries that cannot be read.
std::string FixtureArchive() {
  using namespace zip::testing;
  FixtureEntry bad_crc = Stored("zul-master/damaged.txt", "good bytes, wrong sum");
  bad_crc.crc32 = 1;
  FixtureEntry bad_method = Stored("zul-master/method.bin", "imploded?");
  bad_method.method = 6;
  FixtureEntry bad_deflate = Deflated("zul-master/broken.js", "var x = 1;");
  bad_deflate.raw = std::string("\xff\xff\xff", 3);
  return ZipBytes({Stored("zul-master/index.html", "<!doctype html><p>hello</p>\n"),
                   Deflated("zul-master/pureengine.js", "var isOffline = false;\n"),
                   Deflated("zul-master/big.txt", std::string(5000, 'x')),
                   Stored("zul-master/css/", ""), Stored("zul-master/twice.txt", "one\n"),
                   Deflated("zul-master/twice.txt", "two\n"), bad_crc, bad_method, bad_deflate});
}

// Everything the handler needs, made once. Exports land in a directory of their own,
// the working directory while an input runs, emptied after every input.
struct Fixture {
  fs::path root;
  fs::path exports;
  std::unique_ptr<zip::Archive> archive;
  std::unique_ptr<EntryCache> cache;  // as ziphost serves: through the cache
  StopChannel stop;
  ZipHandler handler;
  http::Handler confined;
  http::ConnectionRegistry registry;

  Fixture() {
    char dir_template[] = "/tmp/request_fuzz.XXXXXX";
    if (!mkdtemp(dir_template)) std::abort();
    root = dir_template;
    exports = root / "exports";
    fs::create_directory(exports);
    std::ofstream(root / "site.zip", std::ios::binary) << FixtureArchive();
    auto opened = zip::Archive::Open(root / "site.zip");
    if (!opened.ok()) std::abort();
    archive = std::move(*opened);
    SetLogFdForTesting(open("/dev/null", O_WRONLY));
    // The first stop is taken at once; every later one returns without waiting.
    std::thread([this] { stop.Receive(); }).detach();

    cache = std::make_unique<EntryCache>(*archive);
    handler =
        ZipHandler{.zipdata = archive.get(),
                   .subdirinzip = "zul-master",
                   .offline = {.stop = &stop, .script = {.scriptlang = "cmd"}, .bind = "localhost"},
                   .cache = cache.get()};
    confined = [this](http::ResponseWriter& rw, const http::Request& req) {
      http::Request copy = req;
      for (auto& [name, value] : copy.headers) {
        if (name == "X-Savefile") value = Confined(value);
      }
      return handler.ServeHTTP(rw, copy);
    };
  }

  // An export name is followed wherever it points; the fuzzer keeps every name inside
  // the exports directory, whatever else it holds.
  static std::string Confined(std::string name) {
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    if (name == "." || name == "..") name = "_" + name;
    return name;
  }

  // Runs one connection in the exports directory; the fuzzer's own files (its corpus,
  // its crash reports) stay relative to the directory it was started in.
  void Serve(boost::asio::ip::tcp::socket& socket) {
    const fs::path started_in = fs::current_path();
    fs::current_path(exports);
    // The pool is the loop itself: whatever blocks, blocks the one connection there is.
    const http::ConnectionShared shared{confined, registry, socket.get_executor(),
                                        std::chrono::milliseconds(0)};
    auto& io = static_cast<boost::asio::io_context&>(socket.get_executor().context());
    boost::asio::co_spawn(io, http::ServeConnection(socket, shared, nullptr),
                          boost::asio::detached);
    io.run();
    fs::current_path(started_in);
    RemoveExports();
  }

  void RemoveExports() {
    std::error_code ignored;
    for (const auto& file : fs::directory_iterator(exports, ignored)) {
      fs::remove_all(file.path(), ignored);
    }
  }
};

struct RemovedAtExit {
  fs::path dir;
  ~RemovedAtExit() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

// Writes `input` to `fd`, then half-closes it, while reading every reply into `output`, so
// neither side can block the other. Closes `fd`.
void PlayClient(int fd, const uint8_t* input, size_t size, std::string* output) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  size_t sent = 0;
  bool half_closed = false;
  char sink[65536];
  for (;;) {
    if (sent == size && !half_closed) {
      shutdown(fd, SHUT_WR);
      half_closed = true;
    }
    pollfd p = {fd, static_cast<short>(POLLIN | (half_closed ? 0 : POLLOUT)), 0};
    if (poll(&p, 1, -1) < 0) break;
    if (p.revents & POLLOUT) {
      ssize_t n = send(fd, input + sent, size - sent, MSG_NOSIGNAL);
      // A server that closed early takes no more; the rest is dropped.
      sent = n < 0 ? size : sent + n;
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = read(fd, sink, sizeof sink);
      if (n == 0 || (n < 0 && errno != EAGAIN)) break;
      if (n > 0) output->append(sink, n);
    }
  }
  close(fd);
}

// A body that is skipped over, however long it says it is: the check needs the framing.
struct SkippedBody {
  struct value_type {};
  struct reader {
    template <bool isRequest, class Fields>
    reader(bhttp::header<isRequest, Fields>&, value_type&) {}
    void init(const boost::optional<uint64_t>&, boost::system::error_code& ec) { ec = {}; }
    template <class Buffers>
    size_t put(const Buffers& buffers, boost::system::error_code& ec) {
      ec = {};
      return boost::asio::buffer_size(buffers);
    }
    void finish(boost::system::error_code& ec) { ec = {}; }
  };
};

// Feeds `stream` to `parser` until it has a whole message, the bytes end or they do not
// parse; drops what it used from `stream`.
template <class Parser>
boost::system::error_code Parse(Parser& parser, std::string_view& stream) {
  parser.body_limit(boost::none);
  parser.eager(true);
  boost::system::error_code ec;
  while (!parser.is_done() && !stream.empty()) {
    stream.remove_prefix(parser.put(boost::asio::buffer(stream.data(), stream.size()), ec));
    if (ec) return ec;
  }
  if (!parser.is_done()) parser.put_eof(ec);
  return ec;
}

// Whether each request in the client's bytes is a HEAD, in order, as far as they parse.
// A later HTTP/1 version the parser refuses is read as 1.1, as the server serves it.
std::vector<bool> HeadRequests(std::string_view input) {
  std::vector<bool> heads;
  std::string served_as_http11;  // the rest of the input once a version was rewritten
  while (!input.empty()) {
    bhttp::request_parser<SkippedBody> parser;
    parser.header_limit(1 << 20);
    boost::system::error_code ec;
    try {
      ec = Parse(parser, input);
    } catch (const std::length_error&) {
      break;  // a header line the server cannot store either: it answers 431 and closes
    }
    if (ec == bhttp::error::bad_version) {
      std::string rest(input);
      if (http::ServeAsHttp11(boost::asio::buffer(rest))) {
        served_as_http11 = std::move(rest);
        input = served_as_http11;
        continue;
      }
    }
    if (!parser.is_header_done()) break;
    heads.push_back(parser.get().method() == bhttp::verb::head);
    if (ec) break;
  }
  return heads;
}

bool KnownStatus(unsigned status) {
  switch (status) {
    case 100:
    case 200:
    case 301:
    case 400:
    case 403:
    case 404:
    case 417:
    case 431:
    case 500:
    case 501:
      return true;
    default:
      return false;
  }
}

// A request the server refuses before routing: what follows its head cannot be trusted
// to be a request, so the connection ends with the reply.
bool RefusedStatus(unsigned status) {
  return status == 400 || status == 417 || status == 431 || status == 501;
}

// The server's bytes must be whole replies with statuses it makes, one final reply per
// request at most (a 400 or 431 may answer bytes that never became a request), until a
// reply that closes the connection, as every refusal does.
void CheckReplies(std::string_view input, std::string_view output) {
  const std::vector<bool> heads = HeadRequests(input);
  size_t answered = 0;
  while (!output.empty()) {
    bhttp::response_parser<SkippedBody> parser;
    if (answered < heads.size() && heads[answered]) parser.skip(true);
    if (Parse(parser, output) || !parser.is_done()) __builtin_trap();
    const auto& reply = parser.get();
    if (!KnownStatus(reply.result_int())) __builtin_trap();
    if (reply.result_int() == 100) continue;
    if (++answered > heads.size() + 1) __builtin_trap();
    if (!reply.keep_alive()) return;
    if (RefusedStatus(reply.result_int())) __builtin_trap();
  }
}

}  // namespace
}  // namespace ziphost

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Never destroyed: the stop channel's receiver may still wait on it at exit.
  static ziphost::Fixture* fixture = new ziphost::Fixture;
  static const ziphost::RemovedAtExit remover{fixture->root};
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  std::string replies;
  std::thread client(ziphost::PlayClient, fds[0], data, size, &replies);

  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.assign(boost::asio::ip::tcp::v4(), fds[1]);
  fixture->Serve(socket);
  client.join();
  ziphost::CheckReplies(std::string_view(reinterpret_cast<const char*>(data), size), replies);
  return 0;
}
