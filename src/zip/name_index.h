// NameIndex: from an entry name to the entry served under it, in O(1). Of several
// entries of one name the last in the archive wins: zip readers take it as the newer
// copy. Built once, then only read, so any number of threads may look names up at once.
#pragma once

#include <cstdint>
#include <optional>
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

  // The index into `entries` of the last entry named exactly `name`.
  std::optional<uint32_t> Find(std::string_view name) const;

 private:
  std::unordered_map<std::string_view, uint32_t> last_of_name_;
};

}  // namespace ziphost::zip
