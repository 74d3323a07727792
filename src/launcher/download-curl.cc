// The download through libcurl. libcurl's own reading of the proxy variables differs from
// what ziphost promises (it ignores upper-case HTTP_PROXY, for one), so the proxy and the
// hosts reached directly are always set here and libcurl never looks at the environment.
#include <curl/curl.h>

#include <boost/beast/http/status.hpp>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "launcher/download.h"
#include "launcher/proxy_env.h"

namespace ziphost {
namespace {

constexpr long kMaxRedirects = 10;
constexpr long kConnectTimeoutSeconds = 30;

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

using Clock = std::chrono::steady_clock;

// What the callbacks learn of the answer while it arrives.
struct Transfer {
  const BodySink* sink = nullptr;
  const ProgressFn* progress = nullptr;
  long status = 0;        // of the latest status line: the final answer's in the end
  std::string reason;     // its reason phrase, as sent
  bool answered = false;  // the head of a 2xx answer is complete: what follows is its body
  bool refused = false;   // a body of a non-2xx answer arrived and the transfer was stopped
  bool stalled = false;   // nothing arrived for kStallSeconds and the transfer was stopped
  Clock::time_point last_arrival = Clock::now();  // of a header line or a piece of body
  Status sink_error;
};

bool IsSuccess(long status) { return status >= 200 && status < 300; }

// HTTP/2 has no reason phrases; an answer without one still deserves a readable error.
std::string_view StandardReason(long status) {
  namespace bhttp = boost::beast::http;
  if (status < 100 || status > 999) return "";
  bhttp::status known = bhttp::int_to_status(static_cast<unsigned>(status));
  return known == bhttp::status::unknown ? "" : bhttp::obsolete_reason(known);
}

std::string TrimLineEnd(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

// A status line "HTTP/1.1 404 Not Found" starts each answer, redirects included.
void ReadStatusLine(std::string_view line, Transfer* t) {
  size_t space = line.find(' ');
  if (space == std::string_view::npos) return;
  std::string_view rest = line.substr(space + 1);
  t->status = std::strtol(std::string(rest.substr(0, 3)).c_str(), nullptr, 10);
  t->reason = rest.size() > 4 ? TrimLineEnd(rest.substr(4)) : "";
  if (t->reason.empty()) t->reason = StandardReason(t->status);
  t->answered = false;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->last_arrival = Clock::now();
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    ReadStatusLine(line, t);
  } else if (line == "\r\n" || line == "\n") {
    t->answered = IsSuccess(t->status);
  }
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->last_arrival = Clock::now();
  if (!IsSuccess(t->status)) {
    t->refused = true;  // an error page is not the archive: no need to fetch it whole
    return 0;
  }
  t->sink_error = (*t->sink)(std::string_view(data, size * count));
  return t->sink_error.ok() ? size * count : 0;
}

// libcurl calls this about once a second even while nothing arrives, so it also ends a
// transfer that has fallen silent.
int OnProgress(void* user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (Clock::now() - t->last_arrival >= std::chrono::seconds(kStallSeconds)) {
    t->stalled = true;
    return 1;
  }
  // Only the final answer's body counts, not the bodies of redirects.
  if (t->answered && *t->progress) (*t->progress)(received, total > 0 ? total : -1);
  return 0;
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

DownloadFailure Failed(DownloadStage stage, const std::string& url, const std::string& cause) {
  return {stage, Status::Io("Get \"" + url + "\": " + cause)};
}

// The address's scheme, when it is one ziphost downloads from.
std::optional<DownloadFailure> SchemeOf(const std::string& url, std::string* scheme) {
  std::unique_ptr<CURLU, CurlDeleter> parsed(curl_url());
  if (!parsed) return Failed(DownloadStage::kRequest, url, "out of memory");
  if (url.empty()) return Failed(DownloadStage::kRequest, url, "no address given");
  CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc == CURLUE_BAD_SCHEME) return Failed(DownloadStage::kRequest, url, *SchemeRefusal(""));
  if (rc != CURLUE_OK) return Failed(DownloadStage::kRequest, url, curl_url_strerror(rc));
  char* part = nullptr;
  rc = curl_url_get(parsed.get(), CURLUPART_SCHEME, &part, 0);
  if (rc != CURLUE_OK) return Failed(DownloadStage::kRequest, url, curl_url_strerror(rc));
  *scheme = part;
  curl_free(part);
  if (auto refusal = SchemeRefusal(*scheme)) return Failed(DownloadStage::kRequest, url, *refusal);
  return std::nullopt;
}

void Configure(CURL* curl, const std::string& url, const std::string& scheme, Transfer* t,
               char* error_buffer) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");

  ProxySettings proxy = ProxyFromEnvironment(scheme, [](const char* n) { return std::getenv(n); });
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.proxy.c_str());  // "" means none
  curl_easy_setopt(curl, CURLOPT_NOPROXY, proxy.no_proxy.c_str());
  // The proxy's answer to CONNECT is not the server's answer.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // OpenSSL-based tools take their trusted roots from the file this names.
  if (const char* roots = std::getenv("SSL_CERT_FILE"); roots != nullptr && *roots != '\0') {
    curl_easy_setopt(curl, CURLOPT_CAINFO, roots);
  }

  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, t);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

}  // namespace

std::optional<DownloadFailure> Download(const std::string& url, const BodySink& sink,
                                        const ProgressFn& progress) {
  std::string scheme;
  if (auto failure = SchemeOf(url, &scheme)) return failure;
  GlobalInit();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Failed(DownloadStage::kRequest, url, "cannot start the HTTP client");

  Transfer t;
  t.sink = &sink;
  t.progress = &progress;
  char error_buffer[CURL_ERROR_SIZE] = "";
  Configure(curl.get(), url, scheme, &t, error_buffer);
  CURLcode rc = curl_easy_perform(curl.get());

  if (!t.sink_error.ok()) return DownloadFailure{DownloadStage::kBody, t.sink_error};
  const DownloadStage stage = t.answered ? DownloadStage::kBody : DownloadStage::kRequest;
  if (t.stalled) return Failed(stage, url, StallCause());
  if (t.refused || (rc == CURLE_OK && !IsSuccess(t.status))) {
    std::string status = std::to_string(t.status);
    if (!t.reason.empty()) status += " " + t.reason;
    return Failed(DownloadStage::kRequest, url, status);
  }
  if (rc == CURLE_OK) return std::nullopt;
  if (rc == CURLE_TOO_MANY_REDIRECTS) {
    return Failed(DownloadStage::kRequest, url, "stopped after 10 redirects");
  }
  std::string cause = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);
  return Failed(stage, url, cause);
}

}  // namespace ziphost
