#include "ziphandler/host_guard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "sys/log.h"

namespace ziphost {
namespace {

TEST(HostGuardTest, AllowedHosts) {
  struct Case {
    std::string host, bind;
    bool allowed;
  } cases[] = {
      {"localhost:17132", "localhost", true},
      {"LocalHost", "localhost", true},
      {"127.0.0.1:17132", "localhost", true},
      {"10.1.2.3", "localhost", true},
      {"[::1]:17132", "localhost", true},
      {"[::1]", "localhost", true},
      {"myhost.lan:80", "MyHost.lan", true},
      {"", "localhost", true},           // no Host header
      {"evil.example:17132", "", true},  // all interfaces: the user's choice
      {"evil.example:17132", "localhost", false},
      {"localhost.evil.example", "localhost", false},
      {"127.0.0.1.evil.example", "localhost", false},
      {"localhost:80@evil", "localhost", false},
      {"[::1", "localhost", false},
      {"[evil.example]", "localhost", false},
      {"::1", "localhost", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsAllowedOfflineHost(c.host, c.bind), c.allowed) << c.host << " / " << c.bind;
  }
}

class ReplyRecorder : public http::ResponseWriter {
 public:
  void SetStatus(int code) override { status = code; }
  void SetContentType(std::string_view) override {}
  void Write(std::string_view bytes) override { body += bytes; }

  int status = 0;
  std::string body;
};

TEST(HostGuardTest, RefusesAForeignHostBeforeTheEndpoint) {
  StopChannel stop;
  bool verbose = false;
  const ZipHandler handler{nullptr, "app", &stop, &verbose, "", "cmd"};
  const http::Handler guarded = GuardOfflineHandler(handler, "localhost");
  bool body_read = false;
  auto request = [&](const std::string& host) {
    http::Request req;
    req.path = "/offlinehandler";
    req.headers = {{"Host", host}, {"X-Action", "savecsv"}, {"X-Savefile", "/nonexistent/x"}};
    req.read_body = [&body_read](const http::Request::BodySink&) {
      body_read = true;
      return Status::Ok();
    };
    return req;
  };

  std::FILE* log = std::tmpfile();
  SetLogFdForTesting(fileno(log));
  ReplyRecorder refused;
  guarded(refused, request("evil.example:17132"));
  const bool refused_read_body = body_read;
  ReplyRecorder passed;
  guarded(passed, request("localhost:17132"));
  SetLogFdForTesting(-1);

  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "Forbidden host");
  // It reached the endpoint, which could not store it.
  EXPECT_EQ(passed.status, 500);
  EXPECT_EQ(passed.body, "Something went wrong");
  std::rewind(log);
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, log), nullptr);
  EXPECT_NE(std::string(line).find("Forbidden host evil.example:17132"), std::string::npos);
  std::fclose(log);
  EXPECT_FALSE(refused_read_body);
  EXPECT_TRUE(body_read);
}

}  // namespace
}  // namespace ziphost
