// The entity tag of a file reply, sent in ETag and compared with If-None-Match and
// If-Range. A strong tag: two replies share it only when their bodies are the same bytes.
#pragma once

#include <string>

#include "zip/archive.h"

namespace ziphost {

// The tag, quoted, of the reply that serves `entry` of `archive` alone or, with
// `with_addon`, followed by the add-on (pureengine.js). It is made of the entry's CRC-32
// and size, the archive's identity (so a replaced archive never matches an old tag, in
// this run or a later one) and, with the add-on, the add-on's CRC-32.
// REQUIRES: `entry` is one of archive.entries().
std::string EntityTag(const zip::Archive& archive, const zip::Entry& entry, bool with_addon);

}  // namespace ziphost
