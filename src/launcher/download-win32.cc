// The download through WinHTTP, which checks certificates against the system's trusted
// roots. WinHTTP reads no environment variables on Windows (and Wine's reads the Unix
// ones), so the proxy and the hosts reached directly are always set here, by the rules
// of the other platforms.
#include <windows.h>
#include <winhttp.h>
#include <zlib.h>

#include <cstdlib>
#include <cwctype>
#include <optional>

#include "launcher/download.h"
#include "launcher/proxy_env.h"
#include "sys/ascii_case.h"
#include "sys/windows_text.h"

namespace ziphost {
namespace {

constexpr DWORD kMaxRedirects = 10;
constexpr int kConnectTimeoutMs = 30 * 1000;
constexpr int kSendTimeoutMs = 30 * 1000;
constexpr DWORD kStallMs = kStallSeconds * 1000;

class Internet {
 public:
  explicit Internet(HINTERNET h = nullptr) : h_(h) {}
  ~Internet() {
    if (h_) WinHttpCloseHandle(h_);
  }
  Internet(const Internet&) = delete;
  Internet& operator=(const Internet&) = delete;
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_;
};

DownloadFailure Failed(DownloadStage stage, const std::string& url, const std::string& cause) {
  return {stage, Status::Io("Get \"" + url + "\": " + cause)};
}

// The reasons a download meets most, for a winhttp.dll without its texts (Wine's).
struct KnownError {
  DWORD code;
  const char* text;
};
constexpr KnownError kKnownErrors[] = {
    {ERROR_WINHTTP_TIMEOUT, "the operation timed out"},
    {ERROR_WINHTTP_UNRECOGNIZED_SCHEME, "the URL does not use a recognized scheme"},
    {ERROR_WINHTTP_NAME_NOT_RESOLVED, "the server name or address could not be resolved"},
    {ERROR_WINHTTP_CANNOT_CONNECT, "a connection with the server could not be established"},
    {ERROR_WINHTTP_CONNECTION_ERROR, "the connection with the server was reset or ended"},
    {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, "the server's response could not be understood"},
    {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, "a secure connection could not be made"},
    {ERROR_WINHTTP_SECURE_FAILURE, "the server's certificate was refused"},
};

const char* KnownErrorText(DWORD code) {
  for (const KnownError& known : kKnownErrors) {
    if (known.code == code) return known.text;
  }
  return "WinHTTP error";
}

// WinHTTP's own codes have their texts in winhttp.dll, not in the system's table.
std::string ErrorText(DWORD code) {
  if (code == ERROR_WINHTTP_REDIRECT_FAILED) return "stopped after 10 redirects";
  std::string message = SystemMessage(code, GetModuleHandleW(L"winhttp.dll"));
  if (message.empty()) message = KnownErrorText(code);
  return message + " (" + std::to_string(code) + ")";
}

DownloadFailure LastFailure(DownloadStage stage, const std::string& url) {
  return Failed(stage, url, ErrorText(GetLastError()));
}

// A wait for the answer or for more of its body that failed: a time-out there is the
// server falling silent. Wine's WinHTTP gives the socket's own time-out code.
DownloadFailure ReceiveFailure(DownloadStage stage, const std::string& url) {
  const DWORD code = GetLastError();
  if (code != ERROR_WINHTTP_TIMEOUT && code != WSAETIMEDOUT) return LastFailure(stage, url);
  return Failed(stage, url, StallCause());
}

// "http://proxy:3128/" -> "proxy:3128", the form WinHTTP's named proxy takes.
std::wstring ProxyServer(std::string proxy) {
  if (const size_t scheme = proxy.find("://"); scheme != std::string::npos) {
    proxy.erase(0, scheme + 3);
  }
  while (!proxy.empty() && proxy.back() == '/') proxy.pop_back();
  return Widen(proxy);
}

// NO_PROXY's comma list as WinHTTP's bypass list: a domain stands for itself and every
// name below it; "<local>" covers names without a dot such as localhost, and 127.* the
// loopback network, which WinHTTP cannot take as 127.0.0.0/8. 127.0.0.1 is named as well,
// for the WinHTTP of Wine, which matches addresses only in full.
std::wstring BypassList(const std::string& no_proxy) {
  std::string list = "<local>;127.0.0.1;127.*;[::1]";
  for (std::string host : NoProxyHosts(no_proxy)) {
    if (host.find('/') != std::string::npos) continue;
    if (host.front() == '.') host.erase(0, 1);
    list += ";" + host + ";*." + host;
  }
  return Widen(list);
}

// The scheme of `url` in lower case, when it is one ziphost downloads from.
std::optional<DownloadFailure> SchemeOf(const std::string& url, std::string* scheme) {
  if (url.empty()) return Failed(DownloadStage::kRequest, url, "no address given");
  const size_t colon = url.find("://");
  *scheme = colon == std::string::npos ? "" : url.substr(0, colon);
  for (char& c : *scheme) c = AsciiLower(c);
  if (auto refusal = SchemeRefusal(*scheme)) return Failed(DownloadStage::kRequest, url, *refusal);
  return std::nullopt;
}

// A session handle, or nullptr with GetLastError() set.
HINTERNET OpenSession(const std::string& scheme) {
  ProxySettings proxy = ProxyFromEnvironment(scheme, [](const char* n) { return std::getenv(n); });
  // Never WINHTTP_ACCESS_TYPE_DEFAULT_PROXY: the system's proxy is not what ziphost promises.
  // No agent name: the request carries no header of ziphost's own.
  HINTERNET session =
      proxy.proxy.empty()
          ? WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                        WINHTTP_NO_PROXY_BYPASS, 0)
          : WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, ProxyServer(proxy.proxy).c_str(),
                        BypassList(proxy.no_proxy).c_str(), 0);
  if (!session) return nullptr;
  // The receive time-out bounds each wait for more of the body, the answer's head its own.
  WinHttpSetTimeouts(session, 0, kConnectTimeoutMs, kSendTimeoutMs, kStallMs);
  DWORD head_wait = kStallMs;
  WinHttpSetOption(session, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head_wait, sizeof head_wait);
  DWORD redirects = kMaxRedirects;
  WinHttpSetOption(session, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects,
                   sizeof redirects);
  // As on the other platforms, a redirect from https to http is followed too.
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS;
  WinHttpSetOption(session, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  return session;
}

std::wstring HeaderText(HINTERNET request, DWORD what) {
  DWORD bytes = 0;
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &bytes,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return L"";
  std::wstring text(bytes / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &bytes,
                           WINHTTP_NO_HEADER_INDEX)) {
    return L"";
  }
  text.resize(bytes / sizeof(wchar_t));
  return text;
}

// The bytes on the wire that the answer announced, -1 when it did not say.
int64_t WireLength(HINTERNET request) {
  const std::wstring length = HeaderText(request, WINHTTP_QUERY_CONTENT_LENGTH);
  return length.empty() ? -1 : _wtoi64(length.c_str());
}

std::wstring LowerHeader(HINTERNET request, DWORD what) {
  std::wstring text = HeaderText(request, what);
  for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
  return text;
}

bool IsGzip(HINTERNET request) {
  const std::wstring coding = LowerHeader(request, WINHTTP_QUERY_CONTENT_ENCODING);
  return coding == L"gzip" || coding == L"x-gzip";
}

bool IsChunked(HINTERNET request) {
  return LowerHeader(request, WINHTTP_QUERY_TRANSFER_ENCODING).find(L"chunked") !=
         std::wstring::npos;
}

// Undoes a gzip transfer piece by piece as it arrives. WinHTTP's own decoding is left
// off: not every system has it, and with it the announced length no longer tells a
// complete transfer from one cut short.
class Gunzip {
 public:
  Gunzip() : started_(inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK), out_(64 * 1024, '\0') {}
  ~Gunzip() {
    if (started_) inflateEnd(&z_);
  }
  Gunzip(const Gunzip&) = delete;
  Gunzip& operator=(const Gunzip&) = delete;

  // Decodes `piece` and hands the result to `sink`. An error of the sink comes back as it is,
  // bad data as Status::Corrupt. Bytes after the end of the gzip data are ignored.
  Status Feed(std::string_view piece, const BodySink& sink) {
    if (!started_) return Status::Corrupt("gzip decoding could not start");
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z_.avail_in = static_cast<uInt>(piece.size());
    while (!ended_ && (z_.avail_in > 0 || z_.avail_out == 0)) {
      z_.next_out = reinterpret_cast<Bytef*>(out_.data());
      z_.avail_out = static_cast<uInt>(out_.size());
      const int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        return Status::Corrupt(std::string("gzip: ") + (z_.msg ? z_.msg : "invalid data"));
      }
      ended_ = rc == Z_STREAM_END;
      const size_t made = out_.size() - z_.avail_out;
      if (made > 0) {
        if (Status stored = sink(std::string_view(out_.data(), made)); !stored.ok()) {
          return stored;
        }
      }
      if (rc == Z_BUF_ERROR) break;  // needs more input than this piece holds
    }
    return Status::Ok();
  }

  bool ended() const { return ended_; }

 private:
  z_stream z_{};
  bool started_;
  bool ended_ = false;
  std::string out_;
};

// Reads the body to its end. WinHTTP reports a connection that closes early as a plain
// end of the body, so its end is checked here: the announced length reached, or for gzip
// the end of the gzip data. A chunked body has neither (and WinHTTP, Wine's at least,
// does not tell a missing last chunk from a body that ended); the archive's own check of
// every downloaded body refuses one cut short.
std::optional<DownloadFailure> ReadBody(HINTERNET request, const std::string& url,
                                        const BodySink& sink, const ProgressFn& progress) {
  // A chunked body's length is the chunks', whatever Content-Length says beside them.
  const int64_t total = IsChunked(request) ? -1 : WireLength(request);
  std::optional<Gunzip> gunzip;
  if (IsGzip(request)) gunzip.emplace();
  Status sink_error;
  const BodySink store = [&](std::string_view bytes) {
    sink_error = sink(bytes);
    return sink_error;
  };
  int64_t received = 0;
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    DWORD got = 0;
    if (!WinHttpReadData(request, buffer.data(), static_cast<DWORD>(buffer.size()), &got)) {
      return ReceiveFailure(DownloadStage::kBody, url);
    }
    if (got == 0) break;
    const std::string_view piece(buffer.data(), got);
    if (Status fed = gunzip ? gunzip->Feed(piece, store) : store(piece); !fed.ok()) {
      if (!sink_error.ok()) return DownloadFailure{DownloadStage::kBody, sink_error};
      return Failed(DownloadStage::kBody, url, fed.message());
    }
    received += got;
    if (progress) progress(received, total);
  }
  if ((total >= 0 && received < total) || (gunzip && !gunzip->ended())) {
    return Failed(DownloadStage::kBody, url, "unexpected EOF");
  }
  return std::nullopt;
}

}  // namespace

std::optional<DownloadFailure> Download(const std::string& url, const BodySink& sink,
                                        const ProgressFn& progress) {
  std::string scheme;
  if (auto failure = SchemeOf(url, &scheme)) return failure;
  const std::wstring wide_url = Widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide_url.c_str(), 0, 0, &parts)) {
    return LastFailure(DownloadStage::kRequest, url);
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
  target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.empty()) target = L"/";

  Internet session(OpenSession(scheme));
  if (!session) return LastFailure(DownloadStage::kRequest, url);
  Internet connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return LastFailure(DownloadStage::kRequest, url);
  Internet request(
      WinHttpOpenRequest(connection.get(), L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                         WINHTTP_DEFAULT_ACCEPT_TYPES,
                         parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return LastFailure(DownloadStage::kRequest, url);
  // Kept on the request handle, so every redirect asks for gzip too.
  if (!WinHttpAddRequestHeaders(request.get(), L"Accept-Encoding: gzip", static_cast<DWORD>(-1),
                                WINHTTP_ADDREQ_FLAG_ADD) ||
      !WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                          0, 0, 0)) {
    return LastFailure(DownloadStage::kRequest, url);
  }
  if (!WinHttpReceiveResponse(request.get(), nullptr)) {
    return ReceiveFailure(DownloadStage::kRequest, url);
  }

  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return LastFailure(DownloadStage::kRequest, url);
  }
  if (status < 200 || status >= 300) {
    std::string line = std::to_string(status);
    if (std::string reason = Narrow(HeaderText(request.get(), WINHTTP_QUERY_STATUS_TEXT));
        !reason.empty()) {
      line += " " + reason;
    }
    return Failed(DownloadStage::kRequest, url, line);
  }
  return ReadBody(request.get(), url, sink, progress);
}

}  // namespace ziphost
