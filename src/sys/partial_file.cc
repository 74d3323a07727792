#include "sys/partial_file.h"

#include <utility>

namespace ziphost {

// With named_ false, Create accepts an empty target_, which only labels errors until CommitAs.
PartialFile::PartialFile(std::string directory, std::string target)
    : directory_(std::move(directory)), target_(std::move(target)), named_(false) {}

PartialFile::PartialFile(PartialFile&& other) noexcept
    : directory_(std::move(other.directory_)),
      target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      named_(other.named_),
      exists_(std::exchange(other.exists_, false)),
      handle_(std::exchange(other.handle_, kClosed)) {
#ifdef _WIN32
  deletion_ = std::exchange(other.deletion_, kClosed);
#endif
}

PartialFile PartialFile::InDirectory(std::string directory, std::string expected) {
  return PartialFile(std::move(directory), std::move(expected));
}

Status PartialFile::CommitAs(std::string target) {
  target_ = std::move(target);
  return Commit();
}

}  // namespace ziphost
