/*
 * Opens listening sockets in three steps: the address text is split into host and port, the host
 * is resolved to endpoints, and each endpoint is opened, bound and listened on. An empty host
 * skips the resolver and uses the wildcard addresses. One endpoint's failure does not stop the
 * others; the first error is reported only when no socket was opened.
 */
#include "http/listen_address.h"

#include <algorithm>
#include <boost/asio/ip/v6_only.hpp>

namespace ziphost::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Acceptors = std::vector<std::unique_ptr<tcp::acceptor>>;

// Each step runs only while `ec` is clear, so the first failure is the one reported, and the
// acceptor closes its socket on the way out. Options come before the bind, which is when they
// count.
Result<std::unique_ptr<tcp::acceptor>> Listen(asio::io_context& io, const tcp::endpoint& where,
                                              bool dual_stack) {
  auto acceptor = std::make_unique<tcp::acceptor>(io);
  boost::system::error_code ec;
  acceptor->open(where.protocol(), ec);
  if (!ec) SetListenerOptions(*acceptor, ec);
  if (!ec && where.address().is_v6()) acceptor->set_option(asio::ip::v6_only(!dual_stack), ec);
  if (!ec) acceptor->bind(where, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return Status(IsAddressInUse(ec) ? Status::Kind::kInUse : Status::Kind::kIo,
                  ListenErrorText(ec));
  }
  return acceptor;
}

std::vector<tcp::endpoint> Resolve(asio::io_context& io, const HostPort& where,
                                   boost::system::error_code& ec) {
  std::vector<tcp::endpoint> endpoints;
  tcp::resolver resolver(io);
  auto results = resolver.resolve(where.host, std::to_string(where.port),
                                  tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec) return endpoints;
  for (const auto& entry : results) {
    tcp::endpoint endpoint = entry.endpoint();
    // A resolver may give an address twice, and a second bind to it would fail against our own
    // socket.
    if (std::find(endpoints.begin(), endpoints.end(), endpoint) == endpoints.end()) {
      endpoints.push_back(endpoint);
    }
  }
  return endpoints;
}

}  // namespace

Status ListenError(std::string_view address, std::string_view why, Status::Kind kind) {
  return Status(kind, "listen tcp " + std::string(address) + ": " + std::string(why));
}

Result<HostPort> SplitHostPort(std::string_view address) {
  // The last colon, since an IPv6 host has its own: "[::1]:80" splits into "[::1]" and "80".
  // Without brackets "::1:80" leaves "::1", refused below.
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return ListenError(address, "missing port in address");
  std::string_view host = address.substr(0, colon);
  std::string_view port = address.substr(colon + 1);
  if (host.starts_with('[') && host.ends_with(']')) {
    host = host.substr(1, host.size() - 2);
  } else if (host.find_first_of(":[]") != std::string_view::npos) {
    return ListenError(address, "too many colons in address");
  }
  unsigned value = 0;
  // Five digits reach at most 99999, so the range check below sees a value that has not wrapped.
  bool valid = !port.empty() && port.size() <= 5;
  for (char c : port) {
    valid = valid && c >= '0' && c <= '9';
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (!valid || value > 65535) return ListenError(address, "invalid port");
  return HostPort{std::string(host), static_cast<unsigned short>(value)};
}

bool ReachesBeyondLoopback(std::string_view address) {
  Result<HostPort> where = SplitHostPort(address);
  // OpenListeners refuses such an address too, so nothing would listen.
  if (!where.ok()) return false;
  if (where->host.empty()) return true;
  asio::io_context io;
  boost::system::error_code ec;
  const std::vector<tcp::endpoint> endpoints = Resolve(io, *where, ec);
  return std::any_of(endpoints.begin(), endpoints.end(), [](const tcp::endpoint& endpoint) {
    return !endpoint.address().is_loopback();
  });
}

Result<Acceptors> OpenListeners(asio::io_context& io, std::string_view address) {
  Result<HostPort> where = SplitHostPort(address);
  if (!where.ok()) return where.status();
  std::vector<tcp::endpoint> endpoints;
  bool every_interface = where->host.empty();
  if (every_interface) {
    // One IPv6 socket that takes IPv4 too, or IPv4 alone where IPv6 is missing.
    endpoints = {tcp::endpoint(tcp::v6(), where->port), tcp::endpoint(tcp::v4(), where->port)};
  } else {
    boost::system::error_code ec;
    endpoints = Resolve(io, *where, ec);
    if (ec) return ListenError(address, ec.message());
  }
  Acceptors acceptors;
  Status first_error;
  unsigned short port = where->port;
  for (tcp::endpoint endpoint : endpoints) {
    // With port 0 the system picks one for the first socket opened, and the later endpoints get
    // that same number.
    endpoint.port(port);
    Result<std::unique_ptr<tcp::acceptor>> opened = Listen(io, endpoint, every_interface);
    if (!opened.ok()) {
      if (first_error.ok()) first_error = opened.status();
      continue;
    }
    port = (*opened)->local_endpoint().port();
    acceptors.push_back(std::move(*opened));
    // The IPv6 socket already takes IPv4, so the IPv4 endpoint is tried only after IPv6 failed.
    if (every_interface) break;
  }
  if (acceptors.empty()) {
    if (first_error.ok()) return ListenError(address, "no address to listen on");
    // The kind is kept, so a caller can still tell a port in use from other failures.
    return ListenError(address, first_error.message(), first_error.kind());
  }
  return acceptors;
}

}  // namespace ziphost::http
