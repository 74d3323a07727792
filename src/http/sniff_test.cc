/*
 * Checks the sniffer from outside, through its one public function: a table pairs whole bodies
 * with the type expected, and a second test pins down where the window of bytes it looks at ends.
 * The cases share no state, so a row can be added anywhere in the table.
 */
#include "http/sniff.h"

#include <gtest/gtest.h>

#include <string>

namespace ziphost::http {
namespace {

using namespace std::string_literals;

TEST(SniffContentType, Table) {
  struct Case {
    // A std::string, so that a body can hold NULs. A row whose NULs matter needs the s suffix:
    // without it the literal ends at its first NUL, and "text with a NUL" would sniff as plain
    // text.
    std::string body;
    const char* type;
  };
  // The MP4 rows open with a big-endian box size in octal: \030 is 24, \024 is 20, \020 is 16 and
  // \100 is 64. With size 16 the "mp41" at offset 16 lies outside the box and does not count; 64
  // exceeds the 12 bytes given. Both then fall through to the control-byte check, where the NULs
  // of the size decide.
  const Case cases[] = {
      {"", "text/plain; charset=utf-8"},
      {"Could not find zul-master/x.js", "text/plain; charset=utf-8"},
      {"function f() {\n\treturn 1;\r\n}\f\x1b", "text/plain; charset=utf-8"},
      {"{\"a\": 1}", "text/plain; charset=utf-8"},
      {"<!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {" \r\n\t<html>", "text/html; charset=utf-8"},
      {"<HtMl lang=en>", "text/html; charset=utf-8"},
      {"<!-- note -->", "text/html; charset=utf-8"},
      {"<p>x</p>", "text/html; charset=utf-8"},
      {"<br>", "text/html; charset=utf-8"},
      {"<pre>x</pre>", "text/plain; charset=utf-8"},  // "<P" must end at a blank or ">"
      {"<html", "text/plain; charset=utf-8"},         // no byte after the tag
      {"x <html>", "text/plain; charset=utf-8"},
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xEF\xBB\xBFhello", "text/plain; charset=utf-8"},
      {"\xFE\xFF\x00h", "text/plain; charset=utf-16be"},
      {"\xFF\xFEh\x00", "text/plain; charset=utf-16le"},
      {"\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s, "image/png"},
      {"GIF89a\x01\x00"s, "image/gif"},
      {"GIF87a", "image/gif"},
      {"\xFF\xD8\xFF\xE0\x00\x10JFIF"s, "image/jpeg"},
      {"\x00\x00\x01\x00\x01\x00"s, "image/vnd.microsoft.icon"},
      {"BM\x00\x00"s, "image/bmp"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"\0\0\0\030ftypmp42\x00\x00\x00\x00isommp42"s, "video/mp4"},
      {"\0\0\0\030ftypisom\x00\x00\x02\x00isomiso2"s, "application/octet-stream"},
      {"\0\0\0\024ftypisom\x00\x00\x02\x00mp41"s, "video/mp4"},  // a later brand
      {"\0\0\0\020ftypqt  \x00\x00\x02\x00mp41"s, "application/octet-stream"},
      {"\0\0\0\100ftypmp42"s, "application/octet-stream"},  // box beyond the data
      {"wOF2\x00\x01"s, "font/woff2"},
      {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"PK\x03\x04\x14\x00"s, "application/zip"},
      {"\x00"
       "asm\x01\x00\x00\x00"s,
       "application/wasm"},
      {"Rar!\x1A\x07\x00"s, "application/x-rar-compressed"},
      {"\x00\x01\x02\x03"s, "application/octet-stream"},
      {"text with a NUL\x00"s, "application/octet-stream"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the printed body tells which row
  // failed.
  for (const Case& c : cases) EXPECT_EQ(SniffContentType(c.body), c.type) << c.body;
}

TEST(SniffContentType, LooksAtTheFirst512BytesOnly) {
  std::string text(kSniffLength, 'a');
  // The NUL sits at index 512, the first byte outside the window.
  EXPECT_EQ(SniffContentType(text + "\x00\x01"s), "text/plain; charset=utf-8");
  // Here 511 letters put the control byte at index 511, the last one looked at.
  EXPECT_EQ(SniffContentType(text.substr(1) + "\x01"s), "application/octet-stream");
  // HTML after 512 blanks is past the window.
  EXPECT_EQ(SniffContentType(std::string(kSniffLength, ' ') + "<html>"),
            "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace ziphost::http
