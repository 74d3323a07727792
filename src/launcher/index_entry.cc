#include "launcher/index_entry.h"

#include <algorithm>
#include <string_view>

#include "launcher/flag_values.h"
#include "zip/archive.h"

namespace ziphost {
namespace {

constexpr std::string_view kIndexFile = "/index.html";

}  // namespace

std::string IndexEntryName(const std::string& indexdir) {
  return indexdir + std::string(kIndexFile);
}

std::vector<std::string> FoldersWithIndex(const zip::Archive& archive, size_t most) {
  std::vector<std::string> folders;
  for (const zip::Entry& entry : archive.entries()) {
    const std::string_view name = entry.name;
    if (name.size() > kIndexFile.size() && name.ends_with(kIndexFile)) {
      folders.emplace_back(name.substr(0, name.size() - kIndexFile.size()));
    }
  }
  std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  if (folders.size() > most) folders.resize(most);
  return folders;
}

std::optional<std::string> MissingIndexNotice(const zip::Archive& archive,
                                              const std::string& archive_name,
                                              const std::string& indexdir) {
  const std::string index = IndexEntryName(indexdir);
  if (archive.Find(index)) return std::nullopt;
  std::string notice = CommandLineWord(archive_name) + " holds no " + CommandLineWord(index) +
                       ", so the page will not be found; ";
  const std::vector<std::string> folders = FoldersWithIndex(archive, 3);
  if (folders.empty()) return notice + "no folder in it holds an index.html";
  notice += "folders with an index.html: ";
  for (size_t i = 0; i < folders.size(); ++i) {
    if (i > 0) notice += ", ";
    notice += CommandLineWord(folders[i]);
  }
  return notice + " (start with -indexdir " + CommandLineWord(folders.front()) + ")";
}

}  // namespace ziphost
