// One HTTP GET of the archive, with the client defaults users expect of a command-line
// download: redirects, proxies from the environment, the system's trusted roots, gzip.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sys/status.h"

namespace ziphost {

// Where a download failed. kRequest: no usable answer came (no connection, a rejected
// certificate, too many redirects, a status other than 2xx). kBody: a 2xx answer came but
// its body broke off or could not be stored.
enum class DownloadStage { kRequest, kBody };

// A download that receives no byte for this long fails: a server that falls silent would
// otherwise keep the first run waiting for ever. There is no limit on the whole download.
inline constexpr int kStallSeconds = 60;

// The cause a failed download names when the server fell silent.
inline std::string StallCause() {
  return "no data received for " + std::to_string(kStallSeconds) + " seconds";
}

// Why ziphost downloads nothing from an address with `scheme` (in lower case; "" for an
// address without one); nothing for the schemes it downloads from, http and https.
std::optional<std::string> SchemeRefusal(std::string_view scheme);

struct DownloadFailure {
  DownloadStage stage;
  Status error;  // `Get "URL": cause` for the request and the transfer
};

// Takes each piece of the decoded body in order; an error stops the download.
using BodySink = std::function<Status(std::string_view)>;
// Told the body's bytes so far and its length (-1 when unknown) as they arrive.
using ProgressFn = std::function<void(int64_t received, int64_t total)>;

// Sends one GET for `url` and hands the final answer's body to `sink`. Only the body of
// a 2xx answer reaches the sink. `progress` may be empty.
std::optional<DownloadFailure> Download(const std::string& url, const BodySink& sink,
                                        const ProgressFn& progress);

}  // namespace ziphost
