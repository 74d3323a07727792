#include "ziphandler/zip_handler.h"

#include <memory>
#include <utility>

#include "sys/log.h"
#include "sys/per_thread.h"
#include "zip/entry_stream.h"
#include "ziphandler/jsaddon.h"
#include "ziphandler/mime.h"

namespace ziphost {
namespace {

constexpr std::string_view kAddonHost = "pureengine.js";

void ReplyCouldNotRead(http::ResponseWriter& rw, const std::string& jpath, const Status& why) {
  Logf("Could not read %s: %s", jpath.c_str(), why.message().c_str());
  rw.SetStatus(500);
  rw.Write("Could not read " + jpath);
}

// The pages or bytes live as long as the entry's content: a reply sending them from its
// loop after the handler returned holds them even once the cache has let the entry go.
void WriteKept(http::ResponseWriter& rw, const EntryCache::Buffer& body) {
  if (body->pages) {
    rw.WritePages(SharedPages(body, &*body->pages));
  } else {
    rw.WriteShared({body, body->bytes});
  }
}

// The rest of an entry too large to keep, inflated a piece at a time as its client takes
// it, then the add-on when the entry hosts it. A fault found now (the size or CRC-32,
// known only at the end) cuts the reply.
class StreamedEntry final : public http::BodySource {
 public:
  StreamedEntry(std::unique_ptr<zip::EntryStream> stream, std::string jpath, bool addon)
      : stream_(std::move(stream)), jpath_(std::move(jpath)), addon_(addon) {}

  Result<std::string_view> Next() override {
    if (!stream_) return std::string_view(std::exchange(addon_, false) ? kJSAddon : "");
    Result<std::string_view> piece = stream_->Next();
    if (!piece.ok()) {
      Logf("Could not read %s: %s; the reply was cut", jpath_.c_str(),
           piece.status().message().c_str());
    } else if (piece->empty()) {
      stream_.reset();
      return Next();
    }
    return piece;
  }

 private:
  std::unique_ptr<zip::EntryStream> stream_;  // null once the entry has ended
  const std::string jpath_;
  bool addon_;  // the add-on is still to come
};

// Writes the entry's first piece, and leaves the rest for the server to pull. A fault
// found before any byte went out is answered 500, like that of an entry read whole.
void WriteStreamed(http::ResponseWriter& rw, const zip::Archive& archive, const zip::Entry& entry,
                   const std::string& jpath, std::string_view content_type, bool addon) {
  auto stream = archive.Stream(entry);
  Result<std::string_view> piece = stream.ok() ? (*stream)->Next() : stream.status();
  if (!piece.ok()) return ReplyCouldNotRead(rw, jpath, piece.status());
  if (!content_type.empty()) rw.SetContentType(content_type);
  rw.Write(*piece);
  rw.WriteFrom(std::make_unique<StreamedEntry>(std::move(*stream), jpath, addon));
}

// The path in the archive of the file `path` names (without its leading "/"); valid
// until the thread's next call.
const std::string& ArchivePath(const ZipHandler& h, std::string_view path) {
  // Per thread, so that its capacity outlives the request: a hit allocates nothing here.
  static PerThread<std::string> jpaths;
  std::string& jpath = jpaths.Get();
  return jpath.assign(h.subdirinzip).append("/").append(path);
}

}  // namespace

http::Handled ZipHandler::ServeHTTP(http::ResponseWriter& rw, const http::Request& req) const {
  using http::Handled;
  if (req.path == OfflineHandler::kPath) {
    if (!req.may_wait) return Handled::kWouldWait;
    offline.ServeHTTP(rw, req);
    return Handled::kAnswered;
  }
  std::string_view path = std::string_view(req.path).substr(1);
  if (path.empty()) path = "index.html";
  const std::string& jpath = ArchivePath(*this, path);
  const std::optional<uint32_t> index = zipdata->Find(jpath);
  if (!index) {
    rw.SetStatus(404);
    rw.Write("Could not find " + jpath);
    return Handled::kAnswered;
  }
  const std::string_view type = ContentTypeForPath(path);
  const zip::Entry& entry = zipdata->entries()[*index];
  if (Streams(entry)) {
    if (!req.may_wait) return Handled::kWouldWait;
    WriteStreamed(rw, *zipdata, entry, jpath, type, path == kAddonHost);
    return Handled::kAnswered;
  }
  EntryCache::Buffer kept = cache ? cache->Find(*index) : nullptr;
  if (!kept && !req.may_wait) return Handled::kWouldWait;
  auto body = kept ? Result<EntryCache::Buffer>(kept) : ReadEntry(*index);
  if (!body.ok()) {
    ReplyCouldNotRead(rw, jpath, body.status());
    return Handled::kAnswered;
  }
  if (!type.empty()) rw.SetContentType(type);
  WriteKept(rw, *body);
  if (path == kAddonHost) WriteJSAddon(rw);
  return Handled::kAnswered;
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
