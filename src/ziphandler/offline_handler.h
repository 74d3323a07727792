// OfflineHandler: the offline action endpoint, the one path on which the page talks back.
// It stores the page's CSV and JSON exports, runs the post-export script on each JSON one,
// and stops ziphost; the Host guard before it keeps a DNS-rebinding page from doing any
// of that. Built once before serving and only read afterwards; ServeHTTP may run on many
// threads at once.
#pragma once

#include <string>
#include <string_view>

#include "http/response_writer.h"
#include "sys/stop_channel.h"
#include "ziphandler/post_export.h"

namespace ziphost {

struct OfflineHandler {
  // The path it answers, exactly and in this case.
  static constexpr std::string_view kPath = "/offlinehandler";

  StopChannel* stop = nullptr;  // "stop" sends here
  PostExportScript script{};    // run on each JSON export stored
  std::string bind{};           // the -bind name, which a Host may name besides localhost

  // "X-Action" stop / savecsv / savejson, after the Host guard: a request whose Host the
  // guard refuses is answered 403 and nothing else happens.
  void ServeHTTP(http::ResponseWriter& rw, const http::Request& req) const;
};

}  // namespace ziphost
