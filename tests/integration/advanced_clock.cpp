// The Advanced Trade signer keeps the exchange's time on the steady clock: a login made while
// this computer's clock is ten minutes ahead, then the clock put right, and the next order is
// accepted. The client runs in a child process whose system clock libfaketime moves (the
// steady clock is left alone, as setting a real clock leaves it); the simulator keeps the
// true time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>

#include "qdSimulator.h"
#include "uCoinbaseAdvancedQuickDesk.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string Env(const char *aName) {
  const char *value = std::getenv(aName);
  return value ? value : "";
}

void SetFakeTime(const fs::path &aFile, const std::string &aOffset) {
  const fs::path tmp = aFile.string() + ".new";
  std::ofstream(tmp) << aOffset << "\n";
  fs::rename(tmp, aFile);
}

} // namespace

// The child's part: runs only when started by the test below.
TEST(AdvancedClockChild, DISABLED_LogInThenOrderAfterTheClockIsPutRight) {
  if (Env("QD_CLOCK_CHILD").empty())
    GTEST_SKIP();
  TmrvCoinbaseAdvanced client;
  TmrvCoinbaseAdvancedEndpoints endpoints;
  endpoints.RestURL = Env("QD_SIM_REST");
  endpoints.FeedURL = Env("QD_SIM_FEED");
  endpoints.RootCertFile = Env("QD_SIM_CA");
  const TmrvCdpKey key{Env("QD_SIM_KEY_NAME"), qdtest::ReadFile(Env("QD_SIM_KEY_FILE"))};
  const auto skew = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  std::cout << "CLOCK " << skew() << std::endl;
  ASSERT_TRUE(client.Initialize("BTC-USD", key, endpoints));
  std::cout << "LOGGED-IN" << std::endl;
  std::string line;
  std::getline(std::cin, line); // the clock is put right meanwhile
  std::cout << "CLOCK " << skew() << std::endl;
  TmrvOrderRequest r;
  r.Kind = TmrvOrderKind::Limit;
  r.Symbol = "BTC-USD";
  r.Size = 0.01L;
  r.LimitPrice = 40000;
  r.ClientId = NewClientOrderId();
  const TmrvOrderAnswer answer = client.PlaceOrder(r);
  std::cout << "ORDER " << (answer.State == TmrvOrderState::Accepted ? "accepted" : "refused")
            << " " << answer.Message << std::endl;
}

TEST(AdvancedClock, ALoginWithTheClockTenMinutesAheadThenPutRightStillPlacesOrders) {
  if (!fs::exists(qdtest::kLibFaketime))
    GTEST_SKIP() << "libfaketime is not installed (Debian package faketime)";
  qdtest::TSimulator sim({"--ticker-rate", "0", "--price", "BTC-USD=45000.00"});
  qdtest::TTempDir dir;
  const fs::path clock = dir.Path() / "faketime";
  SetFakeTime(clock, "+10m");
  std::error_code ec;
  const std::string self = fs::read_symlink("/proc/self/exe", ec).string();
  qdtest::TChildProcess child;
  std::vector<std::string> env = {"QD_CLOCK_CHILD=1",
                                  "QD_SIM_REST=" + sim.RestURL,
                                  "QD_SIM_FEED=" + sim.AtFeedURL,
                                  "QD_SIM_CA=" + sim.CAFile,
                                  "QD_SIM_KEY_NAME=" + sim.CdpKeyName,
                                  "QD_SIM_KEY_FILE=" + sim.CdpKeyFile};
  const std::vector<std::string> clockEnv = qdtest::FakeClockEnvironment(clock);
  env.insert(env.end(), clockEnv.begin(), clockEnv.end());
  child.Start({self, "--gtest_also_run_disabled_tests",
               "--gtest_filter=AdvancedClockChild.DISABLED_LogInThenOrderAfterTheClockIsPutRight"},
              env, true);
  const auto ahead = child.WaitForLine("CLOCK ", 10s);
  ASSERT_TRUE(ahead) << child.Output();
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  EXPECT_NEAR(double(std::stoll(ahead->substr(6)) - now), 600, 5) << "the child's clock is ahead";
  ASSERT_TRUE(child.WaitForLine("LOGGED-IN", 20s)) << child.Output() << sim.Output();
  SetFakeTime(clock, "+0");
  ASSERT_TRUE(child.WriteLine("go"));
  const auto order = child.WaitForLine("ORDER ", 20s);
  ASSERT_TRUE(order) << child.Output() << sim.Output();
  EXPECT_EQ(order->substr(0, 14), "ORDER accepted") << *order << "\n" << sim.Output();
  // Not even one token was refused: none was made from the local clock.
  EXPECT_EQ(sim.CountLog({"\"status\":401"}), 0u) << sim.Output();
  child.Stop();
}

// The exchange's time is misjudged (here: set 10 minutes off by hand): the order's token is
// refused for its time, the clock is read again and the order goes once more, accepted. A 401
// for another reason is not sent again.
TEST(AdvancedClock, AnOrderRefusedForItsTokensTimeIsSentOnceMoreAfterTheClockIsReadAgain) {
  qdtest::TSimulator sim({"--ticker-rate", "0", "--price", "BTC-USD=45000.00"});
  TmrvCoinbaseAdvanced client;
  TmrvCoinbaseAdvancedEndpoints endpoints;
  endpoints.RestURL = sim.RestURL;
  endpoints.FeedURL = sim.AtFeedURL;
  endpoints.RootCertFile = sim.CAFile;
  ASSERT_TRUE(
      client.Initialize("BTC-USD", {sim.CdpKeyName, qdtest::ReadFile(sim.CdpKeyFile)}, endpoints));
  client.REST_API().SetClockOffset(-600);
  TmrvOrderRequest r;
  r.Kind = TmrvOrderKind::Limit;
  r.Symbol = "BTC-USD";
  r.Size = 0.01L;
  r.LimitPrice = 40000;
  r.ClientId = NewClientOrderId();
  const TmrvOrderAnswer answer = client.PlaceOrder(r);
  EXPECT_EQ(answer.State, TmrvOrderState::Accepted) << answer.Message << sim.Output();
  EXPECT_EQ(sim.CountLog({"\"path\":\"/api/v3/brokerage/orders\"", "\"status\":401"}), 1u)
      << sim.Output();
  EXPECT_EQ(sim.CountLog({"\"path\":\"/api/v3/brokerage/orders\"", "\"status\":200"}), 1u)
      << sim.Output();
  EXPECT_LE(std::llabs(client.REST_API().ClockOffset()), 2);
}

// The feed's traffic log of an Advanced Trade session holds no token: each would let its
// reader subscribe as the account for two minutes.
TEST(AdvancedTrafficLog, TheFeedsTrafficLogHoldsNoToken) {
  qdtest::TSimulator sim({"--ticker-rate", "0", "--price", "BTC-USD=45000.00"});
  qdtest::TTempDir dir;
  const fs::path log = dir.Path() / "feed.log";
  TmrvCoinbaseAdvanced client;
  client.GetWSClient().LogFile().Enabled = true;
  client.GetWSClient().LogFile().FileName = log.string();
  TmrvCoinbaseAdvancedEndpoints endpoints;
  endpoints.RestURL = sim.RestURL;
  endpoints.FeedURL = sim.AtFeedURL;
  endpoints.RootCertFile = sim.CAFile;
  ASSERT_TRUE(
      client.Initialize("BTC-USD", {sim.CdpKeyName, qdtest::ReadFile(sim.CdpKeyFile)}, endpoints));
  client.FollowOrders("BTC-USD"); // the user channel always carries a token
  ASSERT_TRUE(sim.WaitForLog({"\"channel\":\"user\"", "\"auth\":\"ok\""}, 10s)) << sim.Output();
  const std::string text = qdtest::ReadFile(log);
  EXPECT_NE(text.find("\"channel\":\"user\""), std::string::npos) << "the subscription is logged";
  EXPECT_NE(text.find("jwt"), std::string::npos) << "with its member, masked";
  // Every token is three Base64url parts joined by dots, the first an encoded JSON header
  // ("eyJ..."); a random Sec-WebSocket-Key may hold "eyJ" by chance, but never that shape.
  const std::regex token("eyJ[A-Za-z0-9_-]*\\.[A-Za-z0-9_-]+\\.");
  EXPECT_FALSE(std::regex_search(text, token)) << text.substr(0, 2000);
}
