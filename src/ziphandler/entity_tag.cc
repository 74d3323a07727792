#include "ziphandler/entity_tag.h"

#include <libdeflate.h>

#include <cinttypes>
#include <cstdio>

#include "ziphandler/jsaddon.h"

namespace ziphost {
namespace {

uint32_t AddonCrc32() {
  static const uint32_t crc = libdeflate_crc32(0, kJSAddon.data(), kJSAddon.size());
  return crc;
}

}  // namespace

std::string EntityTag(const zip::Archive& archive, const zip::Entry& entry, bool with_addon) {
  const zip::ArchiveIdentity& id = archive.identity();
  // Hexadecimal throughout: no byte that an opaque tag may not hold, and short.
  char tag[80];
  int n = std::snprintf(tag, sizeof tag, "\"%08" PRIx32 "-%" PRIx64 "-%08" PRIx32 "%" PRIx64,
                        entry.crc32, entry.uncompressed_size, id.directory_crc32, id.file_size);
  if (with_addon) n += std::snprintf(tag + n, sizeof tag - n, "-%08" PRIx32, AddonCrc32());
  std::snprintf(tag + n, sizeof tag - n, "\"");
  return tag;
}

}  // namespace ziphost
