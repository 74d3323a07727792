/*
 * Turns a parsed request head into the Request a handler reads, normalizing header names and
 * splitting the target before decoding its path; a path that fails to decode yields an error
 * instead of a Request.
 */
#include "http/request.h"

#include "http/build_request.h"
#include "http/clean_path.h"

namespace ziphost::http {
namespace {

std::string_view TrimBlanks(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}

}  // namespace

// Request::Values compares names exactly, so lookups must use this form: "ETag" is stored as
// "Etag".
std::string CanonicalHeaderName(std::string_view name) {
  std::string canonical(name);
  bool upper = true;
  for (char& c : canonical) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return canonical;
}

Target SplitTarget(std::string_view target) {
  Target split;
  size_t question = target.find('?');
  split.path = target.substr(0, question);
  if (question != std::string_view::npos) {
    split.query = target.substr(question + 1);
    // Tells "/a?" from "/a", since both leave the query empty.
    split.has_query = true;
  }
  size_t scheme_end = split.path.find("://");
  if (!split.path.starts_with('/') && scheme_end != std::string_view::npos) {
    size_t path_start = split.path.find('/', scheme_end + 3);
    split.path = path_start == std::string_view::npos ? "" : split.path.substr(path_start);
  }
  return split;
}

Result<Request> BuildRequest(const boost::beast::http::request_header<>& head,
                             std::optional<Host> host) {
  Request request;
  request.host = std::move(host);
  request.method = std::string(head.method_string());
  request.version = head.version() >= 11 ? 11 : 10;
  for (const auto& field : head) {
    request.headers.emplace_back(CanonicalHeaderName(field.name_string()),
                                 std::string(TrimBlanks(field.value())));
  }
  Target target = SplitTarget(head.target());
  // Decoding follows the split so that an encoded "%3F" stays in the path rather than starting a
  // query. The query itself stays encoded.
  Result<std::string> path = PercentDecode(target.path);
  if (!path.ok()) return path.status();
  request.path = std::move(*path);
  request.query = std::string(target.query);
  return request;
}

}  // namespace ziphost::http
