// ZipHandler: answers every request, with a file from the archive below the base
// directory or, for "/offlinehandler", with an action of the offline endpoint.
// A plain record built once before serving and only read afterwards; ServeHTTP may run
// on many threads at once.
#pragma once

#include <string>

#include "http/response_writer.h"
#include "zip/archive.h"
#include "ziphandler/entry_cache.h"
#include "ziphandler/offline_handler.h"

namespace ziphost {

struct ZipHandler {
  const zip::Archive* zipdata = nullptr;  // the open archive; owned by main
  std::string subdirinzip{};              // base directory inside the archive (-indexdir)
  OfflineHandler offline{};               // answers /offlinehandler
  EntryCache* cache = nullptr;            // zipdata's entries kept inflated; null: read at each hit

  // Asked with req.may_wait false, answers only from memory (a missing file, one the cache
  // holds) and declines everything else before writing anything.
  http::Handled ServeHTTP(http::ResponseWriter& rw, const http::Request& req) const;
  void WriteJSAddon(http::ResponseWriter& rw) const;
  // The checked content of zipdata->entries()[index], through the cache when there is one.
  Result<EntryCache::Buffer> ReadEntry(uint32_t index) const;
  // Whether `entry` is too large to be held whole for a reply: it goes out piece by piece.
  bool Streams(const zip::Entry& entry) const;
};

}  // namespace ziphost
