#include "ziphandler/offline_handler.h"

#include <ctime>
#include <memory>
#include <utility>

#include "sys/files.h"
#include "sys/local_time.h"
#include "sys/log.h"
#include "ziphandler/host_guard.h"

namespace ziphost {
namespace {

constexpr std::string_view kFailed = "Something went wrong";

enum class ExportKind { kCsv, kJson };

// "2024-03-03-14-05-09.csv": the local time of the moment the export arrived.
std::string DefaultName(ExportKind kind) {
  const std::tm local = LocalNow();
  char name[32];
  std::strftime(name, sizeof name, "%Y-%m-%d-%H-%M-%S", &local);
  return std::string(name) + (kind == ExportKind::kCsv ? ".csv" : ".json");
}

// The name the page sent; empty when it sent none or an empty one, for the default name.
std::string SentName(const http::Request& req) {
  const auto names = req.Values("X-Savefile");
  return names.empty() ? std::string() : std::string(names.front());
}

// Where the file is written: for JSON its absolute path, which the script gets too.
Result<std::string> TargetOf(const std::string& fname, ExportKind kind) {
  if (kind == ExportKind::kCsv) return fname;
  return AbsolutePath(fname);
}

// A sent name is opened before the body arrives, so that the body streams into the file
// beside it; a default name is formed only once the body is whole, so until then the
// bytes wait in the working directory, where that name puts the file, and a failure
// meanwhile names the file as the default name would be now.
Result<FileWrite> OpenExport(const std::string& sent, ExportKind kind) {
  Result<std::string> target = TargetOf(sent.empty() ? DefaultName(kind) : sent, kind);
  if (!target.ok()) return target.status();
  return sent.empty() ? FileWrite::Unnamed(*target) : FileWrite::Open(*target);
}

// An error status, so that the page tells a failed export from a file named by the reply.
void Fail(http::ResponseWriter& rw, const Status& error) {
  LogError(error);
  rw.SetStatus(500);
  rw.Write(kFailed);
}

// One export, stored as its body arrives; what is left to do once the body is whole
// (committing the file, the script) happens in Finish.
class ExportWrite final : public http::BodyConsumer {
 public:
  ExportWrite(const PostExportScript& script, ExportKind kind, std::string sent)
      : script_(script), kind_(kind), sent_(std::move(sent)), file_(OpenExport(sent_, kind)) {}

  Status Take(std::string_view piece) override {
    if (file_.ok()) written_ = file_->Append(piece);
    return written_;
  }
  void Finish(http::ResponseWriter& rw, const Status& read) override;

 private:
  // The export's name, as the reply and the log give it once stored.
  std::string Name() const { return sent_.empty() ? DefaultName(kind_) : sent_; }

  const PostExportScript& script_;
  const ExportKind kind_;
  const std::string sent_;
  // The body is taken even when the file could not be opened, so that a failed read is
  // what the log tells first, as for a file opened only once the body is whole.
  Result<FileWrite> file_;
  Status written_;  // why the file took no more, which stopped the reading
};

// A body cut off names the file it was for, as every other failure does.
void ExportWrite::Finish(http::ResponseWriter& rw, const Status& read) {
  const std::string fname = Name();
  Result<std::string> target = TargetOf(fname, kind_);
  if (!written_.ok()) return Fail(rw, written_);
  if (!read.ok()) {
    const std::string& named = target.ok() ? *target : fname;
    return Fail(rw, Status(read.kind(), "store " + named + ": " + read.message()));
  }
  if (!file_.ok()) return Fail(rw, file_.status());
  if (!target.ok()) return Fail(rw, target.status());
  Status stored = sent_.empty() ? file_->CommitAs(*target) : file_->Commit();
  if (!stored.ok()) return Fail(rw, stored);
  if (kind_ == ExportKind::kJson) {
    RunPostExportScript(script_, *target);
  }
  Logf("Outputing to %s", fname.c_str());
  rw.Write(fname);
}

void SaveExport(const PostExportScript& script, http::ResponseWriter& rw, const http::Request& req,
                ExportKind kind) {
  rw.TakeBody(std::make_unique<ExportWrite>(script, kind, SentName(req)));
}

// True, with the request answered 403, when its Host names a host that the guard does
// not let reach the endpoint.
bool RefusedHost(std::string_view bind, http::ResponseWriter& rw, const http::Request& req) {
  if (!req.host || IsAllowedOfflineHost(*req.host, bind)) return false;
  Logf("Forbidden host %s for /offlinehandler", req.host->value.c_str());
  rw.SetStatus(403);
  rw.Write("Forbidden host");
  return true;
}

}  // namespace

void OfflineHandler::ServeHTTP(http::ResponseWriter& rw, const http::Request& req) const {
  if (RefusedHost(bind, rw, req)) return;
  const auto actions = req.Values("X-Action");
  if (actions.empty()) {
    rw.Write("no action defined");
    return;
  }
  const std::string_view action = actions.front();
  if (action == "stop") {
    rw.Write("Quiting");
    stop->Send();  // returns once main has taken it, or at once after the first stop
  } else if (action == "savecsv") {
    SaveExport(script, rw, req, ExportKind::kCsv);
  } else if (action == "savejson") {
    SaveExport(script, rw, req, ExportKind::kJson);
  }
  // Any other action, the empty one included, gets an empty reply.
}

}  // namespace ziphost
