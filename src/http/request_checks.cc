#include "http/request_checks.h"

#include <boost/beast/core/string.hpp>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

namespace ziphost::http {
namespace {

namespace bhttp = boost::beast::http;
using boost::beast::iequals;

constexpr Refusal kNoHost{400, "400 Bad Request: missing Host header"};
constexpr Refusal kTwoHosts{400, "400 Bad Request: more than one Host header"};
constexpr Refusal kBadHost{400, "400 Bad Request: malformed Host header"};
constexpr Refusal kChunkedNotLast{400, "400 Bad Request: chunked is not the final transfer coding"};
constexpr Refusal kChunkedTwice{400, "400 Bad Request: chunked applied more than once"};
constexpr Refusal kUnknownCoding{501, "501 Not Implemented: unsupported transfer coding"};
constexpr Refusal kUnknownExpectation{417, "417 Expectation Failed"};
constexpr Refusal kLongChunkLine{400, "400 Bad Request: chunk-size line too long"};

std::optional<Refusal> CheckHost(const bhttp::request_header<>& head, std::optional<Host>& host) {
  auto [first, end] = head.equal_range(bhttp::field::host);
  if (first == end) return head.version() >= 11 ? std::optional(kNoHost) : std::nullopt;
  if (std::next(first) != end) return kTwoHosts;
  host = ParseHost(first->value());
  if (!host) return kBadHost;
  return std::nullopt;
}

// The codings of every Transfer-Encoding line in order, blanks around them dropped.
std::vector<std::string_view> TransferCodings(const bhttp::request_header<>& head) {
  std::vector<std::string_view> codings;
  auto [first, end] = head.equal_range(bhttp::field::transfer_encoding);
  for (auto field = first; field != end; ++field) {
    std::string_view list = field->value();
    while (!list.empty()) {
      size_t comma = list.find(',');
      std::string_view coding = list.substr(0, comma);
      list = comma == std::string_view::npos ? "" : list.substr(comma + 1);
      size_t start = coding.find_first_not_of(" \t");
      if (start == std::string_view::npos) continue;  // an empty member of the list
      codings.push_back(coding.substr(start, coding.find_last_not_of(" \t") + 1 - start));
    }
  }
  return codings;
}

// The only coding the server understands is chunked, so the only body framing it takes
// from Transfer-Encoding is chunked alone. `chunked` guards against the parser reading a
// list otherwise than this does: a body it does not frame as chunked is never taken.
std::optional<Refusal> CheckTransferEncoding(const bhttp::request_header<>& head, bool chunked) {
  if (head.find(bhttp::field::transfer_encoding) == head.end()) return std::nullopt;
  std::vector<std::string_view> codings = TransferCodings(head);
  if (codings.empty() || !iequals(codings.back(), "chunked") || !chunked) return kChunkedNotLast;
  codings.pop_back();
  for (std::string_view coding : codings) {
    if (iequals(coding, "chunked")) return kChunkedTwice;
  }
  if (!codings.empty()) return kUnknownCoding;
  return std::nullopt;
}

// The one expectation the server meets is a field that says "100-continue" and nothing
// else, the form the body reading answers; any other it cannot meet, and says so at once.
// An empty field expects nothing.
std::optional<Refusal> CheckExpect(const bhttp::request_header<>& head) {
  auto [first, end] = head.equal_range(bhttp::field::expect);
  for (auto field = first; field != end; ++field) {
    if (!field->value().empty() && !iequals(field->value(), "100-continue")) {
      return kUnknownExpectation;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Refusal> CheckRequestHead(const bhttp::request_header<>& head, bool chunked,
                                        std::optional<Host>* host) {
  if (auto refusal = CheckTransferEncoding(head, chunked)) return refusal;
  std::optional<Host> parsed;
  if (auto refusal = CheckHost(head, parsed)) return refusal;
  if (host) *host = std::move(parsed);
  return CheckExpect(head);
}

bool ServeAsHttp11(boost::asio::mutable_buffer head) {
  constexpr std::string_view kMajor = " HTTP/1.";
  char* bytes = static_cast<char*>(head.data());
  std::string_view text(bytes, head.size());
  size_t line_end = text.find("\r\n");
  if (line_end == std::string_view::npos || line_end <= kMajor.size()) return false;
  size_t minor = line_end - 1;
  if (text.substr(minor - kMajor.size(), kMajor.size()) != kMajor) return false;
  if (bytes[minor] < '2' || bytes[minor] > '9') return false;
  bytes[minor] = '1';
  return true;
}

bool HasBareLineFeed(std::string_view head, size_t from) {
  for (size_t at = head.find('\n', from); at != std::string_view::npos;
       at = head.find('\n', at + 1)) {
    if (at == 0 || head[at - 1] != '\r') return true;
  }
  return false;
}

// Only the first bytes are looked at, so that trailers arriving a few bytes at a time are
// not searched anew from their start at each read.
std::optional<Refusal> CheckChunkedWait(std::string_view waiting, size_t trailers_limit) {
  if (waiting.starts_with("\r\n")) waiting.remove_prefix(2);
  const std::string_view first = waiting.substr(0, kChunkLineLimit + 2);
  const size_t line_end = first.find("\r\n");
  if (line_end == std::string_view::npos) {
    return first.size() > kChunkLineLimit ? std::optional(kLongChunkLine) : std::nullopt;
  }
  // A chunk of data has a size with a digit other than 0; the last chunk's is all zeros.
  const size_t digits = first.find_first_not_of("0123456789abcdefABCDEF");
  const bool last = digits > 0 && first.substr(0, digits).find_first_not_of('0') == first.npos;
  if (last && waiting.size() > trailers_limit) return kLongTrailers;
  return std::nullopt;
}

}  // namespace ziphost::http
