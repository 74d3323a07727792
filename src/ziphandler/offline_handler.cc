// The offline action endpoint: the page stores its exports and asks ziphost to stop.
#include <ctime>

#include "sys/files.h"
#include "sys/local_time.h"
#include "sys/log.h"
#include "ziphandler/post_export.h"
#include "ziphandler/zip_handler.h"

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

// The name the page sent, or the default when it sent none or an empty one.
std::string ExportName(const http::Request& req, ExportKind kind) {
  const auto names = req.Values("X-Savefile");
  if (!names.empty() && !names.front().empty()) return std::string(names.front());
  return DefaultName(kind);
}

void Fail(http::ResponseWriter& rw, const Status& error) {
  LogError(error);
  rw.Write(kFailed);
}

void SaveExport(const ZipHandler& h, http::ResponseWriter& rw, const http::Request& req,
                ExportKind kind) {
  Result<std::string> body = req.ReadBody();
  if (!body.ok()) return Fail(rw, body.status());
  const std::string fname = ExportName(req, kind);

  std::string target = fname;
  if (kind == ExportKind::kJson) {
    Result<std::string> abspath = AbsolutePath(fname);
    if (!abspath.ok()) return Fail(rw, abspath.status());
    target = std::move(abspath).value();
  }
  if (Status written = WriteFileAtomically(target, *body); !written.ok()) {
    return Fail(rw, written);
  }
  if (kind == ExportKind::kJson) {
    RunPostExportScript({h.postscript, h.scriptlang, h.verbose && *h.verbose}, target);
  }
  Logf("Outputing to %s", fname.c_str());
  rw.Write(fname);
}

}  // namespace

void ServeOfflineHandler(const ZipHandler& h, http::ResponseWriter& rw, const http::Request& req) {
  const auto actions = req.Values("X-Action");
  if (actions.empty()) {
    rw.Write("no action defined");
    return;
  }
  const std::string_view action = actions.front();
  if (action == "stop") {
    rw.Write("Quiting");
    h.stop->Send();  // returns once main has taken it, or at once after the first stop
  } else if (action == "savecsv") {
    SaveExport(h, rw, req, ExportKind::kCsv);
  } else if (action == "savejson") {
    SaveExport(h, rw, req, ExportKind::kJson);
  }
  // Any other action, the empty one included, gets an empty reply.
}

}  // namespace ziphost
