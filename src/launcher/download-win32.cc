// The download through WinHTTP, which checks certificates against the system's trusted
// roots. WinHTTP reads no environment variables on Windows (and Wine's reads the Unix
// ones), so the proxy and the hosts reached directly are always set here, by the rules
// of the other platforms.
#include <windows.h>
#include <winhttp.h>

#include <cstdlib>

#include "launcher/download.h"
#include "launcher/proxy_env.h"
#include "sys/windows_text.h"

namespace ziphost {
namespace {

constexpr DWORD kMaxRedirects = 10;
constexpr int kConnectTimeoutMs = 30 * 1000;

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

// WinHTTP's own codes have their texts in winhttp.dll, not in the system's table.
std::string ErrorText(DWORD code) {
  if (code == ERROR_WINHTTP_REDIRECT_FAILED) return "stopped after 10 redirects";
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                     FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 GetModuleHandleW(L"winhttp.dll"), code, 0,
                                 reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = n > 0 ? Narrow(std::wstring_view(text, n)) : "";
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  if (message.empty()) message = "WinHTTP error";
  return message + " (" + std::to_string(code) + ")";
}

DownloadFailure LastFailure(DownloadStage stage, const std::string& url) {
  return Failed(stage, url, ErrorText(GetLastError()));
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
// loopback network, which WinHTTP cannot take as 127.0.0.0/8.
std::wstring BypassList(const std::string& no_proxy) {
  std::string list = "<local>;127.*;[::1]";
  size_t begin = 0;
  while (begin <= no_proxy.size()) {
    const size_t end = std::min(no_proxy.find(',', begin), no_proxy.size());
    std::string host = no_proxy.substr(begin, end - begin);
    begin = end + 1;
    while (!host.empty() && host.front() == ' ') host.erase(0, 1);
    while (!host.empty() && host.back() == ' ') host.pop_back();
    if (host.empty() || host.find('/') != std::string::npos) continue;
    if (host == "*") {
      list += ";*";
      continue;
    }
    if (host.front() == '.') host.erase(0, 1);
    list += ";" + host + ";*." + host;
  }
  return Widen(list);
}

// The scheme of `url` in lower case, when it is one ziphost downloads from.
std::optional<DownloadFailure> SchemeOf(const std::string& url, std::string* scheme) {
  if (url.empty()) return Failed(DownloadStage::kRequest, url, "no address given");
  const size_t colon = url.find("://");
  if (colon == std::string::npos || colon == 0) {
    return Failed(DownloadStage::kRequest, url, "the address has no http:// or https:// scheme");
  }
  *scheme = url.substr(0, colon);
  for (char& c : *scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (*scheme != "http" && *scheme != "https") {
    return Failed(DownloadStage::kRequest, url, "unsupported protocol scheme \"" + *scheme + "\"");
  }
  return std::nullopt;
}

// A session handle, or nullptr with GetLastError() set.
HINTERNET OpenSession(const std::string& scheme) {
  ProxySettings proxy = ProxyFromEnvironment(scheme, [](const char* n) { return std::getenv(n); });
  // Never WINHTTP_ACCESS_TYPE_DEFAULT_PROXY: the system's proxy is not what ziphost promises.
  HINTERNET session =
      proxy.proxy.empty()
          ? WinHttpOpen(L"ziphost", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                        WINHTTP_NO_PROXY_BYPASS, 0)
          : WinHttpOpen(L"ziphost", WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                        ProxyServer(proxy.proxy).c_str(), BypassList(proxy.no_proxy).c_str(), 0);
  if (!session) return nullptr;
  WinHttpSetTimeouts(session, 0, kConnectTimeoutMs, 30 * 1000, 30 * 1000);
  DWORD redirects = kMaxRedirects;
  WinHttpSetOption(session, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects,
                   sizeof redirects);
  // As on the other platforms, a redirect from https to http is followed too.
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS;
  WinHttpSetOption(session, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  // Asks for gzip and undoes it; a system without the option just gets the plain body.
  DWORD decompression = WINHTTP_DECOMPRESSION_FLAG_GZIP;
  WinHttpSetOption(session, WINHTTP_OPTION_DECOMPRESSION, &decompression, sizeof decompression);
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

// The body's length for the progress line, when the bytes on the wire are the body's.
int64_t BodyLength(HINTERNET request) {
  if (!HeaderText(request, WINHTTP_QUERY_CONTENT_ENCODING).empty()) return -1;
  const std::wstring length = HeaderText(request, WINHTTP_QUERY_CONTENT_LENGTH);
  return length.empty() ? -1 : _wtoi64(length.c_str());
}

std::optional<DownloadFailure> ReadBody(HINTERNET request, const std::string& url,
                                        const BodySink& sink, const ProgressFn& progress) {
  const int64_t total = BodyLength(request);
  int64_t received = 0;
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    DWORD got = 0;
    if (!WinHttpReadData(request, buffer.data(), static_cast<DWORD>(buffer.size()), &got)) {
      return LastFailure(DownloadStage::kBody, url);
    }
    if (got == 0) return std::nullopt;
    if (Status stored = sink(std::string_view(buffer.data(), got)); !stored.ok()) {
      return DownloadFailure{DownloadStage::kBody, stored};
    }
    received += got;
    if (progress) progress(received, total);
  }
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
  Internet request(WinHttpOpenRequest(connection.get(), L"GET", target.c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE
                                                                             : 0));
  if (!request) return LastFailure(DownloadStage::kRequest, url);
  if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                          WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(request.get(), nullptr)) {
    return LastFailure(DownloadStage::kRequest, url);
  }

  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                           WINHTTP_NO_HEADER_INDEX)) {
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
