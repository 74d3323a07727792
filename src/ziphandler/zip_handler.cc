#include "ziphandler/zip_handler.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "http/sniff.h"
#include "sys/log.h"
#include "sys/per_thread.h"
#include "zip/entry_stream.h"
#include "ziphandler/entity_tag.h"
#include "ziphandler/file_reply.h"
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

// The file a reply serves: an entry and, for "pureengine.js", the add-on after it.
struct ServedFile {
  const zip::Entry& entry;
  const std::string& jpath;
  std::string_view content_type;  // empty: sniffed
  std::string_view addon;         // what follows the entry's bytes: the add-on or nothing
  std::string tag;                // of the entry and the add-on, quoted

  uint64_t size() const { return entry.uncompressed_size + addon.size(); }
};

// The status and headers of `reply`. A browser may keep the file but asks whether it is
// still the same each time it would use it (a 304 then, without the bytes): a copy left
// fresh for a while would be shown after the archive was replaced.
void StartReply(http::ResponseWriter& rw, const ServedFile& file, const FileReply& reply) {
  StartFileReply(rw, reply, file.tag, file.size());
  rw.AddHeader("Cache-Control", "no-cache");
}

// The next `part_size` bytes of a body made of parts one after another, as far as they
// lie in `range`: where in the part they begin, and how many. The range is moved
// past the part.
struct PartSlice {
  uint64_t offset = 0;
  uint64_t length = 0;
};
PartSlice TakeFromPart(uint64_t part_size, FileReply& range) {
  if (range.first >= part_size) {
    range.first -= part_size;
    return {};
  }
  const PartSlice slice{range.first, std::min(range.length, part_size - range.first)};
  range.first = 0;
  range.length -= slice.length;
  return slice;
}

// The pages or bytes live as long as the entry's content: a reply sending them from its
// loop after the handler returned holds them even once the cache has let the entry go. A
// range of them goes out from the same pages or bytes.
void WriteKept(http::ResponseWriter& rw, const EntryCache::Buffer& body, PartSlice slice) {
  const std::string_view bytes = body->view();
  if (!body->pages) return rw.WriteShared({body, bytes.substr(slice.offset, slice.length)});
  SharedPages pages(body, &*body->pages);
  if (slice.length == bytes.size()) return rw.WritePages(pages);
  if (slice.length > 0) rw.WritePages(SliceOfPages(std::move(pages), slice.offset, slice.length));
}

// The rest of an entry too large to keep, inflated a piece at a time as its client takes
// it, as far as the reply's range goes, then the add-on's part. A fault found now (the
// size or CRC-32, known only at the end) cuts the reply.
class StreamedEntry final : public http::BodySource {
 public:
  // `stream` begins where the range does and gives `entry_bytes` of it (none: null).
  StreamedEntry(std::unique_ptr<zip::EntryStream> stream, uint64_t entry_bytes,
                std::string_view addon, std::string jpath)
      : stream_(std::move(stream)), left_(entry_bytes), addon_(addon), jpath_(std::move(jpath)) {}

  Result<std::string_view> Next() override {
    // Ended only now: the last piece lay in the stream's buffer.
    if (stream_ && left_ == 0) stream_.reset();
    if (!stream_) return std::exchange(addon_, {});
    Result<std::string_view> piece = stream_->Next();
    if (!piece.ok()) {
      // A fault before the first piece is answered 500 by the handler, which logs it.
      if (started_) {
        Logf("Could not read %s: %s; the reply was cut", jpath_.c_str(),
             piece.status().message().c_str());
      }
      return piece;
    }
    started_ = true;
    const std::string_view bytes = piece->substr(0, std::min<uint64_t>(left_, piece->size()));
    left_ -= bytes.size();
    if (!bytes.empty()) return bytes;
    stream_.reset();
    return Next();
  }

 private:
  std::unique_ptr<zip::EntryStream> stream_;  // null once the range's entry bytes are out
  uint64_t left_;                             // entry bytes still to give
  std::string_view addon_;                    // the add-on's bytes still to give
  const std::string jpath_;
  bool started_ = false;  // a piece has been given
};

// The Content-Type of a part that does not begin the file: the whole file's, sniffed from
// its start, never from the part's own bytes.
Result<std::string> SniffedFileType(const zip::Archive& archive, const zip::Entry& entry) {
  auto stream = archive.Stream(entry);
  Result<std::string_view> start = stream.ok() ? (*stream)->Next() : stream.status();
  if (!start.ok()) return start.status();
  return std::string(http::SniffContentType(*start));
}

// Writes the first piece of `reply`'s bytes, and leaves the rest for the server to pull.
// A fault found before any byte went out is answered 500, like that of an entry read whole.
void WriteStreamed(http::ResponseWriter& rw, const zip::Archive& archive, const ServedFile& file,
                   const FileReply& reply) {
  FileReply range = reply;
  const PartSlice entry_part = TakeFromPart(file.entry.uncompressed_size, range);
  const PartSlice addon_part = TakeFromPart(file.addon.size(), range);
  std::unique_ptr<zip::EntryStream> stream;
  if (entry_part.length > 0) {
    auto opened = archive.Stream(file.entry, entry_part.offset);
    if (!opened.ok()) return ReplyCouldNotRead(rw, file.jpath, opened.status());
    stream = std::move(*opened);
  }
  std::string type(file.content_type);
  if (type.empty() && reply.kind == FileReply::Kind::kPart) {
    Result<std::string> sniffed = SniffedFileType(archive, file.entry);
    if (!sniffed.ok()) return ReplyCouldNotRead(rw, file.jpath, sniffed.status());
    type = std::move(*sniffed);
  }
  auto source = std::make_unique<StreamedEntry>(
      std::move(stream), entry_part.length, file.addon.substr(addon_part.offset, addon_part.length),
      file.jpath);
  Result<std::string_view> piece = source->Next();
  if (!piece.ok()) return ReplyCouldNotRead(rw, file.jpath, piece.status());
  StartReply(rw, file, reply);
  if (!type.empty()) rw.SetContentType(type);
  rw.Write(*piece);
  rw.WriteFrom(std::move(source));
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
    // Its answers are actions, never to be reused.
    rw.AddHeader("Cache-Control", "no-store");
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
  const zip::Entry& entry = zipdata->entries()[*index];
  const bool addon = path == kAddonHost;
  const ServedFile file{entry, jpath, ContentTypeForPath(path), addon ? kJSAddon : "",
                        EntityTag(*zipdata, entry, addon)};
  const FileReply reply = DecideFileReply(req, file.tag, file.size());
  // A 304 or a 416 reads nothing: the loop answers it at once.
  if (!reply.has_body()) {
    StartReply(rw, file, reply);
    return Handled::kAnswered;
  }
  if (Streams(file.entry)) {
    if (!req.may_wait) return Handled::kWouldWait;
    WriteStreamed(rw, *zipdata, file, reply);
    return Handled::kAnswered;
  }
  EntryCache::Buffer kept = cache ? cache->Find(*index) : nullptr;
  if (!kept && !req.may_wait) return Handled::kWouldWait;
  auto body = kept ? Result<EntryCache::Buffer>(kept) : ReadEntry(*index);
  if (!body.ok()) {
    ReplyCouldNotRead(rw, jpath, body.status());
    return Handled::kAnswered;
  }
  StartReply(rw, file, reply);
  if (!file.content_type.empty()) {
    rw.SetContentType(file.content_type);
  } else if (reply.kind == FileReply::Kind::kPart) {
    rw.SetContentType(http::SniffContentType((*body)->view()));
  }
  FileReply range = reply;
  WriteKept(rw, *body, TakeFromPart(entry.uncompressed_size, range));
  if (addon) {
    const PartSlice part = TakeFromPart(kJSAddon.size(), range);
    if (part.length == kJSAddon.size()) {
      WriteJSAddon(rw);
    } else {
      rw.WriteShared({nullptr, kJSAddon.substr(part.offset, part.length)});
    }
  }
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

// The add-on lives as long as the program: a client slow to take it holds no copy.
void ZipHandler::WriteJSAddon(http::ResponseWriter& rw) const {
  rw.WriteShared({nullptr, kJSAddon});
}

}  // namespace ziphost
