// What one file request costs inside ziphost: opening a large archive, finding a name
// among 100,000 entries, inflating an 88 KB script, and a hit in the entry cache.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "zip/archive.h"
#include "zip/test_zip_writer.h"
#include "ziphandler/entry_cache.h"

namespace ziphost {
namespace {

constexpr int kPadding = 100'000;
constexpr const char* kScript = "zul-master/app.js";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// An archive file with jquery.min.js as kScript among kPadding small entries, written
// once for the whole run and removed at exit.
class LargeArchive {
 public:
  LargeArchive() {
    script_ = ReadFile(ZIPHOST_SOURCE_DIR "/node_modules/jquery/dist/jquery.min.js");
    std::vector<zip::testing::FixtureEntry> entries;
    entries.reserve(kPadding + 1);
    for (int i = 0; i < kPadding; ++i) {
      char name[48];
      std::snprintf(name, sizeof name, "zul-master/pad/%06d.txt", i);
      entries.push_back(zip::testing::Stored(name, std::to_string(i)));
      // Pushed right after padding entry 50,000, the script gets index 50,001 of 0 to 100,000, so
      // a scan from either end would pass about half the entries.
      if (i == kPadding / 2) entries.push_back(zip::testing::Deflated(kScript, script_));
    }
    // mkstemp writes the chosen name over the X's, so this has to be a writable array, and path_
    // can be copied from it only after the call.
    char path[] = "/tmp/archive_bench_XXXXXX";
    int fd = mkstemp(path);
    path_ = path;
    // More entries than the 16-bit count of a plain end record holds: zip64 records.
    zip::testing::FixtureOptions options;
    options.zip64 = true;
    std::string zip = zip::testing::ZipBytes(entries, options);
    // Only a write of every byte in one call counts as success; a shorter one would leave a
    // cut-off archive to measure.
    ok_ = fd >= 0 && write(fd, zip.data(), zip.size()) == static_cast<ssize_t>(zip.size());
    if (fd >= 0) close(fd);
  }
  ~LargeArchive() { unlink(path_.c_str()); }

  bool ok() const { return ok_ && !script_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string script_;
  std::string path_;
  bool ok_ = false;
};

// Built by the first benchmark that asks for it. A local static is initialised once even when
// threads arrive together, so they wait for the same file.
const LargeArchive& Fixture() {
  static LargeArchive fixture;
  return fixture;
}

// Null means that `state` is already marked as skipped, with the reason, and the caller must
// return. A non-null archive is known to hold kScript, which is why callers dereference
// Find(kScript) unchecked.
std::unique_ptr<zip::Archive> OpenOrSkip(benchmark::State& state) {
  if (!Fixture().ok()) {
    state.SkipWithError("no fixture: is node_modules/jquery installed?");
    return nullptr;
  }
  auto archive = zip::Archive::Open(Fixture().path());
  if (!archive.ok()) {
    state.SkipWithError(archive.status().message().c_str());
    return nullptr;
  }
  if ((*archive)->entries().size() != kPadding + 1 || !(*archive)->Find(kScript)) {
    state.SkipWithError("the fixture archive lost entries");
    return nullptr;
  }
  return std::move(*archive);
}

void BM_OpenLargeArchive(benchmark::State& state) {
  if (!OpenOrSkip(state)) return;
  // The result is destroyed within each iteration, so the time covers releasing the archive as
  // well as opening it.
  for (auto _ : state) benchmark::DoNotOptimize(zip::Archive::Open(Fixture().path()));
}
BENCHMARK(BM_OpenLargeArchive)->Unit(benchmark::kMillisecond);

void BM_FindAmong100kEntries(benchmark::State& state) {
  auto archive = OpenOrSkip(state);
  if (!archive) return;
  const std::string name = kScript;
  for (auto _ : state) benchmark::DoNotOptimize(archive->Find(name));
}
BENCHMARK(BM_FindAmong100kEntries);

void BM_FindMissingAmong100kEntries(benchmark::State& state) {
  auto archive = OpenOrSkip(state);
  if (!archive) return;
  // Shares the "zul-master/" prefix with the entries present, so comparing it with one of them
  // cannot end at the first byte.
  const std::string name = "zul-master/missing.js";
  for (auto _ : state) benchmark::DoNotOptimize(archive->Find(name));
}
BENCHMARK(BM_FindMissingAmong100kEntries);

void BM_Inflate88KScript(benchmark::State& state) {
  auto archive = OpenOrSkip(state);
  if (!archive) return;
  const zip::Entry& entry = archive->entries()[*archive->Find(kScript)];
  for (auto _ : state) benchmark::DoNotOptimize(archive->Read(entry));
  // Counts inflated bytes, so the reported rate is that of the output, not of the compressed
  // input.
  state.SetBytesProcessed(state.iterations() * entry.uncompressed_size);
}
BENCHMARK(BM_Inflate88KScript);

void BM_CachedScript(benchmark::State& state) {
  auto archive = OpenOrSkip(state);
  if (!archive) return;
  // Archive and cache are locals, so under Threads(8) each thread has its own pair. The cache is
  // declared second and so destroyed before the archive it was built from.
  EntryCache cache(*archive);
  const uint32_t index = *archive->Find(kScript);
  for (auto _ : state) benchmark::DoNotOptimize(cache.Get(index));
}
BENCHMARK(BM_CachedScript)->Threads(1)->Threads(8);

}  // namespace
}  // namespace ziphost
