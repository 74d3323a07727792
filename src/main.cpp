// ziphost: serves a browser application straight out of its zip archive.
// The spine: options -> provision -> open -> serve -> wait for stop -> shut down.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "http/server.h"
#include "launcher/console.h"
#include "launcher/options.h"
#include "launcher/provision.h"
#include "sys/log.h"
#include "sys/stop_channel.h"
#include "zip/archive.h"
#include "ziphandler/host_guard.h"
#include "ziphandler/zip_handler.h"

namespace ziphost {
namespace {

[[noreturn]] void FatalExit(const std::string& headline, const Status& error) {
  LogMessage(headline);
  LogError(error);
  std::_Exit(1);
}

// SIGINT ends at once with status 2; SIGTERM asks for the graceful stop, like "quit".
// The signals are blocked in every thread and taken here, so nothing runs in a handler.
void StartSignalThread(StopChannel& stop) {
  std::thread([&stop] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (sig == SIGINT) std::_Exit(2);
      std::thread([&stop] { stop.Send(); }).detach();
    }
  }).detach();
}

void BlockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a client gone mid-reply is an error value, not a death
}

// Absent means the file or a directory on its path is missing; other lookup failures
// show when the archive is opened.
Status LookUpTarget(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return Status::Ok();
  int err = errno;
  if (err == ENOENT || err == ENOTDIR) return ErrnoStatus("stat " + path, err);
  return Status::Ok();
}

int RealMain(const std::vector<std::string>& args) {
  ParsedOptions parsed = ParseOptions(args);
  if (parsed.exit) {
    std::fputs(parsed.output.c_str(), stderr);
    return parsed.status;
  }
  const Options& opt = parsed.options;
  if (opt.verbose) {
    for (const std::string& line : VerboseEcho(opt)) LogMessage(line);
  }

  if (auto failure = ProvisionArchive(opt.tgtzip, opt.srcurl)) {
    FatalExit(failure->headline, failure->error);
  }
  if (Status found = LookUpTarget(opt.tgtzip); !found.ok()) {
    FatalExit("Can not find zip", found);
  }
  auto archive = zip::Archive::Open(opt.tgtzip);
  if (!archive.ok()) {
    FatalExit("Can not open zip, if it is corrupted, try deleting it so that it will "
              "download again",
              archive.status());
  }

  BlockStopSignals();
  StopChannel stop;
  StartSignalThread(stop);
  const std::string listen_to = opt.bind + ":" + std::to_string(opt.port);
  LogJoined({"Starting ", listen_to});

  EntryCache cache(**archive);
  ZipHandler handler{archive->get(), nullptr,        opt.indexdir,  &stop,
                     &opt.verbose,   opt.postscript, opt.scriptlang};
  handler.cache = &cache;
  http::Server server(listen_to, GuardOfflineHandler(handler, opt.bind));
  handler.self = &server;

  std::thread serving([&server] { (void)server.ListenAndServe(); });
  std::thread([&stop, listen_to] { RunConsole(stop, listen_to); }).detach();
  if (opt.browse) std::thread([listen_to] { OpenBrowser(2, listen_to); }).detach();

  stop.Receive();
  Logf("Shutting down gracefully");
  server.Shutdown();
  serving.join();
  archive->reset();
  // The console may still wait for input and a browser launch for its delay: end the
  // process without waiting for them.
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace
}  // namespace ziphost

int main(int argc, char** argv) {
  return ziphost::RealMain(std::vector<std::string>(argv, argv + argc));
}
