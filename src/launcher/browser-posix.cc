#include "launcher/browser.h"
#include "sys/process.h"

namespace ziphost {
namespace {

#ifdef __APPLE__
constexpr char kBrowserProgram[] = "open";
#else
constexpr char kBrowserProgram[] = "xdg-open";
#endif

}  // namespace

// xdg-open ends with a failure when it finds no browser (a machine without a desktop).
void StartBrowser(const std::string& address, const BrowserFailure& failed) {
  Status started = SpawnDetached(kBrowserProgram, {address}, [failed](const Status& ended) {
    if (!ended.ok()) failed(Status(ended.kind(), kBrowserProgram + (": " + ended.message())));
  });
  if (started.kind() == Status::Kind::kNotFound) {
    started = Status::NotFound(std::string("no ") + kBrowserProgram + " on the search path");
  }
  if (!started.ok()) failed(started);
}

}  // namespace ziphost
