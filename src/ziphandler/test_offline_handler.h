// The endpoint in a scratch directory with its log captured, and a recorder of its
// replies: the fixture of the endpoint's unit tests. For tests only.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "sys/log.h"
#include "sys/test_scratch_dir.h"
#include "ziphandler/offline_handler.h"

namespace ziphost {

// Hands a request's body to `take` as the server would, piece by piece, stopping at the
// first piece refused; returns how the reading ended.
using BodyFeed = std::function<Status(const std::function<Status(std::string_view)>& take)>;

// A request with the body its client sends.
struct TestRequest : http::Request {
  BodyFeed body;
};

class ReplyRecorder : public http::ResponseWriter {
 public:
  void SetStatus(int code) override { status = code; }
  void SetContentType(std::string_view type) override { content_type = type; }
  void AddHeader(std::string name, std::string value) override {
    headers.emplace_back(std::move(name), std::move(value));
  }
  void Write(std::string_view bytes) override { body += bytes; }
  void TakeBody(std::unique_ptr<http::BodyConsumer> consumer) override {
    Status read =
        feed ? feed([&](std::string_view piece) { return consumer->Take(piece); }) : Status::Ok();
    consumer->Finish(*this, read);
  }

  int status = 0;                                            // 0: left to the server
  std::string content_type;                                  // empty: left to sniffing
  std::vector<std::pair<std::string, std::string>> headers;  // beside the server's
  std::string body;
  BodyFeed feed;  // the request's body; none: it has none
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class OfflineHandlerTest : public ScratchDirTest {
 protected:
  OfflineHandlerTest() : ScratchDirTest("offline_handler_test") {}
  void SetUp() override {
    log_ = std::tmpfile();
    SetLogFdForTesting(fileno(log_));
    handler_ = OfflineHandler{.stop = &stop_, .script = {.scriptlang = "cmd"}};
  }
  void TearDown() override {
    SetLogFdForTesting(-1);
    std::fclose(log_);
  }

  // A request whose body is `body`, handed over in two pieces; `body_reads` counts how
  // often it was read.
  TestRequest Make(std::vector<std::pair<std::string, std::string>> headers,
                   std::string body = "") {
    TestRequest req;
    req.method = "POST";
    req.path = "/offlinehandler";
    for (const auto& [name, value] : headers) {
      if (name == "Host") req.host = http::ParseHost(value);  // as the server's checks do
    }
    req.headers = std::move(headers);
    req.body = [this, body](const auto& take) {
      ++body_reads_;
      const std::string_view bytes = body;
      Status first = take(bytes.substr(0, bytes.size() / 2));
      return first.ok() ? take(bytes.substr(bytes.size() / 2)) : first;
    };
    return req;
  }

  ReplyRecorder Serve(const TestRequest& req) {
    ReplyRecorder rw;
    rw.feed = req.body;
    handler_.ServeHTTP(rw, req);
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
  OfflineHandler handler_;
  int body_reads_ = 0;
};
}  // namespace ziphost
