// NameIndex: from an entry name to the indexes of every entry of that name, in archive
// order; the answers of a walk over all entries, in O(1). Built once, then only read, so
// any number of threads may look names up at once.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zip/archive.h"

namespace ziphost::zip {

class NameIndex {
 public:
  // REQUIRES: `entries` outlives the index and never changes (the keys are views of
  // its names); it has fewer than 2^32 entries.
  explicit NameIndex(const std::vector<Entry>& entries);

  std::span<const uint32_t> Find(std::string_view name) const;

 private:
  // Where one name's indexes lie in indexes_.
  struct Group {
    uint32_t begin = 0;
    uint32_t count = 0;
  };

  std::unordered_map<std::string_view, Group> groups_;
  std::vector<uint32_t> indexes_;  // grouped by name, archive order inside each group
};

}  // namespace ziphost::zip
