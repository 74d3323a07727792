#include "ziphandler/zip_handler.h"

#include <boost/container/small_vector.hpp>
#include <memory>

#include "http/mime.h"
#include "sys/log.h"
#include "sys/per_thread.h"
#include "ziphandler/jsaddon.h"

namespace ziphost {
namespace {

constexpr std::string_view kOfflineHandler = "offlinehandler";
constexpr std::string_view kAddonHost = "pureengine.js";

}  // namespace

void ZipHandler::ServeHTTP(http::ResponseWriter& rw, const http::Request& req) const {
  std::string_view path = std::string_view(req.path).substr(1);
  if (path.empty()) path = "index.html";
  if (path == kOfflineHandler) {
    ServeOfflineHandler(*this, rw, req);
    return;
  }

  // Per thread, so that its capacity outlives the request: a hit allocates nothing here.
  static PerThread<std::string> jpaths;
  std::string& jpath = jpaths.Get();
  jpath.assign(subdirinzip).append("/").append(path);
  const auto matches = zipdata->Find(jpath);
  if (matches.empty()) {
    rw.SetStatus(404);
    rw.Write("Could not find " + jpath);
    return;
  }
  // Read every match before writing, so a damaged one is answered 500 and never follows
  // good bytes that went out as the file.
  boost::container::small_vector<EntryCache::Buffer, 1> bodies;
  for (uint32_t index : matches) {
    auto bytes = ReadEntry(index);
    if (!bytes.ok()) {
      Logf("Could not read %s: %s", jpath.c_str(), bytes.status().message().c_str());
      rw.SetStatus(500);
      rw.Write("Could not read " + jpath);
      return;
    }
    bodies.push_back(std::move(bytes).value());
  }
  const std::string_view type = http::ContentTypeForPath(path);
  if (!type.empty()) rw.SetContentType(type);
  for (const EntryCache::Buffer& body : bodies) {
    if (body->pages) {
      rw.WritePages(*body->pages);
    } else {
      rw.Write(body->bytes);
    }
    if (path == kAddonHost) WriteJSAddon(rw);
  }
}

Result<EntryCache::Buffer> ZipHandler::ReadEntry(uint32_t index) const {
  if (cache) return cache->Get(index);
  auto bytes = zipdata->Read(zipdata->entries()[index]);
  if (!bytes.ok()) return bytes.status();
  return EntryCache::Buffer(std::make_shared<const EntryCache::Content>(
      EntryCache::Content{std::move(bytes).value(), std::nullopt}));
}

void ZipHandler::WriteJSAddon(http::ResponseWriter& rw) const { rw.Write(kJSAddon); }

}  // namespace ziphost
