// The Advanced Trade feed component without a network: the messages it sends, what it sends
// again on a new connection, and how crafted messages are dispatched and sequence-checked.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mrvJSON.h"
#include "mrvWebSocket.h"
#include "mrvWebSocket_API_CoinbaseAdvanced.h"
#include "mrvWebSocket_Classes.h"

namespace {

// Must come back as the "sub" claim of each token that is checked below.
const std::string kKeyName = "organizations/org-1/apiKeys/key-1";

// A fresh P-256 key as SEC1 PEM, made in memory.
std::string NewKeyPEM() {
  // The "traditional" writer gives the SEC1 form; the general PEM writer would give PKCS#8. An
  // empty text is returned when a step fails.
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY *)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<BIO, int (*)(BIO *)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!key || !bio ||
      !PEM_write_bio_PrivateKey_traditional(bio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                            nullptr))
    return {};
  char *data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  // The bytes belong to the memory BIO, so they are copied before it is freed on return.
  return std::string(data, static_cast<size_t>(size));
}

// A connection that goes nowhere: only its identity matters to the dispatch.
class TNoConnection : public TmrvWSConnection {
public:
  void SendClose(int32_t) override {}
  void SendPing(const std::string &) override {}
  void SendText(const std::string &, int32_t, TwsStreaming) override {}
  void SendStream(const TmrvMemoryStream &, int32_t, TwsStreaming) override {}
};

// The component with what it would write kept instead of sent.
class TRecordingFeed : public TmrvWSAPI_CoinbaseAdvanced {
public:
  // One entry per message in the order of writing, which lets the tests check order as well as
  // content.
  std::vector<std::string> Written;

protected:
  void DoWriteData(const std::string &aText) override { Written.push_back(aText); }
};

// Returns "<absent>" for a missing member, so that it differs from one with an empty value. An
// array comes back as its JSON text, which is why product lists are compared with texts such as
// ["BTC-USD"].
std::string Member(const std::string &aJSON, const char *aName) {
  TmrvJSON doc;
  doc.Read(aJSON);
  auto node = doc.Node(aName);
  return node ? node->Value() : "<absent>";
}

// The claims of a token, decoded.
std::string Claims(const std::string &aToken) {
  // The claims are the middle one of the token's three parts, between the two dots.
  const size_t a = aToken.find('.'), b = aToken.find('.', a + 1);
  std::string part = aToken.substr(a + 1, b - a - 1);
  // Tokens use the URL form of base64 without padding, while EVP_DecodeBlock() wants the standard
  // alphabet and a length divisible by four. Seven bytes such as {"a":1} arrive as 10 characters
  // and are padded to 12.
  for (char &c : part)
    c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (part.size() % 4)
    part += '=';
  std::string out(part.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                reinterpret_cast<const unsigned char *>(part.data()),
                                static_cast<int>(part.size()));
  // The decoder returns -1 for malformed input, which becomes an empty text here.
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  // EVP_DecodeBlock() counts padding as zero bytes: the 12 characters above give 9 bytes, of which
  // 7 are real. Cutting after the last brace removes the rest, and with no brace at all npos + 1
  // is 0, giving an empty text.
  return out.substr(0, out.find_last_of('}') + 1);
}

} // namespace

// Fixes the order of members as well as their values: type, product_ids, channel, jwt. An empty
// product list or an empty token leaves its member out altogether, as the heartbeats and status
// cases show.
TEST(AdvancedFeed, SubscriptionMessagesByteForByte) {
  struct Case {
    TmrvWSCoinbaseAdvancedAction Action;
    TmrvWSCoinbaseAdvancedChannel Channel;
    std::vector<std::string> Products;
    std::string JWT, Text;
  };
  const Case cases[] = {
      {caaSubscribe,
       cachTicker,
       {"BTC-USD", "ETH-USD"},
       "",
       R"({"type":"subscribe","product_ids":["BTC-USD","ETH-USD"],"channel":"ticker"})"},
      {caaSubscribe,
       cachHeartbeats,
       {},
       "a.b.c",
       R"({"type":"subscribe","channel":"heartbeats","jwt":"a.b.c"})"},
      {caaUnSubscribe,
       cachUser,
       {"BTC-USD"},
       "t",
       R"({"type":"unsubscribe","product_ids":["BTC-USD"],"channel":"user","jwt":"t"})"},
      {caaSubscribe,
       cachTickerBatch,
       {"X"},
       "",
       R"({"type":"subscribe","product_ids":["X"],"channel":"ticker_batch"})"},
      {caaSubscribe,
       cachLevel2,
       {"X"},
       "",
       R"({"type":"subscribe","product_ids":["X"],"channel":"level2"})"},
      {caaSubscribe,
       cachMarketTrades,
       {"X"},
       "",
       R"({"type":"subscribe","product_ids":["X"],"channel":"market_trades"})"},
      {caaSubscribe, cachStatus, {}, "", R"({"type":"subscribe","channel":"status"})"},
      {caaSubscribe,
       cachCandles,
       {"X"},
       "",
       R"({"type":"subscribe","product_ids":["X"],"channel":"candles"})"},
      // A product id cannot break out of its string or add members.
      {caaSubscribe,
       cachTicker,
       {R"(X"],"channel":"user)"},
       "",
       R"({"type":"subscribe","product_ids":["X\"],\"channel\":\"user"],"channel":"ticker"})"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(
        TmrvWSAPI_CoinbaseAdvanced::SubscriptionMessage(c.Action, c.Channel, c.Products, c.JWT),
        c.Text);
}

// Subscriptions are made first and two connections are then handed to the feed directly. Each must
// bring the same three messages: heartbeats first, which the test never asked for, then one
// message per kept channel with its products merged.
TEST(AdvancedFeed, KeptChannelsGoOutAgainOnEveryConnectionEachWithAFreshToken) {
  TmrvWebSocketClient client;
  TRecordingFeed feed;
  feed.FeedURL = "wss://127.0.0.1:1";
  feed.SetClient(&client);
  feed.SetCredentials(kKeyName, NewKeyPEM());
  feed.SubscribeTicker("BTC-USD");
  feed.SubscribeTicker("ETH-USD");
  feed.SubscribeUser("BTC-USD");
  feed.SubscribeLevel2("BTC-USD");
  feed.UnSubscribeLevel2("BTC-USD");
  // Five calls gave five messages, so index 4 is the level2 unsubscribe. That call also takes
  // level2 out of what is kept, and so it is missing from the messages checked in the loop.
  ASSERT_EQ(feed.Written.size(), 5u);
  EXPECT_EQ(Member(feed.Written[4], "type"), "unsubscribe");
  EXPECT_EQ(Member(feed.Written[4], "product_ids"), R"(["BTC-USD"])");
  feed.Written.clear();

  // Lives outside the loop so that a token repeated on the second connection is caught too; in the
  // end it holds 2 x 3 = 6 different tokens.
  std::set<std::string> tokens;
  for (int connection = 0; connection < 2; ++connection) {
    feed.DispatchConnect(std::make_shared<TNoConnection>());
    ASSERT_EQ(feed.Written.size(), 3u);
    const char *channels[] = {"heartbeats", "ticker", "user"};
    // The two ticker calls were sent one by one but go out again as a single message with both
    // products. Heartbeats have no product list.
    const char *products[] = {"<absent>", R"(["BTC-USD","ETH-USD"])", R"(["BTC-USD"])"};
    for (size_t i = 0; i < 3; ++i) {
      const std::string &m = feed.Written[i];
      EXPECT_EQ(Member(m, "type"), "subscribe");
      EXPECT_EQ(Member(m, "channel"), channels[i]);
      EXPECT_EQ(Member(m, "product_ids"), products[i]);
      const std::string jwt = Member(m, "jwt");
      EXPECT_TRUE(tokens.insert(jwt).second) << "a token used twice";
      const std::string claims = Claims(jwt);
      EXPECT_EQ(Member(claims, "sub"), kKeyName) << claims;
      EXPECT_EQ(Member(claims, "uri"), "<absent>") << "a feed token names no request";
    }
    feed.Written.clear();
  }
  feed.SetClient(nullptr);
}

// Checks that a refusal comes before any change: after a throw, neither the kept subscriptions nor
// the written messages may have grown.
TEST(AdvancedFeed, RefusedSubscriptionsAreNotKept) {
  TmrvWebSocketClient client;
  TRecordingFeed feed;
  feed.FeedURL = "ws://127.0.0.1:1";
  feed.SetClient(&client);
  // The account's channel without a key: refused, nothing kept or sent.
  EXPECT_THROW(feed.SubscribeUser("BTC-USD"), TmrvWSException);
  EXPECT_TRUE(feed.Subscriptions().empty());
  // Public channels go unsigned without a key, also on ws://.
  feed.SubscribeTicker("BTC-USD");
  ASSERT_EQ(feed.Written.size(), 1u);
  EXPECT_EQ(Member(feed.Written[0], "jwt"), "<absent>");
  // A token never goes over plain ws://.
  feed.SetCredentials(kKeyName, NewKeyPEM());
  EXPECT_THROW(feed.SubscribeTicker("ETH-USD"), TmrvWSException);
  EXPECT_EQ(feed.Written.size(), 1u);
  // The ticker channel was already kept when ETH-USD was refused, so this also shows that the
  // refused product was not added to an existing entry.
  const std::map<TmrvWSCoinbaseAdvancedChannel, std::set<std::string>> kept = {
      {cachTicker, {"BTC-USD"}}};
  EXPECT_EQ(feed.Subscriptions(), kept);
  feed.SetClient(nullptr);
}

// Each handler adds one text to a shared log. A case joins the texts with "|" and compares them
// with its expected output, so the number and order of events are checked along with their fields,
// and an empty expectation means that no handler ran.
TEST(AdvancedFeed, MessagesAreDispatchedByChannelIntoTypedEvents) {
  TmrvWSAPI_CoinbaseAdvanced feed;
  feed.SetNotifyEvents(neNoSync);
  std::vector<std::string> log;
  // Raised once per ticker, not once per message: the first case has two tickers and logs two
  // texts. The event type is that of the surrounding event ("snapshot"), not the ticker's own
  // "type", and the time is the envelope's timestamp. Missing prices stay empty, hence "3000.1 /
  // " for ETH-USD.
  feed.OnAdvancedTicker = [&](auto *, const TmrvWSCoinbaseAdvancedEnvelope &e,
                              const TmrvWSCoinbaseAdvancedTicker &t) {
    log.push_back(e.Channel + " " + t.EventType + " " + t.ProductId + " " + t.Price + " " +
                  t.BestBid + "/" + t.BestAsk + " " + t.Volume24h + " " + t.Time);
  };
  // The counter is read from a number or from digits in a string; anything else gives -1, as the
  // last case shows with true. Two events in one message give two calls with the same sequence
  // number.
  feed.OnAdvancedHeartbeat = [&](auto *, const TmrvWSCoinbaseAdvancedEnvelope &e,
                                 const TmrvWSCoinbaseAdvancedHeartbeat &h) {
    log.push_back("heartbeat " + std::to_string(h.HeartbeatCounter) + " " + h.CurrentTime + " #" +
                  std::to_string(e.SequenceNum));
  };
  // Raised once per event with all its orders, also when the list is empty: that case logs "user
  // snapshot 0".
  feed.OnAdvancedUser = [&](auto *, const TmrvWSCoinbaseAdvancedEnvelope &,
                            const std::string &aType,
                            const std::vector<TmrvWSCoinbaseAdvancedUserOrder> &aOrders) {
    std::string line = "user " + aType + " " + std::to_string(aOrders.size());
    for (const auto &o : aOrders)
      line += " " + o.OrderId + "|" + o.ClientOrderId + "|" + o.Status + "|" + o.ProductId + "|" +
              o.OrderSide + "|" + o.CumulativeQuantity + "|" + o.AvgPrice + "|" + o.LimitPrice;
    log.push_back(line);
  };
  feed.OnAdvancedSubscriptions = [&](auto *,
                                     const std::map<std::string, std::vector<std::string>> &aSubs) {
    std::string line = "subscriptions";
    // The map is sorted by channel name, so heartbeats is logged before level2 although the
    // message names level2 first.
    for (const auto &[channel, products] : aSubs) {
      line += " " + channel + ":";
      for (const auto &p : products)
        line += p + ",";
    }
    log.push_back(line);
  };
  // The l2_data message arrives here, having no typed handler of its own. Reading the events
  // through the sender checks that the parsed message can be used during the call, and the size
  // checks that the raw text is complete.
  feed.OnAdvancedMessage = [&](auto *aSender, const TmrvWSCoinbaseAdvancedEnvelope &e,
                               const std::string &aRaw) {
    log.push_back("message " + e.Channel + " " + std::to_string(aRaw.size()) + " " +
                  aSender->Message().Node("events")->Item(0)->Node("type")->Value());
  };
  feed.OnAdvancedError = [&](auto *, const std::string &aMessage, const std::string &) {
    log.push_back("error " + aMessage);
  };
  // Receives a JSON object that has neither a channel nor the error type, with its text unchanged.
  feed.OnMessage = [&](TmrvWSConnection *, const std::string &t) { log.push_back("plain " + t); };
  feed.OnException = [&](TmrvWSConnection *, const std::exception &e) {
    log.push_back(std::string("exception ") + e.what());
  };

  struct Case {
    std::string In, Out;
  };
  // Kept apart from the table because the expected output contains its length.
  const std::string l2 =
      R"({"channel":"l2_data","client_id":"","timestamp":"T","sequence_num":7,"events":[{"type":"snapshot","product_id":"BTC-USD","updates":[]}]})";
  // The cases share one feed and run in order, with sequence numbers from 1 to 8. A case added in
  // between must fit that series, or the check for no gaps at the end fails. Messages without a
  // usable number, such as "x", leave the series as it is.
  const Case cases[] = {
      {R"({"channel":"ticker","client_id":"","timestamp":"2026-04-07T14:30:03.000000Z","sequence_num":1,"events":[{"type":"snapshot","tickers":[{"type":"ticker","product_id":"BTC-USD","price":"68900.50","volume_24_h":"15328.12345678","best_bid":"68900.00","best_ask":"68901.00"},{"type":"ticker","product_id":"ETH-USD","price":"3000.1"}]}]})",
       "ticker snapshot BTC-USD 68900.50 68900.00/68901.00 15328.12345678 "
       "2026-04-07T14:30:03.000000Z|ticker snapshot ETH-USD 3000.1 /  "
       "2026-04-07T14:30:03.000000Z"},
      {R"({"channel":"ticker_batch","timestamp":"T","sequence_num":2,"events":[{"type":"update","tickers":[{"product_id":"BTC-USD","price":"1"}]}]})",
       "ticker_batch update BTC-USD 1 /  T"},
      {R"({"channel":"heartbeats","client_id":"","timestamp":"2023-10-23T14:43:52.694979409Z","sequence_num":3,"events":[{"current_time":"2023-10-23 14:43:52.694777055 +0000 UTC m=+425790.255679005","heartbeat_counter":14192}]})",
       "heartbeat 14192 2023-10-23 14:43:52.694777055 +0000 UTC m=+425790.255679005 #3"},
      {R"({"channel":"user","client_id":"","timestamp":"T","sequence_num":4,"events":[{"type":"snapshot","orders":[{"order_id":"a1","client_order_id":"c1","cumulative_quantity":"0.5","avg_price":"100.00","status":"OPEN","product_id":"BTC-USD","order_side":"BUY","limit_price":"99"}],"positions":{}}]})",
       "user snapshot 1 a1|c1|OPEN|BTC-USD|BUY|0.5|100.00|99"},
      {R"({"channel":"user","sequence_num":5,"events":[{"type":"snapshot","orders":[]}]})",
       "user snapshot 0"},
      {R"({"channel":"subscriptions","client_id":"","timestamp":"T","sequence_num":6,"events":[{"subscriptions":{"level2":["BTC-USD"],"heartbeats":[],"market_trades":["BTC-USD","ETH-USD"]}}]})",
       "subscriptions heartbeats: level2:BTC-USD, market_trades:BTC-USD,ETH-USD,"},
      {l2, "message l2_data " + std::to_string(l2.size()) + " snapshot"},
      // The exchange's words, with their JSON escapes decoded.
      {R"({"type":"error","message":"Failed to subscribe: unknown product id \"FOO-BAR\" \u00e9"})",
       "error Failed to subscribe: unknown product id \"FOO-BAR\" \xC3\xA9"},
      // Not JSON: reported, never raised, and the next message is dispatched as usual.
      {R"({"channel":"ticker","events":[)",
       R"(exception The feed sent a message that is not a JSON object: {"channel":"ticker","events":[)"},
      {"[1,2]", "exception The feed sent a message that is not a JSON object: [1,2]"},
      {R"({"price":"1"})", R"(plain {"price":"1"})"},
      // Odd shapes read as empty rather than failing.
      {R"({"channel":"ticker","sequence_num":"x","events":{"tickers":3}})", ""},
      {R"({"channel":"heartbeats","sequence_num":8,"events":[{"heartbeat_counter":"12"},{"heartbeat_counter":true}]})",
       "heartbeat 12  #8|heartbeat -1  #8"},
  };
  for (const Case &c : cases) {
    log.clear();
    // No handler or parser error may leave this call, even for broken input; the test passes no
    // connection at all.
    EXPECT_NO_THROW(feed.DeliverMessage(nullptr, c.In)) << c.In;
    std::string joined;
    for (const std::string &l : log)
      joined += (joined.empty() ? "" : "|") + l;
    EXPECT_EQ(joined, c.Out) << c.In;
  }
  // Starting at 1 is no gap, because the first number received has no predecessor to be compared
  // with.
  EXPECT_EQ(feed.SequenceGaps(), 0) << "the numbers above follow each other";
  EXPECT_EQ(feed.SequenceNum(), 8);
}

// A gap is a number other than the last one plus one, and after it counting goes on from the
// number received. The state belongs to the current connection.
TEST(AdvancedFeed, SequenceGapsAreCountedPerConnection) {
  TmrvWebSocketClient client;
  TRecordingFeed feed;
  feed.FeedURL = "wss://127.0.0.1:1";
  feed.SetClient(&client);
  feed.SetNotifyEvents(neNoSync);
  std::vector<std::pair<std::int64_t, std::int64_t>> gaps;
  feed.OnAdvancedSequenceGap = [&](auto *, std::int64_t aExpected, std::int64_t aReceived) {
    gaps.push_back({aExpected, aReceived});
  };
  // The empty event list keeps the message valid while raising no heartbeat, so only the sequence
  // check is at work.
  auto Deliver = [&](const TmrvWSConnectionPtr &aConnection, std::int64_t aNumber) {
    feed.DeliverMessage(aConnection, R"({"channel":"heartbeats","sequence_num":)" +
                                         std::to_string(aNumber) + R"(,"events":[]})");
  };

  auto first = std::make_shared<TNoConnection>();
  feed.DispatchConnect(first);
  // -1 stands for "no number received yet on this connection".
  EXPECT_EQ(feed.SequenceNum(), -1);
  // After 2 the feed expects 3 but gets 5, and after the first 6 it expects 7 but gets 6 again.
  // The last 7 fits once more, which makes two gaps. A repeated number therefore counts just like
  // a skipped one.
  for (std::int64_t n : {0, 1, 2, 5, 6, 6, 7})
    Deliver(first, n);
  // Errors carry no number and change nothing.
  feed.DeliverMessage(first, R"({"type":"error","message":"x"})");
  EXPECT_EQ(feed.SequenceGaps(), 2);
  EXPECT_EQ(feed.SequenceNum(), 7);
  const std::vector<std::pair<std::int64_t, std::int64_t>> expected = {{3, 5}, {7, 6}};
  EXPECT_EQ(gaps, expected);

  // A new connection counts from its own first message.
  auto second = std::make_shared<TNoConnection>();
  // Connecting clears the counter and the last number, so 0 after the old connection's 7 is not a
  // gap.
  feed.DispatchConnect(second);
  EXPECT_EQ(feed.SequenceGaps(), 0);
  EXPECT_EQ(feed.SequenceNum(), -1);
  for (std::int64_t n : {0, 1, 2})
    Deliver(second, n);
  // A late message of the old connection starts no gap on the new one.
  Deliver(first, 8);
  // If the late 8 had been counted, it would have been a gap after 2, and this 3 would have been
  // another one after 8.
  Deliver(second, 3);
  EXPECT_EQ(feed.SequenceGaps(), 0);
  // The list is never cleared, so a size of 2 means that the new connection raised no gap event.
  EXPECT_EQ(gaps.size(), 2u);
  feed.SetClient(nullptr);
}

// Text comes out as UTF-8. The pair d83d, de00 combines to U+1F600, while a lone d83d becomes the
// replacement character U+FFFD. An escape without valid hexadecimal digits and a backslash at the
// very end are kept as they stand.
TEST(AdvancedFeed, UnescapeDecodesJSONStringEscapes) {
  struct Case {
    std::string In, Out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {R"(a\"b\\c\/d)", "a\"b\\c/d"},
      {R"(\n\t\r\b\f)", "\n\t\r\b\f"},
      {R"(\u00e9\u20AC)", "\xC3\xA9\xE2\x82\xAC"},
      {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
      {R"(\ud83d)", "\xEF\xBF\xBD"},
      {R"(\uZZ)", R"(\uZZ)"},
      {"end\\", "end\\"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(CoinbaseAdvancedUnescape(c.In), c.Out) << c.In;
}
