#include "ziphandler/entity_tag.h"

#include <libdeflate.h>

#include <charconv>

#include "ziphandler/jsaddon.h"

namespace ziphost {
namespace {

uint32_t AddonCrc32() {
  static const uint32_t crc = libdeflate_crc32(0, kJSAddon.data(), kJSAddon.size());
  return crc;
}

// `value` in lower-case hexadecimal, at least `width` digits. Every reply builds a tag,
// so no formatted printing.
void AppendHex(std::string& out, uint64_t value, size_t width) {
  char digits[16];
  const size_t n = std::to_chars(digits, digits + sizeof digits, value, 16).ptr - digits;
  if (n < width) out.append(width - n, '0');
  out.append(digits, n);
}

}  // namespace

std::string EntityTag(const zip::Archive& archive, const zip::Entry& entry, bool with_addon) {
  const zip::ArchiveIdentity& id = archive.identity();
  // Hexadecimal throughout: no byte that an opaque tag may not hold, and short.
  std::string tag;
  tag.reserve(64);
  tag += '"';
  AppendHex(tag, entry.crc32, 8);
  tag += '-';
  AppendHex(tag, entry.uncompressed_size, 1);
  tag += '-';
  AppendHex(tag, id.directory_crc32, 8);
  AppendHex(tag, id.file_size, 1);
  if (with_addon) {
    tag += '-';
    AppendHex(tag, AddonCrc32(), 8);
  }
  tag += '"';
  return tag;
}

}  // namespace ziphost
