#include "launcher/flag_values.h"

#include <cstdio>
#include <limits>
#include <optional>

#include "sys/hex_digit.h"
#include "sys/quoted.h"

namespace ziphost {
namespace {

Status ParseError() { return Status::Invalid("parse error"); }
Status RangeError() { return Status::Invalid("value out of range"); }

// The magnitude in `base`, as long as it fits 64 unsigned bits.
Result<uint64_t> ParseMagnitude(std::string_view digits, int base) {
  if (digits.empty()) return ParseError();
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t n = 0;
  for (char c : digits) {
    const int digit = HexDigitValue(c);
    if (digit < 0 || digit >= base) return ParseError();
    if (n > (kMax - digit) / base) return RangeError();
    n = n * base + digit;
  }
  return n;
}

// The code point of the UTF-8 sequence at the start of `text` and its length, or nothing
// when the bytes are not a well-formed sequence (overlong, surrogate, past U+10FFFF).
struct CodePoint {
  char32_t value;
  size_t length;
};

// The length of the sequence that `lead` begins; 0 for a byte that begins none.
size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xC0 && lead < 0xE0) return 2;
  if (lead >= 0xE0 && lead < 0xF0) return 3;
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  return 0;
}

std::optional<CodePoint> DecodeUtf8(std::string_view text) {
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};  // below it: overlong
  const auto lead = static_cast<unsigned char>(text[0]);
  const size_t length = SequenceLength(lead);
  if (length == 0 || text.size() < length) return std::nullopt;
  char32_t value = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  return CodePoint{value, length};
}

// Control and format characters beyond ASCII: invisible, or able to break or reorder a
// line of the terminal.
bool IsHiddenCodePoint(char32_t c) {
  return (c >= 0x80 && c < 0xA0) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
}

void AppendEscape(std::string& out, const char* format, unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, value);
  out += buf;
}

}  // namespace

Result<bool> ParseBoolWord(std::string_view word) {
  if (word == "1" || word == "t" || word == "T" || word == "TRUE" || word == "true" ||
      word == "True") {
    return true;
  }
  if (word == "0" || word == "f" || word == "F" || word == "FALSE" || word == "false" ||
      word == "False") {
    return false;
  }
  return ParseError();
}

Result<int64_t> ParseInteger(std::string_view word) {
  const bool negative = !word.empty() && word[0] == '-';
  if (!word.empty() && (word[0] == '-' || word[0] == '+')) word.remove_prefix(1);
  int base = 10;
  if (word.size() >= 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    base = 16;
    word.remove_prefix(2);
  } else if (word.size() >= 2 && word[0] == '0') {
    base = 8;
    word.remove_prefix(1);
  }
  Result<uint64_t> magnitude = ParseMagnitude(word, base);
  if (!magnitude.ok()) return magnitude.status();
  const uint64_t limit = uint64_t{1} << 63;  // the magnitude of the smallest int64_t
  if (*magnitude > limit || (!negative && *magnitude == limit)) return RangeError();
  // Unsigned negation wraps, and the conversion back is modular: -2^63 comes out whole.
  return static_cast<int64_t>(negative ? 0 - *magnitude : *magnitude);
}

std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      AppendQuotedAscii(out, text[i++]);
      continue;
    }
    std::optional<CodePoint> c = DecodeUtf8(text.substr(i));
    if (!c) {
      AppendEscape(out, "\\x%02x", static_cast<unsigned char>(text[i++]));
    } else if (IsHiddenCodePoint(c->value)) {
      AppendEscape(out, "\\u%04x", c->value);
      i += c->length;
    } else {
      out.append(text.substr(i, c->length));
      i += c->length;
    }
  }
  out += '"';
  return out;
}

std::string CommandLineWord(std::string_view word) {
  bool plain = !word.empty();
  for (size_t i = 0; i < word.size(); ++i) {
    const auto c = static_cast<unsigned char>(word[i]);
    if (c < 0x20 || c == 0x7F || c == '"') return QuoteText(word);
    if (c >= 0x80) {
      std::optional<CodePoint> code = DecodeUtf8(word.substr(i));
      if (!code || IsHiddenCodePoint(code->value)) return QuoteText(word);
      i += code->length - 1;
    } else if (std::string_view(" '`$&|;<>()*?!#~{}[]^").find(static_cast<char>(c)) !=
               std::string_view::npos) {
      plain = false;
    }
  }
  if (plain) return std::string(word);
  std::string quoted = "\"";
  quoted.append(word).push_back('"');
  return quoted;
}

}  // namespace ziphost
