#include "launcher/running_instance.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "http/listen_address.h"
#include "launcher/browser.h"
#include "launcher/index_entry.h"
#include "launcher/page_address.h"
#include "sys/log.h"
#include "zip/archive.h"

namespace ziphost {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Runs the operation just started on `io` to its end; false when `deadline` came first.
// Each step of the question blocks this way, all of them against the one deadline.
bool Finish(asio::io_context& io, Clock::time_point deadline) {
  io.restart();
  io.run_until(deadline);
  return io.stopped();
}

// The reply to "GET /" from `authority` ("host:port"), with a body of at most `limit`
// bytes; false when there is none by `deadline` (the socket then closes unanswered).
bool GetRoot(const std::string& authority, size_t limit, Clock::time_point deadline,
             bhttp::response<bhttp::string_body>& reply) {
  Result<http::HostPort> where = http::SplitHostPort(authority);
  if (!where.ok()) return false;
  asio::io_context io;
  boost::system::error_code ec = asio::error::timed_out;
  tcp::resolver resolver(io);
  tcp::resolver::results_type endpoints;
  resolver.async_resolve(where->host, std::to_string(where->port), tcp::resolver::numeric_service,
                         [&](auto error, auto results) {
                           ec = error;
                           endpoints = std::move(results);
                         });
  if (!Finish(io, deadline) || ec) return false;

  tcp::socket socket(io);
  ec = asio::error::timed_out;
  asio::async_connect(socket, endpoints, [&](auto error, const auto&) { ec = error; });
  if (!Finish(io, deadline) || ec) return false;

  bhttp::request<bhttp::empty_body> request(bhttp::verb::get, "/", 11);
  request.set(bhttp::field::host, authority);
  ec = asio::error::timed_out;
  bhttp::async_write(socket, request, [&](auto error, size_t) { ec = error; });
  if (!Finish(io, deadline) || ec) return false;

  boost::beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(limit);
  ec = asio::error::timed_out;
  bhttp::async_read(socket, buffer, parser, [&](auto error, size_t) { ec = error; });
  if (!Finish(io, deadline) || ec) return false;
  reply = parser.release();
  return true;
}

}  // namespace

std::string AskedAddress(const std::string& listen_to) {
  constexpr std::string_view kScheme = "http://";
  return PageAddress(listen_to).substr(kScheme.size());
}

bool AnswersRootWith(const std::string& listen_to, std::string_view index,
                     std::chrono::milliseconds bound) {
  bhttp::response<bhttp::string_body> reply;
  return GetRoot(AskedAddress(listen_to), index.size(), Clock::now() + bound, reply) &&
         reply.result() == bhttp::status::ok && reply.body() == index;
}

bool HandOverToRunningZiphost(const Status& listen_error, const std::string& listen_to,
                              const zip::Archive& archive, const std::string& indexdir,
                              bool browse) {
  if (listen_error.kind() != Status::Kind::kInUse) return false;
  const std::optional<uint32_t> found = archive.Find(IndexEntryName(indexdir));
  if (!found) return false;
  Result<std::string> index = archive.Read(archive.entries()[*found]);
  if (!index.ok() || !AnswersRootWith(listen_to, *index)) return false;
  const std::string page = PageAddress(listen_to) + "/";
  Logf(
      "A ziphost already serves this application at %s; %s. To stop that ziphost, type quit "
      "in its own window",
      page.c_str(), browse ? "opening it in the browser" : "open it in a browser");
  if (browse) OpenBrowser(0, listen_to);
  return true;
}

}  // namespace ziphost
