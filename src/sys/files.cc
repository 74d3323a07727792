/*
 * Chains Open, Append and Commit; an early return drops the FileWrite before anything is
 * published.
 */
#include "sys/files.h"

namespace ziphost {

Status WriteFileAtomically(const std::string& path, std::string_view data) {
  Result<FileWrite> file = FileWrite::Open(path);
  if (!file.ok()) return file.status();
  if (Status appended = file->Append(data); !appended.ok()) return appended;
  return file->Commit();
}

}  // namespace ziphost
