// The Coinbase feed component: the messages it sends and how it dispatches what arrives.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "mrvJSON.h"
#include "mrvWebSocket_API_Coinbase.h"
#include "mrvWebSocket_Helpers.h"
#include "uCoinbaseQuickDesk.h"

namespace {

// A 64-byte secret, as the exchange issues them, Base64.
const std::string kSecret =
    "dGhpcyBpcyBhIHNpeHR5LWZvdXIgYnl0ZSBzZWNyZXQgZm9yIHRoZSBxdWljayBkZXNrIHRlc3RzIC4uLi4uLg==";

// Events of four kinds go into one list as plain texts, so a single comparison checks what
// arrived, in which order, and that nothing else was raised. The handlers capture this object's
// address: it must not move, and it must outlive the last message delivered through the feed it is
// attached to.
struct TEvents {
  std::vector<std::string> Log;
  void Attach(TmrvWS_API_Coinbase &aFeed) {
    // The tests read Log right after DeliverMessage returns, without waiting, so the handlers have
    // to run inside that call.
    aFeed.SetNotifyEvents(neNoSync);
    aFeed.OnCoinbaseMessage = [this](auto *, const std::string &t, const std::string &r) {
      Log.push_back("message " + t + " " + r);
    };
    // The bar between message and reason keeps an absent reason visible: an error with the message
    // "bad" and no reason is logged as "error bad|".
    aFeed.OnCoinbaseError = [this](auto *, const std::string &e, const std::string &r,
                                   const std::string &) { Log.push_back("error " + e + "|" + r); };
    aFeed.OnCoinbaseSubscriptions = [this](auto *, const std::string &c, const std::string &p,
                                           const std::string &) {
      Log.push_back("subscriptions " + c + "|" + p);
    };
    aFeed.OnMessage = [this](TmrvWSConnection *, const std::string &t) {
      Log.push_back("plain " + t);
    };
  }
};

} // namespace

// Compares exact characters, not parsed JSON, so even the blank after "type": and the missing one
// after "channels": are fixed.
TEST(CoinbaseFeed, SubscriptionMessagesByteForByte) {
  TmrvWSAPI_Coinbase feed;
  struct Case {
    TmrvWSCoinbaseAction Action;
    TmrvWSCoinbaseChannel Channel;
    const char *Product;
    const char *Text;
  };
  // The status channel is written as a bare name. The other channels become an object with a
  // product list, even for an empty product: level2 with "" gives "product_ids":[""] and not an
  // empty list. In the last row the quotes inside the product come out as \", so the whole text
  // stays one list entry.
  const Case cases[] = {
      {cbaSubscribe, cbchTicker, "BTC-USD",
       R"({"type": "subscribe", "channels":[{"name":"ticker","product_ids":["BTC-USD"]}]})"},
      {cbaUnSubscribe, cbchTicker, "BTC-USD",
       R"({"type": "unsubscribe", "channels":[{"name":"ticker","product_ids":["BTC-USD"]}]})"},
      {cbaSubscribe, cbchStatus, "", R"({"type": "subscribe", "channels":["status"]})"},
      {cbaUnSubscribe, cbchStatus, "", R"({"type": "unsubscribe", "channels":["status"]})"},
      {cbaSubscribe, cbchHeartBeat, "ETH-EUR",
       R"({"type": "subscribe", "channels":[{"name":"heartbeat","product_ids":["ETH-EUR"]}]})"},
      {cbaSubscribe, cbchLevel2, "",
       R"({"type": "subscribe", "channels":[{"name":"level2","product_ids":[""]}]})"},
      {cbaSubscribe, cbchMatches, "A",
       R"({"type": "subscribe", "channels":[{"name":"matches","product_ids":["A"]}]})"},
      {cbaSubscribe, cbchFull, "A",
       R"({"type": "subscribe", "channels":[{"name":"full","product_ids":["A"]}]})"},
      // A product id cannot break out of its string or add members.
      {cbaSubscribe, cbchTicker, R"(X"]}],"type":"unsubscribe)",
       R"({"type": "subscribe", "channels":[{"name":"ticker","product_ids":["X\"]}],\"type\":\"unsubscribe"]}]})"},
  };
  // With false as the third argument the expected texts hold no signature, key, passphrase or
  // timestamp.
  for (const Case &c : cases)
    EXPECT_EQ(feed.SubscriptionMessage(c.Action, c.Channel, false, c.Product), c.Text);
}

// The signature depends on the clock, so it cannot be compared with a fixed text. The test reads
// the timestamp back out of the message, signs that again and compares the two results.
TEST(CoinbaseFeed, AuthenticatedSubscriptionsCarryAVerifiableSignature) {
  TmrvWSAPI_Coinbase feed;
  feed.Coinbase().ApiKey = "demo-key";
  feed.Coinbase().ApiSecret = kSecret;
  // Holds a quote and ends with a backslash. Written unescaped, the quote would end the string
  // early and the backslash would swallow the closing quote.
  feed.Coinbase().Passphrase = R"(pass"phrase\)";
  using std::chrono::system_clock;
  // Clock readings before and after the build enclose the timestamp. They are whole seconds, so
  // all three may be equal, which is why the checks below accept equality.
  const long before = long(system_clock::to_time_t(system_clock::now()));
  const std::string text = feed.SubscriptionMessage(cbaSubscribe, cbchUser, true, "BTC-USD");
  const long after = long(system_clock::to_time_t(system_clock::now()));

  // Stops at the opening quote of the signature, the first part that changes from run to run.
  const std::string head =
      R"({"type": "subscribe", "channels":[{"name":"user","product_ids":["BTC-USD"]}], "signature": ")";
  ASSERT_EQ(text.substr(0, head.size()), head);
  TmrvJSON json;
  // Has to succeed before the lookups below, which use the members found without testing them for
  // null.
  ASSERT_TRUE(json.Read(text));
  const std::string timestamp = json.Node("timestamp")->Value();
  EXPECT_GE(std::stol(timestamp), before);
  EXPECT_LE(std::stol(timestamp), after);
  EXPECT_EQ(json.Node("key")->Value(), "demo-key");
  EXPECT_EQ(json.Node("passphrase")->Value(), R"(pass\"phrase\\)") << "escaped, not injected";
  // The six are type, channels, signature, key, passphrase and timestamp. A passphrase that broke
  // out of its string would change the count or fail the read.
  EXPECT_EQ(json.Count(), 6);

  // The key is the decoded secret, not its Base64 text. HMAC-SHA256 itself fills keys shorter than
  // its 64-byte block with zeros, so padding up to 64 does not alter the result.
  TmrvBytes key = DecodeBase64(kSecret);
  key.resize(64, 0);
  // The signed text is the timestamp directly followed by the method and the path, with no
  // separator.
  EXPECT_EQ(json.Node("signature")->Value(),
            GetHMACSHA256(timestamp + "GET/users/self/verify", key, true));
  EXPECT_TRUE(text.ends_with(", \"timestamp\": \"" + timestamp + "\"}")) << text;
}

TEST(CoinbaseFeed, OnlySubscribeUserSignsOnItsOwn) {
  TmrvWSAPI_Coinbase feed;
  std::vector<std::string> sent;
  // Without a client nothing goes out; the messages are built the same way.
  EXPECT_NO_THROW(feed.SubscribeUser("BTC-USD"));
  // The user channel does not bring a signature by itself: with the flag false the message is as
  // plain as that of a public channel.
  EXPECT_EQ(feed.SubscriptionMessage(cbaUnSubscribe, cbchUser, false, "BTC-USD"),
            R"({"type": "unsubscribe", "channels":[{"name":"user","product_ids":["BTC-USD"]}]})");
}

TEST(CoinbaseFeed, DispatchesByType) {
  TmrvWSAPI_Coinbase feed;
  TEvents events;
  events.Attach(feed);
  const std::string ticker = R"({"type":"ticker","product_id":"BTC-USD","price":"45000.10"})";
  // Elements are written as std::string because a loop over a braced list needs one common type; a
  // bare literal beside ticker would not compile.
  for (
      const std::string &text : {
          ticker,
          std::string(R"({"type":"Ticker","price":"1"})"),
          std::string(
              R"({"type":"error","message":"Failed to subscribe","reason":"X is not a valid product"})"),
          std::string(R"({"type":"error","message":"bad"})"),
          std::string(
              R"({"type":"subscriptions","channels":[{"name":"ticker","product_ids":["BTC-USD"]},{"name":"heartbeat"}]})"),
          std::string(R"({"type":"subscriptions","channels":[{"name":"status"}]})"),
          std::string(R"({"type":"subscriptions","channels":[]})"),
          std::string(R"({"price":"1"})"),
          std::string("not json"),
      })
    feed.DeliverMessage(nullptr, text);
  // The type is passed on as written, so "Ticker" keeps its capital. Errors and subscriptions go
  // to their own handlers and raise no general message event. A subscriptions reply reports its
  // first channel: with ticker and heartbeat listed, one event names ticker and carries its
  // product list as JSON text. Missing products or an empty channel list give empty texts. Without
  // a type, or without JSON, the text arrives as a plain message.
  const std::vector<std::string> expected = {
      "message ticker " + ticker,
      R"(message Ticker {"type":"Ticker","price":"1"})",
      "error Failed to subscribe|X is not a valid product",
      "error bad|",
      R"(subscriptions ticker|["BTC-USD"])",
      "subscriptions status|",
      "subscriptions |",
      R"(plain {"price":"1"})",
      "plain not json",
  };
  EXPECT_EQ(events.Log, expected);

  events.Log.clear();
  // The same ticker that raised a Coinbase event above now arrives as plain text.
  feed.RawMessages = true;
  feed.DeliverMessage(nullptr, ticker);
  EXPECT_EQ(events.Log, std::vector<std::string>{"plain " + ticker}) << "raw: no Coinbase events";
}

TEST(CoinbaseFeed, TheRestClientIsOneObjectBroughtUpToDateOnEveryRead) {
  TmrvWSAPI_Coinbase feed;
  feed.Coinbase().ApiKey = "k1";
  feed.Coinbase().SandBox = true;
  feed.SandBoxRestURL = "https://127.0.0.1:1";
  // Kept as a reference across the option changes below, to show that later reads update this very
  // object and do not replace it.
  TmrvHTTP_API_Coinbase_Rest &rest = feed.REST_API();
  EXPECT_EQ(rest.CoinbaseOptions().ApiKey, "k1");
  // With SandBox set, the base address comes from SandBoxRestURL.
  EXPECT_EQ(rest.BaseURL(), "https://127.0.0.1:1");
  EXPECT_FALSE(rest.OnHTTPAPIException) << "failures reach the caller as exceptions";
  feed.Coinbase().ApiKey = "k2";
  feed.OnCoinbaseHTTPException = [](auto *, const std::exception &) {};
  // This call also does the updating: the checks after it see "k2" and the new handler because
  // REST_API was read again here.
  EXPECT_EQ(&feed.REST_API(), &rest);
  EXPECT_EQ(rest.CoinbaseOptions().ApiKey, "k2");
  EXPECT_TRUE(rest.OnHTTPAPIException);
}

TEST(CoinbaseClient, TickerMessagesBecomeTickers) {
  TmrvCoinbase coinbase;
  std::vector<std::string> tickers;
  coinbase.SetOnTicker([&](TmrvClient *, const std::string &s, const std::string &l) {
    tickers.push_back(s + "@" + l);
  });
  // The price is handed on as the text received, so "45000.10" keeps its last zero.
  coinbase.DoTickerMessage(R"({"type":"ticker","product_id":"BTC-USD","price":"45000.10"})");
  coinbase.DoTickerMessage(R"({"type":"ticker","product_id":"ETH-USD","price":"2250.5"})");
  // A missing and an empty product both drop the message without raising the ignored count.
  coinbase.DoTickerMessage(R"({"type":"ticker","price":"1"})");
  coinbase.DoTickerMessage(R"({"type":"ticker","product_id":"","price":"1"})");
  EXPECT_EQ(tickers, (std::vector<std::string>{"BTC-USD@45000.10", "ETH-USD@2250.5"}));
  EXPECT_EQ(coinbase.FeedStatus().Ignored, 0u) << "a ticker without a symbol is no ticker";

  coinbase.SetOnTicker(nullptr);
  coinbase.DoTickerMessage(R"({"type":"ticker","product_id":"BTC-USD","price":"1"})");
  EXPECT_EQ(tickers.size(), 2u);
}

TEST(CoinbaseClient, BadTickersAreIgnoredCountedAndNeverRaised) {
  TmrvCoinbase coinbase;
  std::vector<std::string> tickers;
  coinbase.SetOnTicker([&](TmrvClient *, const std::string &s, const std::string &l) {
    tickers.push_back(s + "@" + l);
  });
  // A price counts when its whole text is a finite number above 0. That rules out "45000.10x" for
  // its tail, "1e999999" for exceeding what a double can hold, and "inf" and "nan" although common
  // number parsers accept them. A missing price is reported like an unreadable one.
  const std::vector<std::pair<const char *, const char *>> bad = {
      {R"({"type":"ticker","product_id":"BTC-USD"})", "is not a number"},
      {R"({"type":"ticker","product_id":"BTC-USD","price":"abc"})", "\"abc\" is not a number"},
      {R"({"type":"ticker","product_id":"BTC-USD","price":"-5.00"})", "is not above 0"},
      {R"({"type":"ticker","product_id":"BTC-USD","price":"0"})", "is not above 0"},
      {R"({"type":"ticker","product_id":"BTC-USD","price":"inf"})", "is not a number"},
      {R"({"type":"ticker","product_id":"BTC-USD","price":"nan"})", "is not a number"},
      {R"({"type":"ticker","product_id":"BTC-USD","price":"1e999999"})", "is not a number"},
      {R"({"type":"ticker","product_id":"BTC-USD","price":"45000.10x"})", "is not a number"},
  };
  uint64_t ignored = 0;
  for (const auto &[message, why] : bad) {
    EXPECT_NO_THROW(coinbase.DoTickerMessage(message)) << message;
    const TmrvFeedStatus status = coinbase.FeedStatus();
    // Raising the expected count inside the comparison demands exactly one more ignored ticker per
    // message.
    EXPECT_EQ(status.Ignored, ++ignored) << message;
    EXPECT_NE(status.IgnoredWhy.find(why), std::string::npos)
        << message << ": " << status.IgnoredWhy;
  }
  EXPECT_TRUE(tickers.empty());
  // Eight bad tickers in a row leave the client working: the next good one is delivered.
  coinbase.DoTickerMessage(R"({"type":"ticker","product_id":"BTC-USD","price":"45000.10"})");
  EXPECT_EQ(tickers, (std::vector<std::string>{"BTC-USD@45000.10"}));
}

TEST(CoinbaseClient, AHandlerBoundLaterGetsTheLastTickerAtOnce) {
  TmrvCoinbase coinbase;
  coinbase.DoTickerMessage(R"({"type":"ticker","product_id":"BTC-USD","price":"45000.00"})");
  coinbase.DoTickerMessage(R"({"type":"ticker","product_id":"BTC-USD","price":"45000.10"})");
  std::vector<std::string> tickers;
  coinbase.SetOnTicker([&](TmrvClient *, const std::string &s, const std::string &l) {
    tickers.push_back(s + "@" + l);
  });
  // Nobody listened when the two tickers came. Binding the handler replays the newer one,
  // 45000.10, and not the earlier 45000.00.
  EXPECT_EQ(tickers, (std::vector<std::string>{"BTC-USD@45000.10"}));
  // The handler refers to tickers, which is declared after the client and so destroyed before it;
  // unbinding first leaves no dangling reference.
  coinbase.SetOnTicker(nullptr);
}

TEST(CoinbaseClient, AClientThatNeverConnectedIsFreedAtOnce) {
  auto coinbase = std::make_unique<TmrvCoinbase>();
  coinbase->Client();
  coinbase->GetWSClient();
  EXPECT_EQ(coinbase->GetWSClient().NotifyEvents(), neNoSync);
  EXPECT_TRUE(coinbase->GetWSClient().HeartBeat().Enabled);
  // Pings often enough, with a time-out, that a stalled feed is noticed within about 10 s.
  EXPECT_EQ(coinbase->GetWSClient().HeartBeat().Interval, 5);
  EXPECT_EQ(coinbase->GetWSClient().HeartBeat().Timeout, 5);
  EXPECT_EQ(coinbase->GetWSClient().ConnectTimeout, 10000);
  EXPECT_TRUE(coinbase->GetWSClient().WatchDog().Enabled);
  EXPECT_EQ(coinbase->GetWSClient().WatchDog().Interval, 10);
  // Frees the client inside the test body, so a destructor that waited for a connection would hang
  // here.
  coinbase.reset();
}
