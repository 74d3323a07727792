/*
 * Turns the raw path of a request into canonical form and back into bytes fit for a URL. Decoding
 * comes before cleaning, so that "%2e%2e" acts as ".."; escaping comes last, for a path sent out
 * again. The functions share no state.
 */
#include "http/clean_path.h"

#include <cstring>
#include <vector>

#include "sys/hex_digit.h"

namespace ziphost::http {
namespace {

bool AllowedInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also matches the terminating zero of its list, so a zero byte has to be ruled out
  // first.
  return c != 0 && std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr;
}

}  // namespace

Result<std::string> PercentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    int high = i + 1 < text.size() ? HexDigitValue(text[i + 1]) : -1;
    int low = i + 2 < text.size() ? HexDigitValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) {
      return Status::Invalid("invalid URL escape \"" + std::string(text.substr(i, 3)) + "\"");
    }
    decoded += static_cast<char>(high * 16 + low);
    // With the loop's own step this passes all three bytes. Decoded output is not scanned again:
    // "%252e" gives "%2e", not ".".
    i += 2;
  }
  return decoded;
}

std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> elements;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(start, end - start);
    if (element == "..") {
      if (!elements.empty()) elements.pop_back();
    } else if (!element.empty() && element != ".") {
      elements.push_back(element);
    }
    start = end + 1;
  }
  std::string cleaned;
  for (std::string_view element : elements) {
    cleaned += '/';
    cleaned += element;
  }
  // The empty test must come first: back() on an empty path is undefined, and an empty path always
  // leaves `cleaned` empty.
  if (cleaned.empty() || path.back() == '/') cleaned += '/';
  return cleaned;
}

std::string EscapePath(std::string_view path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(path.size());
  for (char c : path) {
    auto byte = static_cast<unsigned char>(c);
    if (AllowedInPath(byte)) {
      escaped += c;
    } else {
      escaped += '%';
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 15];
    }
  }
  return escaped;
}

}  // namespace ziphost::http
