// ziphost: serves a browser application straight out of its zip archive.
// The spine: options -> provision -> open -> serve -> wait for stop -> shut down.
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "http/listen_address.h"
#include "http/server.h"
#include "launcher/browser.h"
#include "launcher/console.h"
#include "launcher/console_window.h"
#include "launcher/index_entry.h"
#include "launcher/options.h"
#include "launcher/provision.h"
#include "launcher/running_instance.h"
#include "sys/allocator.h"
#include "sys/descriptor_limit.h"
#include "sys/detached_thread.h"
#include "sys/end_process.h"
#include "sys/files.h"
#include "sys/log.h"
#include "sys/stop_channel.h"
#include "sys/stop_signals.h"
#include "sys/text_output.h"
#include "zip/archive.h"
#include "ziphandler/zip_handler.h"

namespace ziphost {
namespace {

// A failed start, its reason logged. Started from Explorer, the window would close with
// the reason unread: there it waits for Enter first.
[[noreturn]] void EndFailedStart() {
  std::fflush(stderr);
  EndOnTerm();  // a window closed meanwhile ends ziphost at once: nothing takes a stop
  HoldWindowBeforeExit(1);
  EndProcess(1);
}

[[noreturn]] void FatalExit(const std::string& headline, const Status& error) {
  LogMessage(headline);
  LogError(error);
  EndFailedStart();
}

// Without its listener ziphost serves nothing: the start has failed. The error names the
// address and the system's reason; a port that is taken gets the way out.
[[noreturn]] void ListenFailed(const Status& error) {
  std::string line = error.message();
  if (error.kind() == Status::Kind::kInUse) {
    line +=
        "; another program, perhaps a ziphost already running, holds the port, and "
        "-port picks another";
  }
  LogMessage(line);
  EndFailedStart();
}

// A ziphost already serves this application on the port: the user has been sent there,
// and this start ends as a success, with no window held open.
[[noreturn]] void EndHandedOver() {
  std::fflush(stderr);
  EndProcess(0);
}

// The system may refuse the few threads ziphost starts with, its thread limit reached.
constexpr char kNoThread[] = "Can not start a thread";

void StartOrExit(std::function<void()> run) {
  if (Status started = StartDetached(std::move(run)); !started.ok()) {
    FatalExit(kNoThread, started);
  }
}

// Beyond loopback, the page's endpoint is open to every machine that reaches the address:
// said once it listens there, as the user may not know it.
void WarnBeyondLoopback(const std::string& bind, const std::string& listen_to) {
  Logf(
      "Warning: listening on %s, not loopback only: every machine that reaches it can store "
      "exports, run the post-export script and stop ziphost",
      bind.empty() ? "every interface" : listen_to.c_str());
}

int RealMain(const std::vector<std::string>& args) {
  ReturnLargeBlocksAtOnce();
  RaiseDescriptorLimit();
  // Ctrl+C must end the process with status 2 in every state, the download included.
  if (Status taken = HandleStopSignals(); !taken.ok()) FatalExit(kNoThread, taken);
  ParsedOptions parsed = ParseOptions(args);
  if (parsed.exit) {
    (void)WriteText(2, parsed.output);
    return parsed.status;
  }
  const Options& opt = parsed.options;
  if (opt.verbose) {
    for (const std::string& line : VerboseEcho(opt)) LogMessage(line);
  }
  if (auto notice = IgnoredWordsNotice(parsed.ignored)) LogMessage(*notice);

  if (auto failure = ProvisionArchive(opt.tgtzip, opt.srcurl)) {
    FatalExit(failure->headline, failure->error);
  }
  if (Status found = LookUp(opt.tgtzip); !found.ok()) {
    FatalExit("Can not find zip", found);
  }
  auto archive = zip::Archive::Open(opt.tgtzip);
  if (!archive.ok()) {
    FatalExit(
        "Can not open zip, if it is corrupted, try deleting it so that it will "
        "download again",
        archive.status());
  }

  StopChannel stop;
  SendStopOnTerm(stop);
  const std::string listen_to = opt.bind + ":" + std::to_string(opt.port);
  LogJoined({"Starting ", listen_to});
  if (auto notice = MissingIndexNotice(**archive, opt.tgtzip, opt.indexdir)) LogMessage(*notice);
  // Looked up before the server starts: a name's lookup may take a while, and once the
  // server listens the start goes on at once.
  const bool beyond_loopback = http::ReachesBeyondLoopback(listen_to);

  EntryCache cache(**archive);
  const ZipHandler handler{.zipdata = archive->get(),
                           .subdirinzip = opt.indexdir,
                           .offline = {.stop = &stop,
                                       .script = {.postscript = opt.postscript,
                                                  .scriptlang = opt.scriptlang,
                                                  .verbose = opt.verbose},
                                       .bind = opt.bind},
                           .cache = &cache};
  http::Server server(listen_to, [&handler](http::ResponseWriter& rw, const http::Request& req) {
    return handler.ServeHTTP(rw, req);
  });
  bool refused_thread = false;
  if (Result<int> listening = server.Start(&refused_thread); !listening.ok()) {
    if (refused_thread) FatalExit(kNoThread, listening.status());
    if (HandOverToRunningZiphost(listening.status(), listen_to, **archive, opt.indexdir,
                                 opt.browse)) {
      EndHandedOver();
    }
    ListenFailed(listening.status());
  }
  if (beyond_loopback) WarnBeyondLoopback(opt.bind, listen_to);
  StartOrExit([&stop, listen_to] { RunConsole(stop, listen_to); });
  if (opt.browse) StartOrExit([listen_to] { OpenBrowser(2, listen_to); });

  stop.Receive();
  Logf("Shutting down gracefully");
  server.Shutdown();
  archive->reset();
  // The console may still wait for input and a browser launch for its delay: end the
  // process without waiting for them.
  std::fflush(stderr);
  EndProcess(0);
}

}  // namespace
}  // namespace ziphost

#ifdef _WIN32
#include "sys/windows_text.h"

// The arguments come as UTF-16 and are turned into UTF-8 once, here; narrow ones would be
// in the ANSI code page, which loses characters.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(ziphost::Narrow(argv[i]));
  return ziphost::RealMain(args);
}
#else
int main(int argc, char** argv) {
  return ziphost::RealMain(std::vector<std::string>(argv, argv + argc));
}
#endif
