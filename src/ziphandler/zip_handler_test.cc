#include "ziphandler/zip_handler.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sys/log.h"
#include "zip/entry_stream.h"
#include "ziphandler/jsaddon.h"

namespace ziphost {
namespace {

// One entry of a hand-written archive, and the damage done to it.
struct FixtureEntry {
  std::string name;
  std::string data;
  bool deflate = false;
  uint16_t stated_method = 0;    // when not 0: the method the headers claim instead
  bool wrong_crc = false;        // headers carry a CRC-32 the data does not have
  bool invalid_deflate = false;  // the first compressed byte makes an invalid block
};

// Zip numbers are little-endian, so the low byte goes first on any host.
void Put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}

// Low half first, then Put16 orders the bytes within each half: 0x04034b50 comes out as 50 4b 03
// 04, the "PK" signature of a local header.
void Put32(std::string& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v & 0xffff));
  Put16(out, static_cast<uint16_t>(v >> 16));
}

// Gives a raw DEFLATE stream, without a zlib or gzip wrapper, as zip method 8 requires. The buffer
// starts at the compressor's worst-case bound so that the output fits, then shrinks to the byte
// count the compressor returned.
std::string Deflate(const std::string& data) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  std::string out(libdeflate_deflate_compress_bound(c, data.size()), '\0');
  out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

// The fields that the local header and the central record share, from "version needed"
// to the extra-field length.
std::string CommonFields(const FixtureEntry& e, const std::string& stored) {
  // A stated method wins over the real one: bzip2.css claims 12 while its bytes are plain.
  // Otherwise 8 means deflated and 0 stored.
  uint16_t method = e.stated_method ? e.stated_method : (e.deflate ? 8 : 0);
  // Zip takes the CRC-32 over the uncompressed data, so it comes from e.data and not from the
  // stored bytes.
  uint32_t crc = static_cast<uint32_t>(libdeflate_crc32(0, e.data.data(), e.data.size()));
  std::string out;
  Put16(out, 20);  // version needed
  Put16(out, 0);   // flags
  Put16(out, method);
  Put32(out, 0x58636c00);  // a DOS date and time
  Put32(out, e.wrong_crc ? ~crc : crc);
  Put32(out, static_cast<uint32_t>(stored.size()));
  Put32(out, static_cast<uint32_t>(e.data.size()));
  Put16(out, static_cast<uint16_t>(e.name.size()));
  Put16(out, 0);  // extra field length
  return out;
}

// Lays out the archive in a single pass: local headers with their data go to `file` while the
// matching central records gather in `central`, which is appended afterwards and followed by the
// end record. Entries keep their order and duplicates are kept, which the tests of repeated names
// depend on.
std::string ZipBytes(const std::vector<FixtureEntry>& entries) {
  std::string file, central;
  for (const FixtureEntry& e : entries) {
    std::string stored = e.deflate ? Deflate(e.data) : e.data;
    // The low three bits of 0xff mark a final block of type 3, which DEFLATE reserves, so
    // inflating fails at the very start. The data must not be empty, as its first byte is
    // overwritten.
    if (e.invalid_deflate) stored[0] = '\xff';
    // Taken before the local header is appended, since the central record must point at that
    // header's signature.
    uint32_t offset = static_cast<uint32_t>(file.size());
    Put32(file, 0x04034b50);
    file += CommonFields(e, stored) + e.name + stored;

    Put32(central, 0x02014b50);
    Put16(central, 20);  // version made by
    central += CommonFields(e, stored);
    Put16(central, 0);  // comment length
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    Put32(central, 0);  // external attributes
    Put32(central, offset);
    central += e.name;
  }
  // Must be read before `central` is appended: it is where the directory begins.
  uint32_t central_offset = static_cast<uint32_t>(file.size());
  file += central;
  Put32(file, 0x06054b50);
  Put16(file, 0);
  Put16(file, 0);
  Put16(file, static_cast<uint16_t>(entries.size()));
  Put16(file, static_cast<uint16_t>(entries.size()));
  Put32(file, static_cast<uint32_t>(central.size()));
  Put32(file, central_offset);
  Put16(file, 0);
  return file;
}

// Records what the handler leaves for the server to frame.
class RecordingWriter : public http::ResponseWriter {
 public:
  void SetStatus(int code) override { status = code; }
  void SetContentType(std::string_view type) override { content_type = type; }
  void AddHeader(std::string name, std::string value) override {
    headers.emplace_back(std::move(name), std::move(value));
  }
  void Write(std::string_view bytes) override {
    if (!cut) body += bytes;
  }
  void Cut() override { cut = true; }
  bool failed() const override { return cut; }

  int status = 200;
  std::string content_type;                                  // empty: left to sniffing
  std::vector<std::pair<std::string, std::string>> headers;  // beside the server's
  std::string body;
  bool cut = false;
};

const std::string kIndex = "<!DOCTYPE html><title>app</title>\n";
const std::string kEngine = "function engine() {}\n";
const std::string kEngine2 = "// a second pureengine.js\n";
const std::string kOtherEngine = "// js/pureengine.js\n";
const std::string kBig(5000, 'z');
// Only its length matters: the 20 characters of date and time in front of a log message.
const std::string kLogPrefix = "2024/03/03 14:05:09 ";
const std::string kCouldNotRead = "Could not read ";  // compresses to far fewer bytes than it has
// Over two pieces of a streamed entry.
const std::string kLarge = [] {
  // The text runs "0,7919,15838,", so a lost, repeated or swapped piece shows up in a comparison,
  // as it would not in a run of one letter.
  std::string s;
  for (int i = 0; s.size() < 2 * zip::EntryStream::kPieceBytes + 1000; ++i) {
    s += std::to_string(i * 7919) + ",";
  }
  return s;
}();

class ZipHandlerTest : public testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkstemp replaces the X's in place with the name it chose.
    char path[] = "/tmp/zip_handler_test_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    path_ = path;
    // The values after the data are, in order, deflate, stated_method, wrong_crc and
    // invalid_deflate. Repeated names are intended: half.txt has a bad entry between two good
    // ones, and the last must win.
    std::string bytes = ZipBytes({
        {"app/index.html", kIndex},
        {"app/pureengine.js", kEngine, true},
        {"app/js/pureengine.js", kOtherEngine},
        {"app/pureengine.js", kEngine2},
        {"app/css/", ""},
        {"app/dup.txt", "one\n", true},
        {"app/big.dat", kBig, true},
        {"app/dup.txt", "two\n"},
        {"app/bad-crc.txt", "checked at the end\n", false, 0, true},
        {"app/bzip2.css", "another method\n", false, 12},
        {"app/damaged.js", kBig, true, 0, false, true},
        {"app/half.txt", "good half\n"},
        {"app/half.txt", "bad half\n", false, 0, true},
        {"app/half.txt", "good at last\n"},
        {"app/large.dat", kLarge},
        {"app/large.js", kLarge, true},
        {"app/large-bad-crc.dat", kLarge, false, 0, true},
        {"app/large-bad-crc.js", kLarge, true, 0, true},
        {"app/large-damaged.js", kLarge, true, 0, false, true},
    });
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    auto archive = zip::Archive::Open(path_);
    ASSERT_TRUE(archive.ok()) << archive.status().message();
    archive_ = std::move(*archive);
    // The handler holds plain pointers to archive_ and stop_, so both must stay in place while it
    // serves.
    handler_ = ZipHandler{.zipdata = archive_.get(),
                          .subdirinzip = "app",
                          .offline = {.stop = &stop_, .script = {.scriptlang = "cmd"}}};
  }

  void TearDown() override {
    // The log is turned away from the file before fclose, so that nothing is logged to a closed
    // descriptor.
    SetLogFdForTesting(-1);
    unlink(path_.c_str());
    if (log_) std::fclose(log_);
  }

  // `path` must begin with "/", as the handler drops the first character without looking at it.
  RecordingWriter Serve(const std::string& path) const {
    http::Request req;
    req.method = "GET";
    req.path = path;
    RecordingWriter rw;
    handler_.ServeHTTP(rw, req);
    return rw;
  }

  void CaptureLog() {
    log_ = std::tmpfile();
    SetLogFdForTesting(fileno(log_));
  }

  // Needs CaptureLog first, as log_ is null until then. The rewind also clears the end-of-file
  // mark, so lines added since the last call are seen; reading through to the end leaves the file
  // position there for later writes.
  std::string Log() const {
    std::string text;
    std::rewind(log_);
    for (int c; (c = std::fgetc(log_)) != EOF;) text += static_cast<char>(c);
    return text;
  }

  std::vector<std::string> LogLinesNaming(const std::string& text) const {
    std::vector<std::string> lines;
    std::string log = Log();
    for (size_t start = 0, end; start < log.size(); start = end + 1) {
      end = log.find('\n', start);
      // A last line without a newline still counts: its end becomes the log's size, and the loop
      // then stops.
      if (end == std::string::npos) end = log.size();
      std::string line = log.substr(start, end - start);
      if (line.find(text) != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  std::string path_;
  std::unique_ptr<zip::Archive> archive_;
  StopChannel stop_;
  ZipHandler handler_;
  std::FILE* log_ = nullptr;
};

TEST_F(ZipHandlerTest, ServesFilesBelowTheBaseDirectory) {
  struct Case {
    std::string path, body, content_type;
  } cases[] = {
      {"/", kIndex, "text/html; charset=utf-8"},
      {"/index.html", kIndex, "text/html; charset=utf-8"},
      {"/big.dat", kBig, ""},
      {"/css/", "", ""},
      {"/dup.txt", "two\n", "text/plain; charset=utf-8"},
      {"/half.txt", "good at last\n", "text/plain; charset=utf-8"},
      {"/js/pureengine.js", kOtherEngine, "text/javascript; charset=utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    RecordingWriter rw = Serve(c.path);
    EXPECT_EQ(rw.status, 200);
    EXPECT_EQ(rw.body, c.body);
    EXPECT_EQ(rw.content_type, c.content_type);
  }
}

// Of two entries of one name the last is served, once, and the add-on follows it once.
TEST_F(ZipHandlerTest, AddonFollowsTheLastPureengineJsOfTheBaseOnly) {
  RecordingWriter rw = Serve("/pureengine.js");
  EXPECT_EQ(rw.status, 200);
  EXPECT_EQ(rw.body, kEngine2 + std::string(kJSAddon));
  EXPECT_EQ(rw.content_type, "text/javascript; charset=utf-8");
  // The add-on depends on the whole path after the slash, so the same file name in a subdirectory
  // goes out unchanged.
  EXPECT_EQ(Serve("/js/pureengine.js").body, kOtherEngine);
}

// Names match exactly: "/css" is missing although "app/css/" exists, and letter case or a trailing
// slash makes another name. The same holds for the offline endpoint, whose near misses are looked
// up in the archive like any file.
TEST_F(ZipHandlerTest, MissingNamesAreNotFound) {
  const char* missing[] = {"/Index.html",     "/css",         "/index.html/", "/offlinehandler/",
                           "/OfflineHandler", "/missing.css", "/dup"};
  for (const char* path : missing) {
    SCOPED_TRACE(path);
    RecordingWriter rw = Serve(path);
    EXPECT_EQ(rw.status, 404);
    EXPECT_EQ(rw.body, std::string("Could not find app") + path);
    EXPECT_EQ(rw.content_type, "") << "a not-found text is not a stylesheet";
  }
}

// Base and path are joined with one "/" and not tidied: "" gives "/index.html" and "app/" gives
// "app//index.html", neither of which the archive has.
TEST_F(ZipHandlerTest, BaseDirectoryIsJoinedAsIs) {
  for (const char* base : {"", "app/"}) {
    SCOPED_TRACE(base);
    handler_.subdirinzip = base;
    RecordingWriter rw = Serve("/");
    EXPECT_EQ(rw.status, 404);
    EXPECT_EQ(rw.body, std::string("Could not find ") + base + "/index.html");
  }
}

// With no cache set, the default entry limit decides what streams. large-bad-crc.js is expected to
// be read whole here, hence a 500, whereas the smaller limit in the streaming test gets it cut.
TEST_F(ZipHandlerTest, UnreadableEntryIs500AndLogged) {
  CaptureLog();
  for (const char* name : {"bad-crc.txt", "bzip2.css", "damaged.js", "large-bad-crc.js"}) {
    SCOPED_TRACE(name);
    std::string jpath = std::string("app/") + name;
    RecordingWriter rw = Serve(std::string("/") + name);
    EXPECT_EQ(rw.status, 500);
    EXPECT_EQ(rw.body, kCouldNotRead + jpath) << "no partial bytes as the file";
    EXPECT_EQ(rw.content_type, "");
    std::vector<std::string> lines = LogLinesNaming(jpath);
    ASSERT_EQ(lines.size(), 1u) << Log();
    EXPECT_GT(lines[0].size(), kLogPrefix.size() + kCouldNotRead.size() + jpath.size())
        << "the reader's error is missing";
  }
}

// Entries over the cache's bound go out as they are read. A fault found in the first piece
// is still a 500; one found at the end, after bytes went out, cuts the reply.
TEST_F(ZipHandlerTest, LargeEntriesStreamAndAFaultAtTheEndCutsTheReply) {
  // The limit is 65536 bytes an entry, which the large entries exceed. The handler keeps a pointer
  // to this local, so it must not serve once the test body ends.
  EntryCache cache(*archive_, {.total_bytes = 1 << 20, .entry_bytes = 64 << 10});
  handler_.cache = &cache;
  CaptureLog();
  // The wrong CRC-32 comes to light on the third call for a piece, whose bytes are never written,
  // so exactly two full pieces precede the cut.
  const std::string first_pieces = kLarge.substr(0, 2 * zip::EntryStream::kPieceBytes);
  struct Case {
    std::string name;
    int status;
    std::string body;
    bool cut;
  } cases[] = {
      {"large.dat", 200, kLarge, false},
      {"large.js", 200, kLarge, false},
      {"large-bad-crc.dat", 200, first_pieces, true},
      {"large-bad-crc.js", 200, first_pieces, true},
      {"large-damaged.js", 500, kCouldNotRead + "app/large-damaged.js", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingWriter rw = Serve("/" + c.name);
    EXPECT_EQ(rw.status, c.status);
    // Compared as a bool so that a failure prints the size and not the whole body.
    EXPECT_TRUE(rw.body == c.body) << rw.body.size() << " bytes";
    EXPECT_EQ(rw.cut, c.cut);
    // One line for a 500 or a cut, none for a complete reply. The colon ends the name in the log
    // message.
    EXPECT_EQ(LogLinesNaming("app/" + c.name + ":").size(), c.status == 200 && !c.cut ? 0u : 1u)
        << Log();
  }
  EXPECT_EQ(cache.bytes(), 0u) << "streamed entries are not kept";
}

// Asked where it must not wait, the handler answers what needs no disk and no program,
// and declines everything else before writing a byte.
TEST_F(ZipHandlerTest, WithoutWaitingOnlyMissingAndKeptEntriesAreAnswered) {
  auto at_once = [this](const std::string& path) {
    http::Request req;
    req.method = "GET";
    req.path = path;
    req.may_wait = false;
    RecordingWriter rw;
    const http::Handled handled = handler_.ServeHTTP(rw, req);
    if (handled == http::Handled::kWouldWait) {
      EXPECT_TRUE(rw.body.empty() && rw.status == 200) << path << ": wrote before declining";
    }
    return handled == http::Handled::kAnswered;
  };
  EXPECT_FALSE(at_once("/")) << "no cache: read at each hit";
  EntryCache cache(*archive_, {.total_bytes = 1 << 20, .entry_bytes = 64 << 10});
  handler_.cache = &cache;
  EXPECT_TRUE(at_once("/nothing-here.txt"));
  EXPECT_FALSE(at_once("/")) << "not read yet";
  EXPECT_EQ(cache.bytes(), 0u) << "declining read nothing";
  Serve("/index.html");
  Serve("/large.dat");
  EXPECT_TRUE(at_once("/"));
  EXPECT_TRUE(at_once("/index.html"));
  EXPECT_FALSE(at_once("/large.dat")) << "streamed";
  EXPECT_FALSE(at_once("/offlinehandler"));
}

TEST_F(ZipHandlerTest, OfflinehandlerGoesToTheEndpoint) {
  EXPECT_EQ(Serve("/offlinehandler").body, "no action defined");
}

}  // namespace
}  // namespace ziphost
