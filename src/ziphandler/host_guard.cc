#include "ziphandler/host_guard.h"

#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/string.hpp>
#include <cctype>

namespace ziphost {
namespace {

bool IsIpv4(std::string_view text) {
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address_v4(text, ec);
  return !ec;
}

bool IsIpv6(std::string_view text) {
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address_v6(text, ec);
  return !ec;
}

// True when `port` is what may follow the host in a Host header: nothing, or ":digits".
bool IsPortPart(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

bool IsAllowedOfflineHost(std::string_view host_header, std::string_view bind) {
  if (host_header.empty()) return true;
  if (host_header.front() == '[') {
    const size_t close = host_header.find(']');
    return close != std::string_view::npos && IsPortPart(host_header.substr(close + 1)) &&
           IsIpv6(host_header.substr(1, close - 1));
  }
  const size_t colon = host_header.find(':');
  const std::string_view host = host_header.substr(0, colon);
  if (colon != std::string_view::npos && !IsPortPart(host_header.substr(colon))) return false;
  return IsIpv4(host) || boost::beast::iequals(host, "localhost") ||
         (!bind.empty() && boost::beast::iequals(host, bind));
}

}  // namespace ziphost
