// The whole program in one process against the exchange simulator's Advanced Trade dialect:
// login with a CDP key, live ticker and heartbeats, each order kind's exact configuration,
// cancel scope, order feedback from the "user" channel, and the login's refusals.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "mrvJSON.h"
#include "qdBarFixture.h"
#include "uCoinbaseAdvancedQuickDesk.h"

using namespace qdtest;
using namespace std::chrono_literals;

namespace {

using TMembers = std::map<std::string, std::string>;

// The members of a JSON object node, name -> value text.
TMembers Members(const ImrvObjectJSON &aNode) {
  TMembers members;
  const ImrvJSON object = aNode ? aNode->ChildJSON() : nullptr;
  for (int i = 0; object && i < object->Count(); ++i)
    if (ImrvObjectJSON m = object->GetItem(i))
      members[m->Name()] = m->Value();
  return members;
}

std::vector<std::string> SimArgs(std::vector<std::string> aMore) {
  std::vector<std::string> args = {"--ticker-rate",    "0",       "--price",
                                   "BTC-USD=45000.00", "--price", "ETH-USD=3000.00"};
  args.insert(args.end(), aMore.begin(), aMore.end());
  return args;
}

class AdvancedBar : public TSimulatedBarTest {
protected:
  explicit AdvancedBar(std::vector<std::string> aMore = {})
      : TSimulatedBarTest(SimArgs(std::move(aMore))) {}

  TmrvHTTP_API_CoinbaseAdvanced_Rest FRest; // the test's own view of the exchange

  void SetUp() override {
    TSimulatedBarTest::SetUp();
    UseAdvancedTrade();
    GetINIFile().WriteString("SETTINGS", "Symbol", "BTC-USD");
    FRest.SetRestURL(FSim.RestURL);
    FRest.SetRootCertFile(FSim.CAFile);
    FRest.SetCoinbaseOptions({FSim.CdpKeyName, ReadFile(FSim.CdpKeyFile), {}});
  }

  void TearDown() override {
    TSimulatedBarTest::TearDown();
    // The private key never stands in the settings file in the clear.
    const std::string text = ReadFile(FDir.Path() / "quickdesk.ini");
    EXPECT_EQ(text.find("PRIVATE KEY"), std::string::npos) << text;
  }

  void PutTemplate(int aButton, TmrvQuickDeskOrderType aType, TmrvQuickDeskOrderSide aSide,
                   std::function<void(TmrvQuickDeskOrder &)> aPrices = {}) {
    TSimulatedBarTest::PutTemplate(aButton, aType, aSide, false, std::move(aPrices));
  }

  // Starts the bar and logs in by pressing Enter in the filled-in dialog.
  bool EnterLogIn() {
    return LogIn([](TFRMCoinbaseLogin *d) {
      ASSERT_EQ(d->AccountType(), qdatAdvancedTrade);
      ASSERT_TRUE(d->btnOk->isEnabled());
      QTest::keyClick(d->txtApiKeyName, Qt::Key_Return);
    });
  }

  // Logs in and waits for a price and for the product's rules.
  void LoggedInBar() {
    ASSERT_TRUE(EnterLogIn());
    FBar->txtSize->setText("0.01");
    // The market stands still: a trade at the same price makes the feed send a ticker now
    // that the bar listens.
    ASSERT_TRUE(FSim.Control("price BTC-USD 45000.00"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return FBar->txtLast->text() == "45000.00"; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return FBar->ProductRules().Known; }, 10000));
  }

  // Every order of the account (any status), by order id.
  std::map<std::string, ImrvObjectJSON> Orders(std::vector<std::string> aStatus = {}) {
    std::map<std::string, ImrvObjectJSON> orders;
    auto json = std::make_shared<TmrvJSON>();
    json->Read(FRest.ListOrders({}, aStatus, 250));
    const ImrvObjectJSON list = json->Node("orders");
    for (int i = 0; list && i < list->Count(); ++i)
      if (ImrvObjectJSON o = list->GetItem(i))
        orders[JSONMember(o, "order_id")] = o;
    FKeep.push_back(json);
    return orders;
  }
  std::vector<std::shared_ptr<TmrvJSON>> FKeep;
};

} // namespace

TEST_F(AdvancedBar, PriceAndHeartbeatsComeFromTheAdvancedTradeFeed) {
  LoggedInBar();
  EXPECT_EQ(FBar->windowTitle(), "$45000.00 - BTC-USD");
  ASSERT_TRUE(FSim.Control("price BTC-USD 45123.45"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return FBar->txtLast->text() == "45123.45"; }, 10000));
  // Liveness: the heartbeats channel talks every second.
  const long before = GetCoinbaseAdvanced().Heartbeats();
  EXPECT_TRUE(QTest::qWaitFor([&] { return GetCoinbaseAdvanced().Heartbeats() > before; }, 5000));
  // Every subscription went out on its own, with a token the exchange accepted.
  for (const char *channel : {"heartbeats", "ticker", "user"})
    EXPECT_TRUE(
        FSim.WaitForLog({"\"channel\":\"" + std::string(channel) + "\"", "\"auth\":\"ok\""}, 5s))
        << channel << "\n"
        << FSim.Output();
}

TEST_F(AdvancedBar, EachOrderKindGoesOutWithItsExactConfiguration) {
  struct TCase {
    TmrvQuickDeskOrderType Type;
    TmrvQuickDeskOrderSide Side;
    std::function<void(TmrvQuickDeskOrder &)> Prices;
    std::string Configuration;
    TMembers Expected;
  };
  const std::vector<TCase> cases = {
      {qdotMarket, qdosBuy, {}, "market_market_ioc", {{"base_size", "0.01"}}},
      {qdotLimit,
       qdosBuy,
       [](TmrvQuickDeskOrder &o) {
         o.SetLimitPrice(qdopLast);
         o.SetLimitPriceOperator(qdomMinus);
         o.SetLimitPriceMargin(10);
       },
       "limit_limit_gtc",
       {{"base_size", "0.01"}, {"limit_price", "44990"}, {"post_only", "false"}}},
      {qdotStop,
       qdosSell,
       [](TmrvQuickDeskOrder &o) {
         o.SetStopPrice(qdopLast);
         o.SetStopPriceOperator(qdomMinus);
         o.SetStopPriceMargin(50);
       },
       "stop_limit_stop_limit_gtc",
       {{"base_size", "0.01"},
        {"limit_price", "44950"},
        {"stop_price", "44950"},
        {"stop_direction", "STOP_DIRECTION_STOP_DOWN"}}},
      {qdotStopLimit,
       qdosBuy,
       [](TmrvQuickDeskOrder &o) {
         o.SetStopPrice(qdopLast);
         o.SetStopPriceOperator(qdomSum);
         o.SetStopPriceMargin(50);
         o.SetLimitPrice(qdopLast);
         o.SetLimitPriceOperator(qdomSum);
         o.SetLimitPriceMargin(60.5L);
       },
       "stop_limit_stop_limit_gtc",
       {{"base_size", "0.01"},
        {"limit_price", "45060.5"},
        {"stop_price", "45050"},
        {"stop_direction", "STOP_DIRECTION_STOP_UP"}}},
  };
  for (size_t i = 0; i < cases.size(); ++i)
    PutTemplate(int(i) + 1, cases[i].Type, cases[i].Side, cases[i].Prices);
  LoggedInBar();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("button " + std::to_string(i + 1));
    const auto before = Orders();
    ClickButton(FBar->Order[i]);
    ASSERT_TRUE(WaitIdle());
    const auto after = Orders();
    ASSERT_EQ(after.size(), before.size() + 1) << EventsText();
    for (const auto &[id, order] : after) {
      if (before.count(id))
        continue;
      EXPECT_EQ(JSONMember(order, "side"), cases[i].Side == qdosBuy ? "BUY" : "SELL");
      EXPECT_EQ(JSONMember(order, "product_id"), "BTC-USD");
      EXPECT_EQ(JSONMember(order, "client_order_id").size(), 36u); // a UUID
      const TMembers configuration = Members(order->GetNode("order_configuration"));
      ASSERT_EQ(configuration.size(), 1u);
      EXPECT_EQ(configuration.begin()->first, cases[i].Configuration);
      EXPECT_EQ(Members(order->GetNode("order_configuration")->GetNode(cases[i].Configuration)),
                cases[i].Expected);
    }
  }
  EXPECT_EQ(FSim.CountLog({"\"path\":\"/api/v3/brokerage/orders\"", "\"method\":\"POST\""}), 4u);
}

TEST_F(AdvancedBar, CancelOrdersLeavesAnotherProductsOrder) {
  PutTemplate(1, qdotLimit, qdosBuy, [](TmrvQuickDeskOrder &o) {
    o.SetLimitPrice(qdopLast);
    o.SetLimitPriceOperator(qdomMinus);
    o.SetLimitPriceMargin(100);
  });
  LoggedInBar();
  ClickButton(FBar->Order[0]);
  ASSERT_TRUE(WaitIdle());
  TmrvHTTPCoinbaseAdvancedOrder eth;
  eth.SetClient_order_id(NewClientOrderId());
  eth.SetProduct_id("ETH-USD");
  eth.SetConfiguration(caocLimitGTC);
  eth.SetBase_size(0.1L);
  eth.SetLimit_price(2900);
  TmrvJSON placed;
  placed.Read(FRest.CreateOrder(eth));
  const std::string ethId = JSONMember(placed.Node("success_response"), "order_id");
  ASSERT_FALSE(ethId.empty());
  ASSERT_EQ(Orders({"OPEN"}).size(), 2u);

  FBar->btnCancelOpenOrdersClick();
  ASSERT_TRUE(WaitForEvent("Cancelled 1 order of BTC-USD")) << EventsText();
  const auto open = Orders({"OPEN"});
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open.begin()->first, ethId);
  EXPECT_TRUE(FSim.WaitForLog({"/api/v3/brokerage/orders/batch_cancel"}, 5s));
}

TEST_F(AdvancedBar, AnOrderShowsOpenThenFilledFromTheUserChannel) {
  PutTemplate(1, qdotLimit, qdosBuy, [](TmrvQuickDeskOrder &o) {
    o.SetLimitPrice(qdopLast);
    o.SetLimitPriceOperator(qdomMinus);
    o.SetLimitPriceMargin(10);
  });
  LoggedInBar();
  ClickButton(FBar->Order[0]);
  ASSERT_TRUE(WaitForEvent("Buy 0.01 BTC-USD limit 44990.00: open")) << EventsText();
  ASSERT_TRUE(FSim.Control("price BTC-USD 44980.00"));
  EXPECT_TRUE(WaitForEvent("filled 0.01 @ 44990")) << EventsText();
}

TEST_F(AdvancedBar, ARefusedOrderShowsTheExchangesWords) {
  PutTemplate(1, qdotLimit, qdosBuy, [](TmrvQuickDeskOrder &o) {
    o.SetLimitPrice(qdopValue);
    o.SetLimitPriceMargin(40000);
  });
  LoggedInBar();
  FBar->txtSize->setText("3000"); // far more than the demo account holds, within the limits
  QString shown;
  AnswerNextDialog<QMessageBox>([&](QMessageBox *box) {
    shown = box->text();
    box->button(QMessageBox::Ok)->click();
  });
  ClickButton(FBar->Order[0]);
  ASSERT_TRUE(WaitForEvent("refused")) << EventsText();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, 5000));
  EXPECT_TRUE(shown.contains("Insufficient balance in source account")) << shown.toStdString();
  EXPECT_TRUE(shown.contains("INSUFFICIENT_FUND")) << shown.toStdString();
}

TEST_F(AdvancedBar, TheLoginSaysWhatIsWrongWithTheKey) {
  std::string pem = ReadFile(FSim.CdpKeyFile);
  std::string oneLine = pem;
  for (char &c : oneLine)
    if (c == '\n')
      c = ' ';
  const std::string otherName = "organizations/0c0c0c0c-1111-2222-3333-444444444444/apiKeys/"
                                "5f3d0c6a-9b2e-4f71-83a6-d9c0b1e2f3a4";
  struct TCase {
    std::string Name, KeyName, PrivateKey;
    std::vector<QString> Shown;
  };
  const std::vector<TCase> cases = {
      {"a key name of another key", otherName, pem, {"Unauthorized", "same CDP API key"}},
      {"a PEM whose line breaks were lost", FSim.CdpKeyName, oneLine, {"line breaks lost"}},
      {"an Exchange key", FSim.Key, FSim.Secret, {"Coinbase Exchange"}},
      {"a name that is no key name", "my key", pem, {"organizations/{org_id}/apiKeys/{key_id}"}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const TRefusedLogin login = RefusedLogIn([&](TFRMCoinbaseLogin *d) {
      d->txtApiKeyName->setText(QString::fromStdString(c.KeyName));
      d->txtPrivateKey->setText(QString::fromStdString(c.PrivateKey));
    });
    EXPECT_FALSE(login.LoggedIn);
    for (const QString &part : c.Shown)
      EXPECT_TRUE(login.Shown.contains(part)) << login.Shown.toStdString();
  }
  // What the boxes held last is stored, the private key protected.
  EXPECT_TRUE(IsProtectedText(GetINIFile().ReadString("SETTINGS", "PrivateKey", "")));
}

TEST_F(AdvancedBar, AfterAReconnectionTheOpenOrdersAreReadAgain) {
  for (int button : {1, 2})
    PutTemplate(button, qdotLimit, qdosBuy, [button](TmrvQuickDeskOrder &o) {
      o.SetLimitPrice(qdopLast);
      o.SetLimitPriceOperator(qdomMinus);
      o.SetLimitPriceMargin(10 * button);
    });
  LoggedInBar();
  ClickButton(FBar->Order[0]);
  ASSERT_TRUE(WaitForEvent("Buy 0.01 BTC-USD limit 44990.00: open")) << EventsText();
  ClickButton(FBar->Order[1]);
  ASSERT_TRUE(WaitForEvent("Buy 0.01 BTC-USD limit 44980.00: open")) << EventsText();
  ASSERT_TRUE(WaitIdle());
  std::string ended;
  for (const auto &[id, order] : Orders({"OPEN"}))
    if (Members(order->GetNode("order_configuration")->GetNode("limit_limit_gtc"))["limit_price"] ==
        "44990")
      ended = id;
  ASSERT_FALSE(ended.empty());

  // The feed drops; while it is away one of the orders is cancelled elsewhere, so its end
  // never reaches the bar through the feed. The first reconnections are turned away, so that
  // the cancel comes while the feed is away however quick the first attempt.
  ASSERT_TRUE(FSim.Control("reject-upgrades 3"));
  ASSERT_TRUE(FSim.Control("drop-feed"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Indicator().startsWith("reconnecting"); }, 5000))
      << Indicator().toStdString();
  FRest.BatchCancel({ended});
  ASSERT_EQ(FeedConnections(), 1u) << "the cancel came before the reconnection";

  // Back on a new connection the bar asks the exchange which of its orders are still open.
  ASSERT_TRUE(WaitForEvent("BTC-USD: 1 open order at the exchange", 40000)) << EventsText();
  EXPECT_TRUE(FSim.WaitForLog(
      {"\"method\":\"GET\"", "/api/v3/brokerage/orders/historical/batch", "order_status=OPEN"},
      0ms));
  const QString events = FBar->Status->Events().join("\n");
  EXPECT_TRUE(events.contains("Buy 0.01 BTC-USD limit 44990.00: no longer open")) << EventsText();
  EXPECT_FALSE(events.contains("Buy 0.01 BTC-USD limit 44980.00: no longer open")) << EventsText();
  // The new connection's ticker makes the price live again.
  EXPECT_TRUE(QTest::qWaitFor([&] { return Indicator() == "live"; }, 5000))
      << Indicator().toStdString();
  EXPECT_EQ(FBar->windowTitle(), "$45000.00 - BTC-USD");
}

TEST_F(AdvancedBar, AProductTheFeedRefusesFailsTheLoginWithTheExchangesWords) {
  // The exchange lists the product over REST as unknown only to the feed's subscription.
  GetINIFile().WriteString("SETTINGS", "Symbol", "FOO-BAR");
  const TRefusedLogin login = RefusedLogIn();
  EXPECT_FALSE(login.LoggedIn);
  EXPECT_EQ(login.Shown, "Failed to subscribe: unknown product id \"FOO-BAR\"");
  EXPECT_TRUE(login.StillOpen);
  EXPECT_TRUE(FSim.WaitForLog({"\"channel\":\"ticker\"", "\"error\":\"unknown product\""}, 0ms))
      << FSim.Output();
  // The refused feed is closed and not tried again by itself.
  const TmrvFeedStatus status = GetCoinbaseAdvanced().FeedStatus();
  EXPECT_EQ(status.State, TmrvFeedState::Disconnected);
  EXPECT_EQ(status.LastError, login.Shown.toStdString());
  EXPECT_FALSE(GetCoinbaseAdvanced().GetWSClient().WatchDogArmed());
  EXPECT_EQ(GetCoinbaseAdvanced().GetWSClient().State(), TmrvWebSocketClient::TState::Closed);

  // The same process then logs in to a product the exchange has.
  GetINIFile().WriteString("SETTINGS", "Symbol", "BTC-USD");
  ASSERT_TRUE(EnterLogIn());
  EXPECT_TRUE(QTest::qWaitFor([&] { return FBar->windowTitle() == "$45000.00 - BTC-USD"; }, 10000))
      << FBar->windowTitle().toStdString();
  EXPECT_EQ(Indicator(), "live");
}

namespace {

// A feed that stops talking two seconds into every connection, with its socket left open.
class StalledAdvancedBar : public AdvancedBar {
protected:
  StalledAdvancedBar() : AdvancedBar({"--stall-feed-after", "2", "--stall-hold", "60"}) {}
};

} // namespace

TEST_F(StalledAdvancedBar, AStalledFeedGoesStaleAndIsLiveAgainWithTheNextTicker) {
  GetINIFile().WriteString(kAdvancedSection, "StaleAfter", "1");
  PutTemplate(1, qdotLimit, qdosBuy, [](TmrvQuickDeskOrder &o) {
    o.SetLimitPrice(qdopLast);
    o.SetLimitPriceOperator(qdomMinus);
    o.SetLimitPriceMargin(10);
  });
  ASSERT_TRUE(EnterLogIn());
  FBar->txtSize->setText("0.01");
  // The subscription's own ticker is the first price; heartbeats keep it live until the stall.
  ASSERT_TRUE(QTest::qWaitFor([&] { return FBar->windowTitle() == "$45000.00 - BTC-USD"; }, 10000))
      << FBar->windowTitle().toStdString();
  ASSERT_TRUE(FSim.WaitForLog({"\"fault\":\"stall\""}, 5s));
  QElapsedTimer stalled;
  stalled.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Stale(); }, 2500))
      << FBar->windowTitle().toStdString() << " " << Indicator().toStdString();
  EXPECT_EQ(FBar->windowTitle(), "$45000.00 - BTC-USD (stale)");
  EXPECT_EQ(Indicator(), "stale");
  EXPECT_TRUE(FBar->txtLast->styleSheet().contains("#e0e0e0"));
  ClickButton(FBar->Order[0]);
  EXPECT_TRUE(FBar->Status->Text().contains("T1: refused: price is stale (")) << StatusText();
  EXPECT_EQ(FSim.CountLog({"\"path\":\"/api/v3/brokerage/orders\"", "\"method\":\"POST\""}), 0u);

  // The market moves while the bar cannot hear it. The feed's silence (no heartbeat for
  // FeedSilence seconds) gives the connection up and a new one is opened, whose ticker brings
  // the price that stands now.
  ASSERT_TRUE(FSim.Control("price BTC-USD 45100.00"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return FBar->windowTitle() == "$45100.00 - BTC-USD"; }, 40000))
      << FBar->windowTitle().toStdString() << "\n"
      << FSim.Output();
  EXPECT_GE(FeedConnections(), 2u);
  EXPECT_EQ(Indicator(), "live");
  EXPECT_TRUE(FBar->txtLast->isReadOnly());
  EXPECT_TRUE(GetCoinbaseAdvanced().FeedStatus().LastError.find("nothing came on the feed") !=
              std::string::npos)
      << GetCoinbaseAdvanced().FeedStatus().LastError;
}

TEST_F(AdvancedBar, AProductRefusedAfterTheLoginClosesTheFeedForGood) {
  LoggedInBar();
  ASSERT_TRUE(FSim.Control("refuse-product BTC-USD"));
  ASSERT_TRUE(FSim.Control("drop-feed"));
  // The new connection's ticker subscription is refused: the feed closes and stays closed,
  // and the price is no longer shown as current.
  ASSERT_TRUE(QTest::qWaitFor([&] { return Indicator() == "disconnected"; }, 40000))
      << Indicator().toStdString() << "\n"
      << EventsText();
  const std::string refusal = "Failed to subscribe: unknown product id \"BTC-USD\"";
  EXPECT_TRUE(WaitForEvent(QString::fromStdString("Feed closed: " + refusal))) << EventsText();
  EXPECT_TRUE(Stale()) << FBar->windowTitle().toStdString();
  EXPECT_EQ(GetCoinbaseAdvanced().FeedStatus().LastError, refusal);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return GetCoinbaseAdvanced().GetWSClient().State() == TmrvWebSocketClient::TState::Closed;
      },
      5000));
  EXPECT_FALSE(GetCoinbaseAdvanced().GetWSClient().WatchDogArmed());
  EXPECT_EQ(FeedConnections(), 2u);
}

TEST_F(AdvancedBar, DollarsInTheSizeBoxGoOutAsTheQuoteSize) {
  PutTemplate(1, qdotMarket, qdosBuy);
  LoggedInBar();
  FBar->txtSize->setText("$500");
  ClickButton(FBar->Order[0]);
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(FSim.WaitForLog({"\"order\":\"accepted\"", "\"quote_size\":\"500\""}, 5s))
      << EventsText();
  EXPECT_EQ(FSim.CountLog({"\"order\":\"accepted\"", "base_size"}), 0u);
}
