#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>

#include "sys/log.h"
#include "sys/test_scratch_dir.h"
#include "ziphandler/zip_handler.h"

namespace ziphost {
namespace {

class ReplyRecorder : public http::ResponseWriter {
 public:
  void SetStatus(int code) override { status = code; }
  void SetContentType(std::string_view type) override { content_type = type; }
  void Write(std::string_view bytes) override { body += bytes; }

  int status = 0;            // 0: left to the server
  std::string content_type;  // empty: left to sniffing
  std::string body;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The endpoint in a scratch directory, with its log captured.
class OfflineHandlerTest : public ScratchDirTest {
 protected:
  OfflineHandlerTest() : ScratchDirTest("offline_handler_test") {}
  void SetUp() override {
    log_ = std::tmpfile();
    SetLogFdForTesting(fileno(log_));
    handler_ = ZipHandler{nullptr, nullptr, "app", &stop_, &verbose_, "", "cmd"};
  }
  void TearDown() override {
    SetLogFdForTesting(-1);
    std::fclose(log_);
  }

  // A request whose body is `body`, handed over in two pieces; `body_reads` counts how
  // often it was read.
  http::Request Make(std::vector<std::pair<std::string, std::string>> headers,
                     std::string body = "") {
    http::Request req;
    req.method = "POST";
    req.path = "/offlinehandler";
    req.headers = std::move(headers);
    req.read_body = [this, body](const http::Request::BodySink& sink) {
      ++body_reads_;
      const std::string_view bytes = body;
      Status first = sink(bytes.substr(0, bytes.size() / 2));
      return first.ok() ? sink(bytes.substr(bytes.size() / 2)) : first;
    };
    return req;
  }

  ReplyRecorder Serve(const http::Request& req) {
    ReplyRecorder rw;
    ServeOfflineHandler(handler_, rw, req);
    return rw;
  }

  std::string Log() {
    std::fflush(log_);
    std::rewind(log_);
    std::string text;
    for (int c; (c = std::fgetc(log_)) != EOF;) text += static_cast<char>(c);
    static const std::regex kPrefix("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} ",
                                    std::regex::multiline);
    return std::regex_replace(text, kPrefix, "");
  }

  std::FILE* log_ = nullptr;
  StopChannel stop_;
  bool verbose_ = false;
  ZipHandler handler_{};
  int body_reads_ = 0;
};

TEST_F(OfflineHandlerTest, ActionsThatReadNoBody) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string reply;
  } cases[] = {
      {{}, "no action defined"},       {{{"X-Savefile", "a.csv"}}, "no action defined"},
      {{{"X-Action", ""}}, ""},        {{{"X-Action", "STOP"}}, ""},
      {{{"X-Action", "SaveCsv"}}, ""}, {{{"X-Action", "nothing"}, {"X-Action", "savecsv"}}, ""},
  };
  for (const Case& c : cases) {
    ReplyRecorder rw = Serve(Make(c.headers, "body"));
    EXPECT_EQ(rw.body, c.reply);
    EXPECT_EQ(rw.status, 0);
    EXPECT_EQ(rw.content_type, "");
  }
  EXPECT_EQ(body_reads_, 0);
  EXPECT_EQ(Log(), "");
}

TEST_F(OfflineHandlerTest, SavesCsvUnderTheNameSent) {
  const std::string name = dir_ + "/out.csv";
  ReplyRecorder rw = Serve(Make({{"X-Action", "savecsv"}, {"X-Savefile", name}}, "a,b\r\n"));
  EXPECT_EQ(rw.body, name);
  EXPECT_EQ(ReadFile(name), "a,b\r\n");
  EXPECT_EQ(Log(), "Outputing to " + name + "\n");
}

TEST_F(OfflineHandlerTest, JsonGoesToTheAbsolutePathAndTheScriptGetsIt) {
  ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0755), 0);
  const std::string script = dir_ + "/post.sh";
  std::ofstream(script) << "#!/bin/sh\necho \"$1\" > \"$1.seen\"\n";
  chmod(script.c_str(), 0755);
  handler_.postscript = script;
  // Relative to the working directory, which the test makes the scratch directory.
  char* old_cwd = getcwd(nullptr, 0);
  ASSERT_EQ(chdir((dir_ + "/sub").c_str()), 0);
  ReplyRecorder rw = Serve(Make({{"X-Action", "savejson"}, {"X-Savefile", "../x.json"}}, "{}"));
  ASSERT_EQ(chdir(old_cwd), 0);
  std::free(old_cwd);

  EXPECT_EQ(rw.body, "../x.json");
  EXPECT_EQ(ReadFile(dir_ + "/x.json"), "{}");
  EXPECT_EQ(ReadFile(dir_ + "/x.json.seen"), dir_ + "/x.json\n");
  EXPECT_EQ(Log(), "Running script  " + script + " " + dir_ + "/x.json\nOutputing to ../x.json\n");
}

TEST_F(OfflineHandlerTest, FailuresReplySomethingWentWrong) {
  handler_.postscript = "/bin/true";
  std::ofstream(dir_ + "/b.csv") << "old";
  http::Request broken = Make({{"X-Action", "savecsv"}, {"X-Savefile", dir_ + "/b.csv"}});
  broken.read_body = [](const http::Request::BodySink& sink) {
    Status first = sink("a,b\r\n");  // what came before the connection broke
    return first.ok() ? Status::Io("read body: connection reset") : first;
  };
  EXPECT_EQ(Serve(broken).body, "Something went wrong");
  EXPECT_EQ(Log(), "read body: connection reset\n");

  const std::string missing = dir_ + "/no/such/dir.json";
  ReplyRecorder rw = Serve(Make({{"X-Action", "savejson"}, {"X-Savefile", missing}}, "{}"));
  EXPECT_EQ(rw.body, "Something went wrong");
  // The error names the path; no script ran and nothing was stored.
  EXPECT_EQ(Log(),
            "read body: connection reset\nopen " + missing + ": No such file or directory\n");
  // The broken body left the earlier export as it was, and no temporary file.
  EXPECT_EQ(ReadFile(dir_ + "/b.csv"), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"b.csv"});
}

TEST_F(OfflineHandlerTest, DefaultNameIsTheTimeAfterTheBodyWasRead) {
  char* old_cwd = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  std::time_t body_done = 0;
  http::Request req = Make({{"X-Action", "savejson"}, {"X-Savefile", ""}, {"X-Savefile", "b"}});
  req.read_body = [&body_done](const http::Request::BodySink& sink) {
    Status first = sink("{");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the clock moves on
    body_done = std::time(nullptr);
    return first.ok() ? sink("}") : first;
  };
  const std::time_t before = std::time(nullptr);
  ReplyRecorder rw = Serve(req);
  ASSERT_EQ(chdir(old_cwd), 0);
  std::free(old_cwd);

  auto format = [](std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d-%H-%M-%S.json", &local);
    return std::string(text);
  };
  EXPECT_EQ(rw.body.size(), 24u);
  EXPECT_GE(rw.body, format(body_done));
  EXPECT_NE(rw.body, format(before));
  EXPECT_EQ(ReadFile(dir_ + "/" + rw.body), "{}");
}

TEST_F(OfflineHandlerTest, StopWaitsForTheTakerAndLaterStopsReturnAtOnce) {
  std::thread main_thread([this] { stop_.Receive(); });
  ReplyRecorder first = Serve(Make({{"X-Action", "stop"}}));
  main_thread.join();  // the first stop returned only because it was taken
  ReplyRecorder second = Serve(Make({{"X-Action", "stop"}}));
  EXPECT_EQ(first.body, "Quiting");
  EXPECT_EQ(second.body, "Quiting");
  EXPECT_EQ(body_reads_, 0);
}

}  // namespace
}  // namespace ziphost
