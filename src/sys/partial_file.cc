#include "sys/partial_file.h"

namespace ziphost {

PartialFile::PartialFile(std::string directory, std::string target)
    : directory_(std::move(directory)), target_(std::move(target)), named_(false) {}

PartialFile PartialFile::InDirectory(std::string directory) {
  return PartialFile(std::move(directory), std::string());
}

Status PartialFile::CommitAs(std::string target) {
  target_ = std::move(target);
  return Commit();
}

}  // namespace ziphost
