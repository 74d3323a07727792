/*
 * Serves requests built by the fixture's Make to the offline endpoint and checks the recorded
 * reply, the log and, depending on the test, the saved file or the number of body reads. The
 * handler runs on the calling thread, so a request that waits needs a second thread to release it.
 * Log and body_reads_ accumulate within a test, so values for one request must be taken before the
 * next.
 */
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
#include "ziphandler/test_offline_handler.h"

namespace ziphost {
namespace {

TEST_F(OfflineHandlerTest, ActionsThatReadNoBody) {
  // Action names match case-sensitively, and the first of two equal headers decides: "nothing"
  // before "savecsv" saves nothing. Only a missing X-Action gets the message; an empty one gets an
  // empty reply.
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
  // Make hands the body over as "a," and "b\r\n", so the file is right only if both pieces are
  // written in order.
  ReplyRecorder rw = Serve(Make({{"X-Action", "savecsv"}, {"X-Savefile", name}}, "a,b\r\n"));
  EXPECT_EQ(rw.body, name);
  EXPECT_EQ(ReadFile(name), "a,b\r\n");
  EXPECT_EQ(Log(), "Outputing to " + name + "\n");
}

TEST_F(OfflineHandlerTest, DefaultNameIsTheTimeAfterTheBodyWasRead) {
  char* old_cwd = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  std::time_t body_done = 0;
  // The first X-Savefile wins even though it is empty, so the default name is used and not "b".
  TestRequest req = Make({{"X-Action", "savejson"}, {"X-Savefile", ""}, {"X-Savefile", "b"}});
  req.body = [&body_done](const auto& take) {
    Status first = take("{");
    // Names resolve to one second, so a longer pause guarantees that the times before and after
    // the body give different names.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the clock moves on
    body_done = std::time(nullptr);
    return first.ok() ? take("}") : first;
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
  // 19 characters of date and time plus 5 for ".json".
  EXPECT_EQ(rw.body.size(), 24u);
  // Zero-padded fields from year to second make text order follow time order. The clock may tick
  // between the end of the body and the naming, hence not equality.
  EXPECT_GE(rw.body, format(body_done));
  EXPECT_NE(rw.body, format(before));
  EXPECT_EQ(ReadFile(dir_ + "/" + rw.body), "{}");
}

TEST_F(OfflineHandlerTest, StopWaitsForTheTakerAndLaterStopsReturnAtOnce) {
  std::thread main_thread([this] { stop_.Receive(); });
  ReplyRecorder first = Serve(Make({{"X-Action", "stop"}}));
  main_thread.join();  // the first stop returned only because it was taken
  // Nobody receives any more, so this call would hang if a later stop still waited.
  ReplyRecorder second = Serve(Make({{"X-Action", "stop"}}));
  EXPECT_EQ(first.body, "Quiting");
  EXPECT_EQ(second.body, "Quiting");
  EXPECT_EQ(body_reads_, 0);
}

TEST_F(OfflineHandlerTest, RefusesAForeignHostBeforeAnyAction) {
  handler_.bind = "localhost";
  auto request = [this](const std::string& host) {
    return Make({{"Host", host}, {"X-Action", "savecsv"}, {"X-Savefile", "/nonexistent/x"}});
  };
  ReplyRecorder refused = Serve(request("evil.example:17132"));
  // The counter runs on through both requests, so the refused one's share is saved here.
  const int refused_body_reads = body_reads_;
  ReplyRecorder passed = Serve(request("localhost:17132"));

  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "Forbidden host");
  // It reached the action, which could not store it.
  EXPECT_EQ(passed.status, 500);
  EXPECT_EQ(passed.body, "Something went wrong");
  EXPECT_EQ(Log().find("Forbidden host evil.example:17132"), 0u) << Log();
  EXPECT_EQ(refused_body_reads, 0);
  EXPECT_EQ(body_reads_, 1);
}

}  // namespace
}  // namespace ziphost
