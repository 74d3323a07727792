/*
 * Fills a hash map in one pass over the entries, which Find then only reads.
 */
#include "zip/name_index.h"

namespace ziphost::zip {

NameIndex::NameIndex(const std::vector<Entry>& entries) {
  last_of_name_.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    // A later duplicate overwrites the index: the names a, b, a leave a at 2.
    last_of_name_.insert_or_assign(entries[i].name, static_cast<uint32_t>(i));
  }
}

std::optional<uint32_t> NameIndex::Find(std::string_view name) const {
  const auto it = last_of_name_.find(name);
  if (it == last_of_name_.end()) return std::nullopt;
  return it->second;
}

}  // namespace ziphost::zip
