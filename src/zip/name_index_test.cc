/*
 * Checks the hash lookup against a plain walk over the same entries, for names that are repeated,
 * nearly alike or missing, and checks that an empty list finds nothing.
 */
#include "zip/name_index.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ziphost::zip {
namespace {

// What the index stands in for: a walk over every entry, comparing the whole name and
// keeping the last match.
std::optional<uint32_t> LastOfLinearWalk(const std::vector<Entry>& entries,
                                         std::string_view name) {
  std::optional<uint32_t> found;
  for (uint32_t i = 0; i < entries.size(); ++i) {
    if (entries[i].name.size() == name.size() && entries[i].name == name) found = i;
  }
  return found;
}

TEST(NameIndexTest, GivesTheLastEntryOfEachNameLikeALinearWalk) {
  std::vector<Entry> entries;
  // The explicit length keeps the null byte inside the name, which must not be taken for "a".
  const std::string names[] = {"a",  "a/", "b",   "a", std::string("a\0b", 3), "",
                               "ab", "a",  "a/b", "b", std::string(300, 'x')};
  for (const std::string& name : names) entries.emplace_back().name = name;
  // These follow the 11 names above, so "many/0", last made at i = 999, is found at 1010.
  for (int i = 0; i < 1000; ++i) entries.emplace_back().name = "many/" + std::to_string(i % 37);
  // Built only once the vector is complete: growing it would move the names that the keys view.
  const NameIndex index(entries);

  EXPECT_EQ(index.Find("a"), 7u) << "the last of three";
  std::vector<std::string> queries(std::begin(names), std::end(names));
  for (const char* miss : {"A", "a//", "c", "many/", "many/37", "many/1 "}) queries.push_back(miss);
  for (int i = 0; i < 37; ++i) queries.push_back("many/" + std::to_string(i));
  for (const std::string& q : queries) EXPECT_EQ(index.Find(q), LastOfLinearWalk(entries, q)) << q;
}

TEST(NameIndexTest, EmptyArchiveFindsNothing) {
  const std::vector<Entry> entries;
  EXPECT_EQ(NameIndex(entries).Find("index.html"), std::nullopt);
}

}  // namespace
}  // namespace ziphost::zip
