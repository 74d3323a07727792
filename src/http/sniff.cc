#include "http/sniff.h"

#include <array>
#include <cstdint>

namespace ziphost::http {
namespace {

bool IsWhitespace(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Control bytes that never occur in text: everything below 0x20 but tab, line feed, form
// feed, carriage return and escape.
bool IsBinaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string_view SkipWhitespace(std::string_view data) {
  size_t i = 0;
  while (i < data.size() && IsWhitespace(data[i])) ++i;
  return data.substr(i);
}

// `data` begins with `tag` (ASCII letters compared case-insensitively), followed by a blank
// or ">".
bool StartsWithTag(std::string_view data, std::string_view tag) {
  if (data.size() <= tag.size()) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    if (AsciiUpper(data[i]) != tag[i]) return false;
  }
  char next = data[tag.size()];
  return next == ' ' || next == '>';
}

bool LooksLikeHtml(std::string_view data) {
  static constexpr std::array<std::string_view, 17> kTags = {"<!DOCTYPE HTML",
                                                             "<HTML",
                                                             "<HEAD",
                                                             "<SCRIPT",
                                                             "<IFRAME",
                                                             "<H1",
                                                             "<DIV",
                                                             "<FONT",
                                                             "<TABLE",
                                                             "<A",
                                                             "<STYLE",
                                                             "<TITLE",
                                                             "<B",
                                                             "<BODY",
                                                             "<BR",
                                                             "<P",
                                                             "<!--"};
  for (std::string_view tag : kTags) {
    if (StartsWithTag(data, tag)) return true;
  }
  return false;
}

// A signature: the bytes at `offset` equal `bytes` ("?" in `bytes` stands for any byte
// when `wildcards` is set).
struct Signature {
  std::string_view bytes;
  std::string_view type;
  size_t offset = 0;
  bool wildcards = false;
};

bool Matches(std::string_view data, const Signature& sig) {
  if (data.size() < sig.offset + sig.bytes.size()) return false;
  for (size_t i = 0; i < sig.bytes.size(); ++i) {
    if (sig.wildcards && sig.bytes[i] == '?') continue;
    if (data[sig.offset + i] != sig.bytes[i]) return false;
  }
  return true;
}

using namespace std::string_view_literals;

// In the standard's order: documents, byte-order marks, images, media, fonts, archives.
constexpr std::array<Signature, 29> kSignatures = {{
    {"%PDF-"sv, "application/pdf"},
    {"%!PS-Adobe-"sv, "application/postscript"},
    {"\xFE\xFF"sv, "text/plain; charset=utf-16be"},
    {"\xFF\xFE"sv, "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF"sv, "text/plain; charset=utf-8"},
    {"\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"},
    {"\x00\x00\x02\x00"sv, "image/x-icon"},
    {"BM"sv, "image/bmp"},
    {"GIF87a"sv, "image/gif"},
    {"GIF89a"sv, "image/gif"},
    {"RIFF????WEBPVP"sv, "image/webp", 0, true},
    {"\x89PNG\r\n\x1A\n"sv, "image/png"},
    {"\xFF\xD8\xFF"sv, "image/jpeg"},
    {"FORM????AIFF"sv, "audio/aiff", 0, true},
    {"ID3"sv, "audio/mpeg"},
    {"OggS\x00"sv, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, "audio/midi"},
    {"RIFF????AVI "sv, "video/avi", 0, true},
    {"RIFF????WAVE"sv, "audio/wave", 0, true},
    {"\x1A\x45\xDF\xA3"sv, "video/webm"},
    {"LP"sv, "application/vnd.ms-fontobject", 34},
    {"\x00\x01\x00\x00"sv, "font/ttf"},
    {"OTTO"sv, "font/otf"},
    {"ttcf"sv, "font/collection"},
    {"wOFF"sv, "font/woff"},
    {"wOF2"sv, "font/woff2"},
    {"\x1F\x8B\x08"sv, "application/x-gzip"},
    {"PK\x03\x04"sv, "application/zip"},
    {"\x00"
     "asm"sv,
     "application/wasm"},
}};

bool StartsWithIgnoringCase(std::string_view data, std::string_view upper_prefix) {
  if (data.size() < upper_prefix.size()) return false;
  for (size_t i = 0; i < upper_prefix.size(); ++i) {
    if (AsciiUpper(data[i]) != upper_prefix[i]) return false;
  }
  return true;
}

// An MP4 file: a first box of type "ftyp" that fits in `data` and names an "mp4" brand,
// as its major brand or among the compatible ones (the version at 12 is skipped).
bool IsMp4(std::string_view data) {
  if (data.size() < 12) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(data.data());
  const uint32_t box_size =
      uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
  if (data.size() < box_size || box_size % 4 != 0 || data.substr(4, 4) != "ftyp") return false;
  if (data.substr(8, 3) == "mp4") return true;
  for (size_t at = 16; at < box_size; at += 4) {
    if (data.substr(at, 3) == "mp4") return true;
  }
  return false;
}

}  // namespace

std::string_view SniffContentType(std::string_view data) {
  data = data.substr(0, kSniffLength);
  std::string_view text = SkipWhitespace(data);
  if (LooksLikeHtml(text)) return "text/html; charset=utf-8";
  if (StartsWithIgnoringCase(text, "<?XML")) return "text/xml; charset=utf-8";
  if (data.starts_with("Rar!\x1A\x07\x00"sv) || data.starts_with("Rar!\x1A\x07\x01\x00"sv)) {
    return "application/x-rar-compressed";
  }
  for (const Signature& sig : kSignatures) {
    if (Matches(data, sig)) return sig.type;
  }
  // The standard checks MP4 among the media. After the whole table the answers are the
  // same: no signature behind it there matches a box that fits in the bytes sniffed.
  if (IsMp4(data)) return "video/mp4";
  for (char c : data) {
    if (IsBinaryByte(static_cast<unsigned char>(c))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace ziphost::http
