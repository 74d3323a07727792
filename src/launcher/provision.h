// Provision: the first run downloads the archive when the target file does not exist.
#pragma once

#include <optional>
#include <string>

#include "sys/status.h"

namespace ziphost {

// A start-up failure: the line ziphost logs, then the error's own message.
struct StartupFailure {
  std::string headline;
  Status error;
};

// Downloads `srcurl` to `tgtzip` when `tgtzip` does not exist; does nothing otherwise.
// The body takes the name only once it opens as a zip archive. On failure nothing is left
// at `tgtzip`, and the caller makes the fatal exit.
std::optional<StartupFailure> ProvisionArchive(const std::string& tgtzip,
                                               const std::string& srcurl);

}  // namespace ziphost
