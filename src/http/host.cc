/*
 * Splits a host[:port] value into an address and its kind, or gives nothing when a part does not
 * fit. ParseHost goes by the first byte: after "[" the text up to "]" goes to IpLiteralKind, and
 * anything else is cut at the first colon and checked as a name, which is then tried as an IPv4
 * address. A port is checked for digits only, not for its range, and is kept only inside `value`.
 */
#include "http/host.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <cctype>

namespace ziphost::http {
namespace {

// The cast matters where char is signed: isxdigit is undefined for negative values other than EOF,
// which bytes of UTF-8 text would give.
bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)); }

// True for empty text, which is why "localhost:" passes.
bool IsDigits(std::string_view text) {
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Letters, digits, "-._~" and "!$&'()*+,;=": the bytes that stand for themselves in a host.
bool IsHostByte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

// A name or an IPv4 address: host bytes and "%" escapes; empty is allowed.
bool IsRegName(std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '%') {
      // In "a%2" the "%" is at 1, and 1 + 2 is the size, so the escape is refused before a byte
      // past the end is read.
      if (i + 2 >= name.size() || !IsHexDigit(name[i + 1]) || !IsHexDigit(name[i + 2])) {
        return false;
      }
      i += 2;
    } else if (!IsHostByte(name[i])) {
      return false;
    }
  }
  return true;
}

// The caller has already seen the leading v. "v7.fe:x" has its dot at 2, so "7" must be hex and
// "fe:x" host bytes or colons. A dot at 1 ("v.x") leaves no version, and a dot at the end ("v7.")
// no text.
bool IsIpFuture(std::string_view inside) {
  size_t dot = inside.find('.', 1);
  if (dot == std::string_view::npos || dot == 1 || dot + 1 == inside.size()) return false;
  for (char c : inside.substr(1, dot - 1)) {
    if (!IsHexDigit(c)) return false;
  }
  for (char c : inside.substr(dot + 1)) {
    if (!IsHostByte(c) && c != ':') return false;
  }
  return true;
}

// An IPv6 address as a URL host holds it: no zone, which the address parser would take.
bool IsIpv6(std::string_view inside) {
  if (inside.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) return false;
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address_v6(inside, ec);
  return !ec;
}

bool IsIpv4(std::string_view name) {
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address_v4(name, ec);
  return !ec;
}

// What stands between "[" and "]": an IPv6 address or a future form.
std::optional<Host::Kind> IpLiteralKind(std::string_view inside) {
  if (!inside.empty() && (inside[0] == 'v' || inside[0] == 'V')) {
    if (IsIpFuture(inside)) return Host::Kind::kIpFuture;
  } else if (IsIpv6(inside)) {
    return Host::Kind::kIpv6;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Host> ParseHost(std::string_view value) {
  if (value.starts_with('[')) {
    size_t close = value.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // "[]" gives an empty `inside`, which then fails as an IPv6 address.
    const std::string_view inside = value.substr(1, close - 1);
    std::optional<Host::Kind> kind = IpLiteralKind(inside);
    std::string_view rest = value.substr(close + 1);
    if (!kind || !(rest.empty() || (rest[0] == ':' && IsDigits(rest.substr(1))))) {
      return std::nullopt;
    }
    return Host{std::string(value), *kind, std::string(inside)};
  }
  size_t colon = value.find(':');
  // Without a colon, `colon` is npos and this is the whole value. With several, as in "a:1:2", the
  // port is "1:2" and fails the digit check.
  const std::string_view name = value.substr(0, colon);
  if (!IsRegName(name) || (colon != std::string_view::npos && !IsDigits(value.substr(colon + 1)))) {
    return std::nullopt;
  }
  return Host{std::string(value), IsIpv4(name) ? Host::Kind::kIpv4 : Host::Kind::kName,
              std::string(name)};
}

}  // namespace ziphost::http
