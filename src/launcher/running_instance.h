// The second start: when the port is taken, a ziphost there may already serve this very
// application (the user closed the tab and started ziphost again). Then the user is
// handed over to it instead of being told of a failure.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "sys/status.h"

namespace ziphost {

namespace zip {
class Archive;
}

// How long asking the port may take in all: resolving, connecting, the reply.
inline constexpr std::chrono::milliseconds kAskBound{2000};

// The address a server on `listen_to` ("host:port" as ziphost listens on it) is asked
// on: the same, with every interface asked on localhost, as the browser opens it.
std::string AskedAddress(const std::string& listen_to);

// True when the server on `listen_to` answers a GET of "/" with status 200 and `index`
// byte for byte, within `bound`. Anything else (no answer, another status or body, a
// server that stays silent) is false.
bool AnswersRootWith(const std::string& listen_to, std::string_view index,
                     std::chrono::milliseconds bound = kAskBound);

// Called when listening on `listen_to` failed with `listen_error`. When the port is taken
// by a ziphost that serves the index entry of `archive` for `indexdir`, logs so with how
// to stop that one, opens the browser on it when `browse` is on, and returns true: this
// start has nothing left to do. False otherwise, having logged nothing.
bool HandOverToRunningZiphost(const Status& listen_error, const std::string& listen_to,
                              const zip::Archive& archive, const std::string& indexdir,
                              bool browse);

}  // namespace ziphost
