#include "launcher/provision.h"

#include <memory>

#include "launcher/download.h"
#include "launcher/progress_line.h"
#include "sys/files.h"
#include "sys/partial_file.h"
#include "sys/text_output.h"
#include "zip/archive.h"

namespace ziphost {
namespace {

// Whether the body at `temporary` opens as an archive, checked before it takes the
// target's name: a 200 answer may be no archive at all (a captive portal's page), and a
// body cut short where the transfer cannot tell shows it here.
Status CheckIsArchive(const std::string& temporary, const std::string& srcurl) {
  auto archive = zip::Archive::Open(temporary);
  if (archive.ok()) return Status::Ok();
  // The temporary file's name means nothing to the user; the address does.
  std::string why = archive.status().message();
  if (why.starts_with(temporary + ": ")) why.erase(0, temporary.size() + 2);
  return Status(archive.status().kind(), "Get \"" + srcurl + "\": " + why);
}

}  // namespace

std::optional<StartupFailure> ProvisionArchive(const std::string& tgtzip,
                                               const std::string& srcurl) {
  // Only a lookup that says the file (or a directory on its path) is missing leads to a
  // download; any other outcome is left to the archive's opening to report.
  if (LookUp(tgtzip).ok()) return std::nullopt;
  // The target appears only whole: a failed download leaves nothing behind.
  PartialFile out(tgtzip);
  if (Status created = out.Create(); !created.ok()) {
    return StartupFailure{"Can not open target for zip location  " + tgtzip, created};
  }

  // The display is for a person watching; a log file gets none of it.
  std::unique_ptr<ProgressLine> display;
  if (IsTerminal(kStandardError)) display = std::make_unique<ProgressLine>(kStandardError);
  ProgressFn progress;
  if (display) progress = [&display](int64_t got, int64_t total) { display->Update(got, total); };

  auto failure = Download(
      srcurl, [&out](std::string_view data) { return out.Append(data); }, progress);
  display.reset();  // cleared before any log line
  if (failure) {
    std::string headline = failure->stage == DownloadStage::kRequest
                               ? "Can not download masterpack zip from  " + srcurl
                               : "Problem copying from download";
    return StartupFailure{headline, failure->error};
  }
  if (Status exposed = out.Expose(); !exposed.ok()) {
    return StartupFailure{"Problem copying from download", exposed};
  }
  if (Status checked = CheckIsArchive(out.temporary(), srcurl); !checked.ok()) {
    return StartupFailure{"Problem copying from download", checked};
  }
  if (Status stored = out.Commit(); !stored.ok()) {
    return StartupFailure{"Problem copying from download", stored};
  }
  return std::nullopt;
}

}  // namespace ziphost
