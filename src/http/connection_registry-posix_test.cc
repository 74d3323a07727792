#include "http/connection_registry.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>

namespace ziphost::http {
namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::exit(1);
}

// Runs in a process of its own: a user's thread limit of 1, which that process already
// fills, refuses every new thread. Root is exempt from the limit, so root turns nobody first.
[[noreturn]] void StartUnderThreadLimit(const passwd* nobody) {
  if (nobody &&
      (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)) {
    Fail("cannot become nobody");
  }
  rlimit limit{};
  getrlimit(RLIMIT_NPROC, &limit);
  const rlim_t usual = limit.rlim_cur;
  limit.rlim_cur = 1;
  if (setrlimit(RLIMIT_NPROC, &limit) != 0) Fail("cannot lower the thread limit");

  ConnectionRegistry registry;
  bool called = false;
  Status refused = registry.Start([&called] { called = true; },
                                  [&called](ConnectionRegistry::Id) { called = true; });
  if (refused.ok()) Fail("a thread was started over the limit");
  if (called) Fail("a refused connection's functions were called");

  // Threads to spare again: the next connection is served, and once it has ended nothing
  // is left, so the refused one left no entry behind for the shutdown to wait on.
  limit.rlim_cur = usual;
  if (setrlimit(RLIMIT_NPROC, &limit) != 0) Fail("cannot restore the thread limit");
  std::promise<void> served;
  if (!registry.Start([] {}, [&served](ConnectionRegistry::Id) { served.set_value(); }).ok()) {
    Fail("no thread once the limit was lifted");
  }
  served.get_future().wait();
  const auto began = ConnectionRegistry::Clock::now();
  for (int tries = 0; registry.InterruptIdle(began, began) > 0; ++tries) {
    if (tries == 5000) Fail("a connection is left in the registry");
    usleep(1000);
  }
  std::exit(0);
}

TEST(ConnectionRegistry, RefusedThreadLeavesNoEntryAndLaterConnectionsRun) {
  const passwd* nobody = nullptr;
  if (geteuid() == 0) {
    nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "running as root, and no user nobody to limit instead";
  }
  EXPECT_EXIT(StartUnderThreadLimit(nobody), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ziphost::http
