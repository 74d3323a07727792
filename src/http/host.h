// Host: the Host header of a request, parsed once, where the request checks read it, and
// handed to the handler on the Request, so that nobody reads the header's text again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ziphost::http {

struct Host {
  enum class Kind { kName, kIpv4, kIpv6, kIpFuture };

  std::string value;        // the header's value as sent, for log lines
  Kind kind = Kind::kName;  // what `address` is
  // A name as sent (its case and "%" escapes kept; empty when the value is empty or
  // ":port"), an IPv4 address, or what stands between "[" and "]".
  std::string address{};
};

// `value` when it is host[:port]: the port digits, perhaps none; the host a name (the
// bytes that stand for themselves in a URL host, and "%" escapes), an IPv4 address, or in
// brackets an IPv6 address without a zone or a future form "v<hex>.<text>". Nothing else.
std::optional<Host> ParseHost(std::string_view value);

}  // namespace ziphost::http
