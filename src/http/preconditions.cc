#include "http/preconditions.h"

#include <optional>

#include "http/field_blanks.h"

namespace ziphost::http {
namespace {

// An entity tag: an optional W/, then the opaque tag in double quotes.
struct EntityTag {
  bool weak = false;
  std::string_view opaque;  // with its quotes
};

// etagc: any visible byte but the double quote, and bytes past ASCII.
bool IsTagByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u == 0x21 || (u >= 0x23 && u != 0x7f);
}

// The entity tag at the start of `text`, which it then leaves just after the tag.
std::optional<EntityTag> TakeEntityTag(std::string_view& text) {
  EntityTag tag;
  if (text.starts_with("W/")) {
    tag.weak = true;
    text.remove_prefix(2);
  }
  if (text.empty() || text.front() != '"') return std::nullopt;
  size_t end = 1;
  while (end < text.size() && IsTagByte(text[end])) ++end;
  if (end == text.size() || text[end] != '"') return std::nullopt;
  tag.opaque = text.substr(0, end + 1);
  text.remove_prefix(end + 1);
  return tag;
}

// The whole of `text` as one entity tag, or nothing.
std::optional<EntityTag> WholeEntityTag(std::string_view text) {
  std::optional<EntityTag> tag = TakeEntityTag(text);
  if (!tag || !text.empty()) return std::nullopt;
  return tag;
}

}  // namespace

bool IfNoneMatchMatches(std::string_view value, std::string_view tag) {
  value = TrimFieldBlanks(value);
  if (value == "*") return true;
  const std::optional<EntityTag> current = WholeEntityTag(tag);
  if (!current) return false;
  // 1#entity-tag, where a recipient skips empty elements.
  while (true) {
    value = SkipFieldBlanks(value);
    if (value.empty()) return false;
    if (value.front() != ',') {
      const std::optional<EntityTag> listed = TakeEntityTag(value);
      if (!listed) return false;
      if (listed->opaque == current->opaque) return true;
      value = SkipFieldBlanks(value);
      if (value.empty()) return false;
      if (value.front() != ',') return false;
    }
    value.remove_prefix(1);
  }
}

bool IfRangeHolds(std::string_view value, std::string_view tag) {
  const std::optional<EntityTag> sent = WholeEntityTag(TrimFieldBlanks(value));
  const std::optional<EntityTag> current = WholeEntityTag(tag);
  return sent && current && !sent->weak && !current->weak && sent->opaque == current->opaque;
}

}  // namespace ziphost::http
