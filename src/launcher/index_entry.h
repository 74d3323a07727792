// The archive's index entry, the file "/" is served from, and the notice for an archive
// that lacks it: the folders that do hold an index.html and the -indexdir to give.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ziphost {

namespace zip {
class Archive;
}

// "<indexdir>/index.html", the name in the archive that "/" is answered from.
std::string IndexEntryName(const std::string& indexdir);

// The folders of `archive` that hold an index.html, each one a name to give as -indexdir,
// shortest first (then by name), at most `most`. An index.html at the top level has no
// such name and is left out.
std::vector<std::string> FoldersWithIndex(const zip::Archive& archive, size_t most);

// The line logged at start when `archive` (`archive_name` as the user gave it) holds no
// index entry for `indexdir`; nothing when it does.
std::optional<std::string> MissingIndexNotice(const zip::Archive& archive,
                                              const std::string& archive_name,
                                              const std::string& indexdir);

}  // namespace ziphost
