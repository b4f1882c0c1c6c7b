// The Advanced Trade feed component against the exchange simulator on loopback: signed
// subscriptions, tickers, heartbeats, the account's orders, the exchange's errors, and
// re-subscription with fresh tokens after the feed drops.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mrvHTTP_API_CoinbaseAdvanced.h"
#include "mrvJSON.h"
#include "mrvWebSocket.h"
#include "mrvWebSocket_API_CoinbaseAdvanced.h"
#include "qdSimulator.h"

using namespace std::chrono_literals;

namespace {

// Checks a feed component by recording both what it writes and what it raises, then comparing that
// with the simulator's log. The fixture joins three objects: the simulator, a WebSocket client
// with its watchdog on, and a recording subclass of the feed component attached to that client.
// Events arrive on another thread and go through Record, which changes the lists under a mutex and
// wakes the test thread waiting in WaitFor. Tests subscribe, connect, steer the exchange with
// Sim.Control or REST calls, wait for the effect, and read the records under the same mutex.
std::string ReadFile(const std::string &aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Parses the text anew on each call and returns the value as a string, so a JSON true compares
// equal to "true". A missing member gives the marker "<absent>" instead of an empty string, which
// lets tests tell missing from empty.
std::string Member(const std::string &aJSON, const char *aName) {
  TmrvJSON doc;
  doc.Read(aJSON);
  auto node = doc.Node(aName);
  return node ? node->Value() : "<absent>";
}

// What the component sent and raised, kept for the test thread.
class TRecordingFeed : public TmrvWSAPI_CoinbaseAdvanced {
public:
  // One user event can carry several orders; each is stored with the type of its event, so a test
  // can tell a snapshot's order from an update's.
  struct TOrder {
    std::string EventType;
    TmrvWSCoinbaseAdvancedUserOrder Order;
  };
  std::vector<std::string> Written;
  std::vector<TmrvWSCoinbaseAdvancedTicker> Tickers;
  std::vector<TmrvWSCoinbaseAdvancedHeartbeat> Heartbeats;
  std::vector<TOrder> Orders;
  std::vector<std::string> UserEvents, Errors, Exceptions;
  std::vector<std::set<std::string>> Subscribed; // the channels of each acknowledgement
  int Connects = 0, Disconnects = 0;
  std::thread::id EventThread;

  // The handlers are set before any client is attached, so no event can be missed. Each one
  // changes the lists only through Record.
  TRecordingFeed() {
    OnAdvancedTicker = [this](auto *, const auto &, const TmrvWSCoinbaseAdvancedTicker &t) {
      Record([&] {
        Tickers.push_back(t);
        // Kept so that a test can show that tickers are raised on a thread other than its own.
        EventThread = std::this_thread::get_id();
      });
    };
    OnAdvancedHeartbeat = [this](auto *, const auto &, const TmrvWSCoinbaseAdvancedHeartbeat &h) {
      Record([&] { Heartbeats.push_back(h); });
    };
    OnAdvancedUser = [this](auto *, const auto &, const std::string &aType,
                            const std::vector<TmrvWSCoinbaseAdvancedUserOrder> &aOrders) {
      Record([&] {
        UserEvents.push_back(aType);
        for (const auto &o : aOrders)
          Orders.push_back({aType, o});
      });
    };
    OnAdvancedSubscriptions = [this](auto *, const auto &aSubs) {
      Record([&] {
        std::set<std::string> channels;
        for (const auto &[channel, products] : aSubs)
          channels.insert(channel);
        // Products are dropped and each acknowledgement stays a separate entry, so back() is the
        // newest set of channels.
        Subscribed.push_back(channels);
      });
    };
    OnAdvancedError = [this](auto *, const std::string &aMessage, const std::string &) {
      Record([&] { Errors.push_back(aMessage); });
    };
    OnException = [this](TmrvWSConnection *, const std::exception &e) {
      Record([&] { Exceptions.push_back(e.what()); });
    };
    OnConnect = [this](TmrvWSConnection *) { Record([&] { ++Connects; }); };
    OnDisconnect = [this](TmrvWSConnection *, int32_t) { Record([&] { ++Disconnects; }); };
  }

  /// Waits until `aDone` (called under the lock) holds.
  bool WaitFor(const std::function<bool()> &aDone, std::chrono::milliseconds aTimeout) {
    // The condition is tested before the first sleep, so something that has already happened
    // returns at once. The mutex is not recursive: aDone must not call Read, WaitFor or
    // Subscribes. After a timeout the result is the condition's last value.
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, aTimeout, aDone);
  }
  /// Runs `aRead` under the lock.
  template <class F> auto Read(F aRead) {
    // The return type is plain auto, so the result is a copy that stays valid after the lock is
    // released. As in WaitFor, aRead must not take the lock again.
    std::lock_guard lock(FLock);
    return aRead();
  }

protected:
  // Records the text before passing it on, so a message written while there is no connection is
  // counted too. Record has released the lock by the time the base class writes, so an event
  // raised during the write can still be recorded.
  void DoWriteData(const std::string &aText) override {
    Record([&] { Written.push_back(aText); });
    TmrvWSAPI_CoinbaseAdvanced::DoWriteData(aText);
  }

private:
  // The one place where the records change. Notifying after each change makes a waiting test check
  // its condition again; a change made elsewhere would be seen only at the next event or at the
  // timeout.
  void Record(const std::function<void()> &aChange) {
    std::lock_guard lock(FLock);
    aChange();
    FChanged.notify_all();
  }
  std::mutex FLock;
  std::condition_variable FChanged;
};

class AdvancedFeed : public ::testing::Test {
protected:
  void SetUp() override {
    // The test thread blocks in WaitFor and runs no event loop, so events must not depend on being
    // handed over to it.
    Client.SetNotifyEvents(neNoSync);
    Client.TLSOptions().RootCertFile = Sim.CAFile;
    Client.ConnectTimeout = 10000;
    Client.WatchDog().Interval = 1; // reconnection within a second, for the test
    Client.WatchDog().Enabled = true;
    Feed.FeedURL = Sim.AtFeedURL;
    Feed.RestURL = Sim.RestURL;
    Feed.RootCertFile = Sim.CAFile;
    Feed.SetCredentials(Sim.CdpKeyName, ReadFile(Sim.CdpKeyFile));
    // Attached last, once the URLs, certificate and credentials are set, so the component is
    // complete before it can act on the client.
    Feed.SetClient(&Client);
  }
  // Disconnects while the feed is still attached, then detaches it. Feed is declared last and is
  // therefore destroyed first, before Client and Sim.
  void TearDown() override {
    Client.Disconnect(10000);
    Feed.SetClient(nullptr);
  }

  // The subscribe messages written so far for `aChannel`.
  std::vector<std::string> Subscribes(const std::string &aChannel) {
    // Takes the lock itself, so it must not be called inside Read or WaitFor. The messages keep
    // the order of writing: back() is the latest.
    return Feed.Read([&] {
      std::vector<std::string> found;
      for (const std::string &m : Feed.Written)
        if (Member(m, "type") == "subscribe" && Member(m, "channel") == aChannel)
          found.push_back(m);
      return found;
    });
  }

  // A connection without heartbeats would be closed after a second of silence.
  qdtest::TSimulator Sim{
      {"--ticker-rate", "0", "--price", "BTC-USD=40000.00", "--at-idle-close", "1"}};
  TmrvWebSocketClient Client;
  TRecordingFeed Feed;
};

TEST_F(AdvancedFeed, TickersHeartbeatsAndOrdersArriveOnSignedSubscriptions) {
  // Subscribing before Connect writes each message once with no connection to carry it, and once
  // more when the connection is up. The counts further down rest on this.
  Feed.SubscribeTicker("BTC-USD");
  Feed.SubscribeUser("BTC-USD");
  ASSERT_TRUE(Client.Connect(10000)) << Sim.Output();

  ASSERT_TRUE(Feed.WaitFor([&] { return !Feed.Tickers.empty(); }, 10s)) << Sim.Output();
  Feed.Read([&] {
    const TmrvWSCoinbaseAdvancedTicker &t = Feed.Tickers.front();
    EXPECT_EQ(t.EventType, "snapshot");
    EXPECT_EQ(t.ProductId, "BTC-USD");
    EXPECT_EQ(t.Price, "40000.00");
    EXPECT_FALSE(t.BestBid.empty());
    EXPECT_FALSE(t.BestAsk.empty());
    EXPECT_FALSE(t.Time.empty());
    EXPECT_NE(Feed.EventThread, std::this_thread::get_id());
  });
  // A trade moves the ticker.
  ASSERT_TRUE(Sim.Control("price BTC-USD 40100.00"));
  EXPECT_TRUE(Feed.WaitFor(
      [&] { return !Feed.Tickers.empty() && Feed.Tickers.back().Price == "40100.00"; }, 10s));
  // Heartbeats come without being asked for, each counted on.
  ASSERT_TRUE(Feed.WaitFor([&] { return Feed.Heartbeats.size() >= 2; }, 10s)) << Sim.Output();
  Feed.Read([&] {
    EXPECT_EQ(Feed.Heartbeats[1].HeartbeatCounter, Feed.Heartbeats[0].HeartbeatCounter + 1);
    EXPECT_FALSE(Feed.Heartbeats[0].CurrentTime.empty());
  });
  EXPECT_TRUE(Feed.WaitFor(
      [&] { return !Feed.UserEvents.empty() && Feed.UserEvents.front() == "snapshot"; }, 10s));
  EXPECT_TRUE(Feed.WaitFor(
      [&] {
        // Only the newest acknowledgement has to name all three channels; earlier ones may list
        // fewer while the subscriptions are still going out.
        return !Feed.Subscribed.empty() &&
               Feed.Subscribed.back() == std::set<std::string>{"heartbeats", "ticker", "user"};
      },
      10s));

  // One channel per message, each with a token of its own, and the exchange took each.
  const std::vector<std::string> heartbeats = Subscribes("heartbeats"),
                                 tickers = Subscribes("ticker"), users = Subscribes("user");
  // The test never subscribes to heartbeats: this one message is the component's own, sent for the
  // connection.
  ASSERT_EQ(heartbeats.size(), 1u);
  EXPECT_EQ(tickers.size(), 2u) << "once before the connection (dropped), once on it";
  EXPECT_EQ(users.size(), 2u);
  // A set drops repeats, so its size matches the message count only if no token was used twice.
  // Here that is 1 + 2 + 2 = 5 messages and 5 tokens.
  std::set<std::string> tokens;
  size_t messages = 0;
  for (const auto *list : {&heartbeats, &tickers, &users})
    for (const std::string &m : *list) {
      ++messages;
      EXPECT_EQ(Member(m, "channels"), "<absent>");
      tokens.insert(Member(m, "jwt"));
    }
  EXPECT_EQ(tokens.size(), messages);
  // A single message without a token would still pass the size check, because one "<absent>" is as
  // distinct as a token.
  EXPECT_EQ(tokens.count("<absent>"), 0u);
  EXPECT_TRUE(Sim.WaitForLog({"feed_message", "\"channel\":\"user\"", "\"auth\":\"ok\""}, 5s));
  // Five messages were written but three reached the exchange, one for each channel; the two from
  // before the connection were dropped.
  EXPECT_EQ(Sim.CountLog({"feed_message", "\"auth\":\"ok\""}), 3u) << Sim.Output();

  // The numbers of one connection follow each other.
  EXPECT_GT(Feed.SequenceNum(), 3);
  EXPECT_EQ(Feed.SequenceGaps(), 0);
  // The streamed front() is evaluated only when the expectation fails, that is, when the list has
  // an element.
  Feed.Read([&] { EXPECT_TRUE(Feed.Exceptions.empty()) << Feed.Exceptions.front(); });
}

TEST_F(AdvancedFeed, AfterTheFeedDropsEachChannelIsSubscribedAgainWithAFreshToken) {
  Feed.SubscribeTicker("BTC-USD");
  Feed.SubscribeUser("BTC-USD");
  ASSERT_TRUE(Client.Connect(10000)) << Sim.Output();
  // The ticker rate is 0 and no price has been set yet, so the snapshot is the only ticker and the
  // exact count holds.
  ASSERT_TRUE(Feed.WaitFor([&] { return Feed.Tickers.size() == 1; }, 10s)) << Sim.Output();
  ASSERT_TRUE(Feed.WaitFor([&] { return Feed.Heartbeats.size() >= 1; }, 10s));
  const std::int64_t sequenceBefore = Feed.SequenceNum();

  ASSERT_TRUE(Sim.Control("drop-feed"));
  // Tickers resume: the new connection's snapshot, then a trade's update.
  ASSERT_TRUE(Feed.WaitFor(
      [&] { return Feed.Disconnects == 1 && Feed.Connects == 2 && Feed.Tickers.size() >= 2; }, 15s))
      << Sim.Output();
  // Sent only after the second connection has delivered its snapshot, so the new price has to
  // arrive over the renewed subscription.
  ASSERT_TRUE(Sim.Control("price BTC-USD 39950.00"));
  EXPECT_TRUE(Feed.WaitFor(
      [&] { return !Feed.Tickers.empty() && Feed.Tickers.back().Price == "39950.00"; }, 10s));

  for (const char *channel : {"heartbeats", "ticker", "user"}) {
    const std::vector<std::string> sent = Subscribes(channel);
    // Heartbeats are written once per connection, 2 in all, and the other channels once more
    // before the first connection, so 3. Two is the least that the index size() - 2 below needs.
    ASSERT_GE(sent.size(), 2u) << channel;
    const std::string before = Member(sent[sent.size() - 2], "jwt");
    const std::string after = Member(sent.back(), "jwt");
    EXPECT_NE(after, "<absent>") << channel;
    EXPECT_NE(after, before) << channel;
  }
  EXPECT_EQ(Sim.CountLog({"feed_open"}), 2u);
  // Three channels on each of two connections: 3 x 2 = 6.
  EXPECT_EQ(Sim.CountLog({"feed_message", "\"auth\":\"ok\""}), 6u) << Sim.Output();
  // The new connection counts its own numbers from its first message.
  EXPECT_EQ(Feed.SequenceGaps(), 0);
  // SequenceNum is not one of the recorded values, so this condition is tested again only when
  // some event is recorded, such as the next heartbeat, or at the timeout.
  EXPECT_TRUE(Feed.WaitFor([&] { return Feed.SequenceNum() >= 2; }, 5s));
  EXPECT_GT(sequenceBefore, 0);
}

TEST_F(AdvancedFeed, AProductTheExchangeDoesNotKnowGivesItsErrorAndTheFeedStaysOpen) {
  ASSERT_TRUE(Client.Connect(10000)) << Sim.Output();
  Feed.SubscribeTicker("FOO-BAR");
  ASSERT_TRUE(Feed.WaitFor([&] { return !Feed.Errors.empty(); }, 10s)) << Sim.Output();
  Feed.Read([&] {
    EXPECT_EQ(Feed.Errors.front(), "Failed to subscribe: unknown product id \"FOO-BAR\"");
  });
  // The heartbeats keep coming (and keep the quiet connection open) well past the time in
  // which the exchange closes a connection without them.
  const size_t heartbeats = Feed.Read([&] { return Feed.Heartbeats.size(); });
  EXPECT_TRUE(Feed.WaitFor([&] { return Feed.Heartbeats.size() >= heartbeats + 3; }, 10s));
  // An error for one subscription must not cost the connection: a drop followed by a quick
  // reconnect would show up here.
  Feed.Read([&] { EXPECT_EQ(Feed.Disconnects, 0); });
  EXPECT_EQ(Sim.CountLog({"channels closed without heartbeats"}), 0u);
}

TEST_F(AdvancedFeed, AnOrderPlacedThroughTheRestClientShowsOnTheUserChannel) {
  Feed.SubscribeUser("BTC-USD");
  ASSERT_TRUE(Client.Connect(10000)) << Sim.Output();
  // Waits for the user channel's first event before placing the order, so the order is reported as
  // an "update", as checked below, and not as part of the snapshot.
  ASSERT_TRUE(Feed.WaitFor([&] { return !Feed.UserEvents.empty(); }, 10s)) << Sim.Output();

  TmrvHTTPCoinbaseAdvancedOrder order;
  order.SetClient_order_id("0a6f0c39-5d3d-4e0b-9c4b-7a1d2f3e4c5b");
  order.SetProduct_id("BTC-USD");
  order.SetSide(coisBuy);
  order.SetConfiguration(caocLimitGTC);
  order.SetBase_size(0.001L);
  // The market stands at 40000, so a buy at 30000 does not fill and stays open until it is
  // cancelled.
  order.SetLimit_price(30000.0L);
  order.SetSizeDecimals(8);
  order.SetPriceDecimals(2);
  const std::string created = Feed.REST_API().CreateOrder(order);
  ASSERT_EQ(Member(created, "success"), "true") << created;
  const std::string id = Member(created, "order_id");

  // Looks through all recorded orders, not just the last one, so a status that came and was
  // followed by another is still found. The lambda uses id by reference and waits up to 10 s per
  // call.
  auto Seen = [&](const char *aStatus) {
    return Feed.WaitFor(
        [&] {
          for (const auto &o : Feed.Orders)
            if (o.Order.OrderId == id && o.Order.Status == aStatus)
              return true;
          return false;
        },
        10s);
  };
  ASSERT_TRUE(Seen("OPEN")) << Sim.Output();
  Feed.Read([&] {
    for (const auto &o : Feed.Orders)
      if (o.Order.OrderId == id) {
        EXPECT_EQ(o.EventType, "update");
        EXPECT_EQ(o.Order.ClientOrderId, "0a6f0c39-5d3d-4e0b-9c4b-7a1d2f3e4c5b");
        EXPECT_EQ(o.Order.ProductId, "BTC-USD");
        EXPECT_EQ(o.Order.OrderSide, "BUY");
        // Comparing five characters leaves the number of decimals open: 30000 and 30000.00 both
        // pass, as do 0.001 and 0.00100000 on the next line.
        EXPECT_EQ(o.Order.LimitPrice.substr(0, 5), "30000");
        EXPECT_EQ(o.Order.LeavesQuantity.substr(0, 5), "0.001");
      }
  });
  Feed.REST_API().BatchCancel({id});
  EXPECT_TRUE(Seen("CANCELLED")) << Sim.Output();
}

} // namespace
