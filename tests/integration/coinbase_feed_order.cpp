// The Coinbase Exchange feed of the bar against an echo peer (python3-websockets), which sends
// back every message the test writes, so that the test plays the exchange: the feed is live only
// once the subscriptions answer lists the symbol's ticker, a ticker older (by sequence) than the
// last one shown leaves the price, and a new connection is not held to the old one's sequences.
#include <gtest/gtest.h>
#include <qdTestSupport.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "uCoinbaseQuickDesk.h"

using namespace std::chrono_literals;

namespace {

class TEchoCoinbase : public TmrvCoinbase {
public:
  void Start(const std::string &aSymbol) { FeedStart(aSymbol); }

  std::mutex Lock;
  std::condition_variable Changed;
  int Connections = 0;
  std::vector<std::string> Tickers;
  std::vector<TmrvFeedStatus> Reports;

  template <class TPredicate> bool WaitFor(TPredicate aDone) {
    std::unique_lock lock(Lock);
    return Changed.wait_for(lock, 20s, aDone);
  }

protected:
  void OnConnectEvent(TmrvWSConnection *aConnection) override {
    TmrvCoinbase::OnConnectEvent(aConnection);
    std::lock_guard lock(Lock);
    ++Connections;
    Changed.notify_all();
  }
};

std::string Ticker(int aSequence, const std::string &aPrice) {
  return R"({"type":"ticker","sequence":)" + std::to_string(aSequence) +
         R"(,"product_id":"BTC-USD","price":")" + aPrice + R"("})";
}

std::string Subscriptions(const std::string &aChannels) {
  return R"({"type":"subscriptions","channels":[)" + aChannels + "]}";
}

const std::string kHeartbeat =
    R"({"type":"heartbeat","sequence":1,"last_trade_id":1,"product_id":"BTC-USD"})";
const std::string kTickerHeld =
    R"({"name":"ticker","product_ids":["BTC-USD"]},{"name":"heartbeat","product_ids":["BTC-USD"]})";

class CoinbaseFeedOrder : public ::testing::Test {
protected:
  qdtest::TChildProcess FPeer;
  TEchoCoinbase FClient;

  void SetUp() override {
    FPeer.Start({QD_PYTHON, std::string(QD_FIXTURES_DIR) + "/ws/server.py", "echo"});
    const auto line = FPeer.WaitForLine("PORT ", 20s);
    ASSERT_TRUE(line);
    TmrvWSAPI_Coinbase &feed = FClient.Client();
    feed.FeedURL = feed.SandBoxFeedURL = "ws://127.0.0.1:" + line->substr(5) + "/";
    FClient.Start("BTC-USD");
    FClient.SetOnTicker([this](TmrvClient *, const std::string &, const std::string &aLast) {
      std::lock_guard lock(FClient.Lock);
      FClient.Tickers.push_back(aLast);
      FClient.Changed.notify_all();
    });
    FClient.SetOnFeedStatus([this](const TmrvFeedStatus &aStatus) {
      std::lock_guard lock(FClient.Lock);
      FClient.Reports.push_back(aStatus);
      FClient.Changed.notify_all();
    });
    feed.SetClient(&FClient.GetWSClient());
    ASSERT_TRUE(FClient.GetWSClient().Connect(10000));
    ASSERT_TRUE(FClient.WaitFor([&] { return FClient.Connections == 1; }));
  }
  void TearDown() override {
    FClient.SetOnTicker(nullptr);
    FClient.SetOnFeedStatus(nullptr);
  }

  // Has the peer send `aText` and waits until the feed has taken it in: a heartbeat written
  // after it comes back after it.
  void Send(const std::string &aText) {
    size_t alive = 0;
    {
      std::lock_guard lock(FClient.Lock);
      for (const TmrvFeedStatus &s : FClient.Reports)
        alive += s.Alive;
    }
    FClient.GetWSClient().WriteData(aText);
    FClient.GetWSClient().WriteData(kHeartbeat);
    ASSERT_TRUE(FClient.WaitFor([&] {
      size_t now = 0;
      for (const TmrvFeedStatus &s : FClient.Reports)
        now += s.Alive;
      return now > alive;
    })) << aText;
  }
  TmrvFeedState State() { return FClient.FeedStatus().State; }
};

} // namespace

TEST_F(CoinbaseFeedOrder, TheFeedIsLiveOnlyOnceTheSubscriptionsAnswerListsTheSymbolsTicker) {
  Send("{}"); // the echoed subscription went by: sent is not subscribed
  EXPECT_EQ(State(), TmrvFeedState::Connecting);
  for (const std::string &answer :
       {Subscriptions(R"({"name":"heartbeat","product_ids":["BTC-USD"]})"),
        Subscriptions(R"({"name":"ticker","product_ids":["ETH-USD"]})"), Subscriptions(""),
        std::string(R"({"type":"subscriptions"})")}) {
    Send(answer);
    EXPECT_EQ(State(), TmrvFeedState::Connecting) << answer;
  }
  Send(Subscriptions(kTickerHeld));
  EXPECT_EQ(State(), TmrvFeedState::Live);

  // Lost and opened again: live once more only with the new connection's answer.
  FClient.GetWSClient().WriteData("drop");
  ASSERT_TRUE(FClient.WaitFor([&] { return FClient.Connections == 2; }));
  Send("{}");
  EXPECT_EQ(State(), TmrvFeedState::Reconnecting);
  Send(Subscriptions(kTickerHeld));
  EXPECT_EQ(State(), TmrvFeedState::Live);
}

TEST_F(CoinbaseFeedOrder, AnOlderTickerLeavesThePriceAndIsCountedANewConnectionStartsAfresh) {
  Send(Subscriptions(kTickerHeld));
  for (const auto &[sequence, price] : std::vector<std::pair<int, std::string>>{
           {10, "100.00"}, {12, "102.00"}, {11, "101.00"}, {5, "95.00"}, {13, "103.00"}})
    FClient.GetWSClient().WriteData(Ticker(sequence, price));
  ASSERT_TRUE(FClient.WaitFor([&] { return FClient.Tickers.size() >= 3; }));
  Send("{}");
  {
    std::lock_guard lock(FClient.Lock);
    EXPECT_EQ(FClient.Tickers, (std::vector<std::string>{"100.00", "102.00", "103.00"}));
  }
  const TmrvFeedStatus status = FClient.FeedStatus();
  EXPECT_EQ(status.Ignored, 2u);
  EXPECT_NE(status.IgnoredWhy.find("older"), std::string::npos) << status.IgnoredWhy;

  // The exchange's sequences are its own: a new connection's first ticker is shown whatever
  // its number.
  FClient.GetWSClient().WriteData("drop");
  ASSERT_TRUE(FClient.WaitFor([&] { return FClient.Connections == 2; }));
  Send(Subscriptions(kTickerHeld));
  FClient.GetWSClient().WriteData(Ticker(3, "104.00"));
  ASSERT_TRUE(FClient.WaitFor([&] { return FClient.Tickers.size() == 4; }));
  std::lock_guard lock(FClient.Lock);
  EXPECT_EQ(FClient.Tickers.back(), "104.00");
}
