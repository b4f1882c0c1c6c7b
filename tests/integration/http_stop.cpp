// Reads are stopped when the program closes: a GET that hangs on a silent server ends at once,
// over its own connection or a kept one, a later GET is never sent, and requests that change
// something are left to run to their own end.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "https_test_server.h"
#include "mrvHTTP_Client.h"

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

namespace {

class HttpStop : public ::testing::Test {
protected:
  void TearDown() override { AllowReadRequests(); }
  qdtest::THttpsTestServer FServer;

  // A request on its own thread; what it raised (or "answered").
  std::future<std::string> Start(const std::string &aMethod, const std::string &aPath,
                                 TmrvHTTPConnection *aConnection = nullptr, int aTimeout = 20000) {
    return std::async(std::launch::async, [=, this] {
      TmrvIdHTTP http;
      http.TLSOptions().RootCertFile = FServer.CAFile();
      http.SetConnection(aConnection);
      http.SetRequestTimeout(aTimeout);
      try {
        if (aMethod == "GET")
          http.Get(FServer.URL(aPath));
        else
          http.Post(FServer.URL(aPath), "{}");
        return std::string("answered");
      } catch (const TmrvHTTPException &E) {
        return std::string(E.what());
      }
    });
  }
  // Waits until the server has recorded `aCount` requests.
  bool WaitForRequests(size_t aCount) {
    const auto deadline = TClock::now() + 10s;
    while (FServer.Requests().size() < aCount)
      if (TClock::now() > deadline)
        return false;
      else
        std::this_thread::sleep_for(10ms); // polling a file the server appends to
    return true;
  }
};

} // namespace

TEST_F(HttpStop, AReadHangingOnASilentServerEndsAtOnceAndLaterReadsAreNotSent) {
  struct Case {
    const char *Name;
    bool Kept;
  };
  for (const Case c : {Case{"own connection", false}, Case{"kept connection", true}}) {
    SCOPED_TRACE(c.Name);
    AllowReadRequests();
    TmrvHTTPConnection connection;
    const size_t before = FServer.Requests().size();
    if (c.Kept) { // the connection is open and reused by the read that hangs
      ASSERT_EQ(Start("GET", "/warm", &connection).get(), "answered");
    }
    auto hanging = Start("GET", "/silent", c.Kept ? &connection : nullptr);
    ASSERT_TRUE(WaitForRequests(before + (c.Kept ? 2 : 1)));
    const auto stopped = TClock::now();
    StopReadRequests();
    ASSERT_EQ(hanging.wait_for(2s), std::future_status::ready);
    EXPECT_LT(TClock::now() - stopped, 300ms);
    EXPECT_EQ(hanging.get(), "Request aborted: the program is closing");
    if (c.Kept) {
      EXPECT_EQ(connection.ConnectionsOpened(), 1);
    }
    const size_t sent = FServer.Requests().size();
    EXPECT_EQ(Start("GET", "/later").get(), "Request aborted: the program is closing");
    EXPECT_EQ(FServer.Requests().size(), sent) << "nothing went out";
  }
}

TEST_F(HttpStop, AnOrderInFlightIsNotAborted) {
  // A POST to the silent server runs into its own time-out, not into the stop.
  auto order = Start("POST", "/silent", nullptr, 1500);
  ASSERT_TRUE(WaitForRequests(1));
  StopReadRequests();
  EXPECT_EQ(order.wait_for(500ms), std::future_status::timeout);
  const std::string result = order.get();
  EXPECT_EQ(result.find("aborted"), std::string::npos) << result;
  EXPECT_NE(result.find("imed out"), std::string::npos) << result;
}

// The kept connection says when it was last opened and why: first for the first request, then
// for the one after a failure, with that failure's reason.
TEST_F(HttpStop, AKeptConnectionSaysWhenItWasLastOpenedAndWhy) {
  TmrvHTTPConnection connection;
  EXPECT_EQ(connection.Health().Opened, 0);
  ASSERT_EQ(Start("GET", "/one", &connection).get(), "answered");
  TmrvHTTPConnection::THealth health = connection.Health();
  EXPECT_EQ(health.Opened, 1);
  EXPECT_EQ(health.Why, "first request");
  EXPECT_LE(std::chrono::system_clock::now() - health.LastOpened, 10s);
  ASSERT_EQ(Start("GET", "/two", &connection).get(), "answered");
  EXPECT_EQ(connection.Health().Opened, 1) << "reused";
  // The server drops the connection without an answer (libcurl tries once more on a new one,
  // dropped too); the next request needs a new one.
  const std::string dropped = Start("GET", "/drop", &connection).get();
  ASSERT_NE(dropped, "answered");
  const long afterDrop = connection.Health().Opened;
  ASSERT_EQ(Start("GET", "/three", &connection).get(), "answered");
  health = connection.Health();
  EXPECT_EQ(health.Opened, afterDrop + 1);
  EXPECT_EQ(health.Why, "the previous one failed: " + dropped) << health.Why;
  EXPECT_EQ(health.Failures, 1u);
}
