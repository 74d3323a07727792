#include "launcher/lower_case.h"

#include <cstdint>

namespace ziphost {
namespace {

// A range of upper-case letters whose lower case lies `delta` away. With `alternating`,
// only every second code point from `first` on is upper case (the pairs of the Latin
// Extended and Cyrillic blocks).
struct CaseRange {
  char32_t first;
  char32_t last;
  int32_t delta;
  bool alternating;
};

constexpr CaseRange kRanges[] = {
    {0x41, 0x5A, 32, false},        {0xC0, 0xD6, 32, false},        {0xD8, 0xDE, 32, false},
    {0x100, 0x12F, 1, true},        {0x130, 0x130, -199, false},  // İ -> i
    {0x132, 0x137, 1, true},        {0x139, 0x148, 1, true},        {0x14A, 0x177, 1, true},
    {0x178, 0x178, -121, false},  // Ÿ -> ÿ
    {0x179, 0x17E, 1, true},        {0x1CD, 0x1DC, 1, true},        {0x1DE, 0x1EF, 1, true},
    {0x1F8, 0x21F, 1, true},        {0x222, 0x233, 1, true},        {0x246, 0x24F, 1, true},
    {0x386, 0x386, 38, false},      {0x388, 0x38A, 37, false},      {0x38C, 0x38C, 64, false},
    {0x38E, 0x38F, 63, false},      {0x391, 0x3A1, 32, false},      {0x3A3, 0x3AB, 32, false},
    {0x3D8, 0x3EF, 1, true},        {0x400, 0x40F, 80, false},      {0x410, 0x42F, 32, false},
    {0x460, 0x481, 1, true},        {0x48A, 0x4BF, 1, true},        {0x4C0, 0x4C0, 15, false},
    {0x4C1, 0x4CE, 1, true},        {0x4D0, 0x52F, 1, true},        {0x531, 0x556, 48, false},
    {0x1E00, 0x1E95, 1, true},      {0x1E9E, 0x1E9E, -7615, false}, {0x1EA0, 0x1EFF, 1, true},
    {0x2126, 0x2126, -7517, false},  // Ohm sign -> ω
    {0x212A, 0x212A, -8383, false},  // Kelvin sign -> k
    {0x212B, 0x212B, -8262, false},  // Angstrom sign -> å
    {0xFF21, 0xFF3A, 32, false},
};

char32_t ToLower(char32_t c) {
  for (const CaseRange& r : kRanges) {
    if (c < r.first || c > r.last) continue;
    if (r.alternating && (c - r.first) % 2 != 0) return c;
    return static_cast<char32_t>(static_cast<int32_t>(c) + r.delta);
  }
  return c;
}

// Decodes one well-formed UTF-8 sequence at the start of `s`; 0 when there is none.
size_t DecodeUtf8(std::string_view s, char32_t* c) {
  const auto byte = [&s](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  size_t length;
  char32_t min;
  if (b0 < 0x80) {
    *c = b0;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, min = 0x80, *c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, min = 0x800, *c = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, min = 0x10000, *c = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    *c = (*c << 6) | (byte(i) & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
  if (*c < min || (*c >= 0xD800 && *c <= 0xDFFF) || *c > 0x10FFFF) return 0;
  return length;
}

void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::string LowerCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t c;
    size_t length = DecodeUtf8(text, &c);
    if (length == 0) {
      out.push_back(text[0]);
      text.remove_prefix(1);
      continue;
    }
    AppendUtf8(ToLower(c), &out);
    text.remove_prefix(length);
  }
  return out;
}

}  // namespace ziphost
