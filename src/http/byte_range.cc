#include "http/byte_range.h"

#include <algorithm>
#include <optional>

#include "http/field_blanks.h"
#include "sys/ascii_case.h"

namespace ziphost::http {
namespace {

using Kind = RangeRequest::Kind;

// The one range of the list `set`, which may hold empty elements (a recipient of a list
// must skip them); nothing when it holds none or several.
std::optional<std::string_view> SingleRange(std::string_view set) {
  std::optional<std::string_view> found;
  while (true) {
    const size_t comma = set.find(',');
    std::string_view element = TrimFieldBlanks(set.substr(0, comma));
    if (!element.empty()) {
      if (found) return std::nullopt;
      found = element;
    }
    if (comma == std::string_view::npos) return found;
    set.remove_prefix(comma + 1);
  }
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The value of the digits `digits`, or UINT64_MAX where it is larger: a position or a
// length past any file's size means the same as that maximum.
uint64_t SaturatedValue(std::string_view digits) {
  uint64_t value = 0;
  for (char c : digits) {
    const unsigned digit = c - '0';
    if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
    value = value * 10 + digit;
  }
  return value;
}

// Whether the number `a` is less than the number `b`, both digits of any length.
bool LessThan(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
  while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// "-N": the last N bytes.
RangeRequest SuffixRange(std::string_view length_digits, uint64_t size) {
  const uint64_t length = SaturatedValue(length_digits);
  if (length == 0) return {Kind::kUnsatisfiable};
  if (size == 0) return {Kind::kIgnore};
  return {Kind::kSatisfiable, {size - std::min(length, size), size - 1}};
}

// "A-B" or "A-".
RangeRequest IntRange(std::string_view first_digits, std::string_view last_digits, uint64_t size) {
  if (!last_digits.empty() && LessThan(last_digits, first_digits)) return {Kind::kIgnore};
  const uint64_t first = SaturatedValue(first_digits);
  if (first >= size) return {Kind::kUnsatisfiable};
  const uint64_t last = last_digits.empty() ? UINT64_MAX : SaturatedValue(last_digits);
  return {Kind::kSatisfiable, {first, std::min(last, size - 1)}};
}

}  // namespace

RangeRequest ParseRange(std::string_view value, uint64_t size) {
  value = TrimFieldBlanks(value);
  const size_t equals = value.find('=');
  if (equals == std::string_view::npos) return {Kind::kIgnore};
  if (!EqualsIgnoringAsciiCase(value.substr(0, equals), "bytes")) return {Kind::kIgnore};
  const std::optional<std::string_view> spec = SingleRange(value.substr(equals + 1));
  if (!spec) return {Kind::kIgnore};
  const size_t dash = spec->find('-');
  if (dash == std::string_view::npos) return {Kind::kIgnore};
  const std::string_view first = spec->substr(0, dash);
  const std::string_view last = spec->substr(dash + 1);
  if (first.empty()) return AllDigits(last) ? SuffixRange(last, size) : RangeRequest{};
  if (!AllDigits(first) || (!last.empty() && !AllDigits(last))) return {Kind::kIgnore};
  return IntRange(first, last, size);
}

std::string ContentRange(ByteRange range, uint64_t size) {
  return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
         std::to_string(size);
}

std::string UnsatisfiedContentRange(uint64_t size) { return "bytes */" + std::to_string(size); }

}  // namespace ziphost::http
