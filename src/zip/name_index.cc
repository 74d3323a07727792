#include "zip/name_index.h"

namespace ziphost::zip {

// Two passes keep the index to one node per distinct name and one flat array: count the
// entries of each name, then place each index in its name's slice.
NameIndex::NameIndex(const std::vector<Entry>& entries) {
  groups_.reserve(entries.size());
  std::vector<Group*> group_of(entries.size());  // node values stay put as the map grows
  for (size_t i = 0; i < entries.size(); ++i) {
    group_of[i] = &groups_[entries[i].name];
    ++group_of[i]->count;
  }
  uint32_t next = 0;
  for (auto& [name, group] : groups_) {
    group.begin = next;
    next += group.count;
    group.count = 0;
  }
  indexes_.resize(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    Group& group = *group_of[i];
    indexes_[group.begin + group.count++] = static_cast<uint32_t>(i);
  }
}

std::span<const uint32_t> NameIndex::Find(std::string_view name) const {
  const auto it = groups_.find(name);
  if (it == groups_.end()) return {};
  return std::span<const uint32_t>(indexes_).subspan(it->second.begin, it->second.count);
}

}  // namespace ziphost::zip
