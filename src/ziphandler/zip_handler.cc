#include "ziphandler/zip_handler.h"

#include <memory>

#include "http/mime.h"
#include "sys/log.h"
#include "sys/per_thread.h"
#include "zip/entry_stream.h"
#include "ziphandler/jsaddon.h"

namespace ziphost {
namespace {

constexpr std::string_view kAddonHost = "pureengine.js";

void ReplyCouldNotRead(http::ResponseWriter& rw, const std::string& jpath, const Status& why) {
  Logf("Could not read %s: %s", jpath.c_str(), why.message().c_str());
  rw.SetStatus(500);
  rw.Write("Could not read " + jpath);
}

// The pages live as long as the entry's content: a reply sending them from its loop after
// the handler returned holds them even once the cache has let the entry go.
void WriteKept(http::ResponseWriter& rw, const EntryCache::Buffer& body) {
  if (body->pages) {
    rw.WritePages(SharedPages(body, &*body->pages));
  } else {
    rw.Write(body->bytes);
  }
}

// Writes the entry as it is inflated. A fault found before any byte went out is answered
// 500, like that of an entry read whole; one found later (the size or CRC-32, known only
// at the end) cuts the reply. True when the whole entry went out.
bool WriteStreamed(http::ResponseWriter& rw, const zip::Archive& archive, const zip::Entry& entry,
                   const std::string& jpath, std::string_view content_type) {
  auto stream = archive.Stream(entry);
  Result<std::string_view> piece = stream.ok() ? (*stream)->Next() : stream.status();
  if (!piece.ok()) {
    ReplyCouldNotRead(rw, jpath, piece.status());
    return false;
  }
  if (!content_type.empty()) rw.SetContentType(content_type);
  while (!piece->empty() && !rw.failed()) {
    rw.Write(*piece);
    piece = (*stream)->Next();
    if (!piece.ok()) {
      Logf("Could not read %s: %s; the reply was cut", jpath.c_str(),
           piece.status().message().c_str());
      rw.Cut();
      return false;
    }
  }
  return !rw.failed();
}

// The path in the archive of the file `path` names (without its leading "/"); valid
// until the thread's next call.
const std::string& ArchivePath(const ZipHandler& h, std::string_view path) {
  if (path.empty()) path = "index.html";
  // Per thread, so that its capacity outlives the request: a hit allocates nothing here.
  static PerThread<std::string> jpaths;
  std::string& jpath = jpaths.Get();
  return jpath.assign(h.subdirinzip).append("/").append(path);
}

}  // namespace

bool ZipHandler::AnswersAtOnce(const http::Request& req) const {
  if (req.path == OfflineHandler::kPath) return false;
  const std::string& jpath = ArchivePath(*this, std::string_view(req.path).substr(1));
  const std::optional<uint32_t> index = zipdata->Find(jpath);
  return !index || (cache && cache->Holds(*index));
}

void ZipHandler::ServeHTTP(http::ResponseWriter& rw, const http::Request& req) const {
  if (req.path == OfflineHandler::kPath) {
    offline.ServeHTTP(rw, req);
    return;
  }
  std::string_view path = std::string_view(req.path).substr(1);
  if (path.empty()) path = "index.html";
  const std::string& jpath = ArchivePath(*this, path);
  const std::optional<uint32_t> index = zipdata->Find(jpath);
  if (!index) {
    rw.SetStatus(404);
    rw.Write("Could not find " + jpath);
    return;
  }
  const std::string_view type = http::ContentTypeForPath(path);
  const zip::Entry& entry = zipdata->entries()[*index];
  if (Streams(entry)) {
    if (!WriteStreamed(rw, *zipdata, entry, jpath, type)) return;
  } else {
    auto body = ReadEntry(*index);
    if (!body.ok()) {
      ReplyCouldNotRead(rw, jpath, body.status());
      return;
    }
    if (!type.empty()) rw.SetContentType(type);
    WriteKept(rw, *body);
  }
  if (path == kAddonHost) WriteJSAddon(rw);
}

Result<EntryCache::Buffer> ZipHandler::ReadEntry(uint32_t index) const {
  if (cache) return cache->Get(index);
  auto bytes = zipdata->Read(zipdata->entries()[index]);
  if (!bytes.ok()) return bytes.status();
  return EntryCache::Buffer(std::make_shared<const EntryCache::Content>(
      EntryCache::Content{std::move(bytes).value(), std::nullopt}));
}

bool ZipHandler::Streams(const zip::Entry& entry) const {
  return cache ? !cache->Keeps(entry) : entry.uncompressed_size > EntryCache::Limits{}.entry_bytes;
}

void ZipHandler::WriteJSAddon(http::ResponseWriter& rw) const { rw.Write(kJSAddon); }

}  // namespace ziphost
