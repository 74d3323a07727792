#include "sys/exit_cleanup.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <vector>

namespace ziphost {
namespace {

struct Listed {
  std::mutex mu;
  std::vector<std::filesystem::path> paths;  // GUARDED_BY(mu)
};

// Never destroyed: the clean-up may run on its own thread while the process ends.
Listed& TheListed() {
  static Listed* listed = new Listed;
  return *listed;
}

}  // namespace

ExitCleanupLock::ExitCleanupLock() { TheListed().mu.lock(); }

ExitCleanupLock::~ExitCleanupLock() { TheListed().mu.unlock(); }

void ExitCleanupLock::Add(const std::filesystem::path& path) { TheListed().paths.push_back(path); }

void ExitCleanupLock::Drop(const std::filesystem::path& path) {
  auto& paths = TheListed().paths;
  paths.erase(std::remove(paths.begin(), paths.end(), path), paths.end());
}

void RunExitCleanup() {
  Listed& listed = TheListed();
  listed.mu.lock();  // never unlocked: the process ends next
  for (const auto& path : listed.paths) {
    std::error_code ignored;  // nothing is left to tell of a failure
    std::filesystem::remove(path, ignored);
  }
}

}  // namespace ziphost
