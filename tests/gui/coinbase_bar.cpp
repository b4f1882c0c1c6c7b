// The whole program in one process against the exchange simulator: login, live ticker,
// orders and refusals, clicking the real widgets.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QMessageBox>
#include <QShortcut>
#include <fstream>
#include <sstream>

#include "FQuickDeskOrderConfirmation.h"
#include "mrvJSON.h"
#include "qdBarFixture.h"
#include "uCoinbaseQuickDesk.h"
#include "uQuickDeskHelpers.h"

using namespace qdtest;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> SimArgs(std::vector<std::string> aMore) {
  std::vector<std::string> args = {"--ticker-rate",    "0",       "--price",
                                   "BTC-USD=45000.00", "--price", "ETH-BTC=0.05350"};
  args.insert(args.end(), aMore.begin(), aMore.end());
  return args;
}

class CoinbaseBar : public TSimulatedBarTest {
protected:
  explicit CoinbaseBar(std::vector<std::string> aMore = {})
      : TSimulatedBarTest(SimArgs(std::move(aMore))) {}

  void SetUp() override {
    TSimulatedBarTest::SetUp();
    UseExchange(true); // the secret in the clear: written protected on close
  }

  void TearDown() override {
    TSimulatedBarTest::TearDown();
    GetCoinbase().Client().REST_API().SetRequestTimeout(TmrvIdHTTP::kDefaultRequestTimeout);
    // No secret is ever left in the settings file in the clear.
    std::ifstream in(FDir.Path() / "quickdesk.ini");
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().find(FSim.Secret), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find(FSim.Passphrase), std::string::npos) << text.str();
  }

  // Starts the bar and logs in by pressing Ok in the filled-in dialog; waits for the ticker
  // and, when asked, for the product's rules.
  void LoggedInBar(const std::string &aSymbol = "BTC-USD") {
    GetINIFile().WriteString("SETTINGS", "Symbol", aSymbol);
    ASSERT_TRUE(LogIn());
    // The simulator's market stands still here, so it sends a ticker only for a new
    // subscription, which may have come before the bar was bound: subscribe anew.
    GetCoinbase().Client().UnSubscribeTicker(aSymbol);
    GetCoinbase().Client().SubscribeTicker(aSymbol, false);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return FBar->txtSymbol->text().toStdString() == aSymbol; }, 10000));
    // The rules of this symbol, not of one whose ticker the client kept from an earlier bar
    // (shown until this symbol's first ticker): their reading is the worker's last request,
    // so once they are in, it is idle.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return FBar->ProductRules().Known && FBar->ProductRules().Symbol == aSymbol; },
        10000));
  }

  // Orders that reached the exchange's order endpoint so far.
  size_t OrdersPosted() { return FSim.CountLog({"\"method\":\"POST\"", "\"path\":\"/orders\""}); }

  void LimitAtLast(int aButton, TmrvQuickDeskOrderSide aSide, TmrvQuickDeskOrderOperator aOperator,
                   long double aMargin) {
    PutTemplate(aButton, qdotLimit, aSide, false, [=](TmrvQuickDeskOrder &o) {
      o.SetLimitPrice(qdopLast);
      o.SetLimitPriceOperator(aOperator);
      o.SetLimitPriceMargin(aMargin);
    });
  }

  // The id of the n-th accepted order in the simulator's log.
  std::string AcceptedOrder(size_t aIndex) {
    std::istringstream lines(FSim.Output());
    std::string line;
    size_t n = 0;
    while (std::getline(lines, line))
      if (line.find("\"order\":\"accepted\"") != std::string::npos && n++ == aIndex) {
        TmrvJSON json;
        json.Read(line);
        return json.Node("id")->Value();
      }
    return {};
  }

  // The order as the exchange keeps it.
  std::string OrderField(const std::string &aId, const char *aField) {
    TmrvJSON json;
    json.Read(GetCoinbase().Client().REST_API().GetOrder(aId));
    auto member = json.Node(aField);
    return member ? member->Value() : "(none)";
  }
};

} // namespace

TEST_F(CoinbaseBar, LogsInAndTheBoxesFollowTheTicker) {
  LoggedInBar();
  EXPECT_EQ(FBar->txtSymbol->text(), "BTC-USD");
  EXPECT_EQ(FBar->txtLast->text(), "45000.00");
  EXPECT_EQ(FBar->windowTitle(), "$45000.00 - BTC-USD");
  EXPECT_TRUE(FSim.WaitForLog({"feed_message", "\"type\":\"subscribe\"", "BTC-USD"}, 5s));
}

TEST_F(CoinbaseBar, ALimitBuyAtLastMinusTenReachesTheExchangeOnce) {
  PutTemplate(1, qdotLimit, qdosBuy, false, [](TmrvQuickDeskOrder &o) {
    o.SetLimitPrice(qdopLast);
    o.SetLimitPriceOperator(qdomMinus);
    o.SetLimitPriceMargin(10);
  });
  LoggedInBar();
  FBar->txtSize->setText("0.01");
  ClickButton(FBar->Order[0]);
  ASSERT_TRUE(FSim.WaitForLog({"\"order\":\"accepted\""}, 5s)) << FSim.Output();
  EXPECT_EQ(FSim.CountLog({"\"method\":\"POST\"", "\"path\":\"/orders\""}), 1u);
  ASSERT_TRUE(WaitIdle());
  const std::string id = AcceptedOrder(0);
  EXPECT_EQ(OrderField(id, "type"), "limit");
  EXPECT_EQ(OrderField(id, "side"), "buy");
  EXPECT_EQ(double(StrToFloatDot(OrderField(id, "price"))), 44990.0);
  EXPECT_EQ(double(StrToFloatDot(OrderField(id, "size"))), 0.01);
}

TEST_F(CoinbaseBar, AStopGoesOutWithBothPricesEqualAndStopEntry) {
  PutTemplate(2, qdotStop, qdosBuy, false, [](TmrvQuickDeskOrder &o) {
    o.SetStopPrice(qdopValue);
    o.SetStopPriceMargin(46000);
  });
  LoggedInBar();
  FBar->txtSize->setText("0.01");
  ClickButton(FBar->Order[1]);
  ASSERT_TRUE(FSim.WaitForLog({"\"order\":\"accepted\"", "\"stop\":\"entry\""}, 5s))
      << FSim.Output();
  ASSERT_TRUE(WaitIdle());
  const std::string id = AcceptedOrder(0);
  EXPECT_EQ(double(StrToFloatDot(OrderField(id, "stop_price"))), 46000.0);
  EXPECT_EQ(double(StrToFloatDot(OrderField(id, "price"))), 46000.0);
}

TEST_F(CoinbaseBar, ADeclinedConfirmationPutsNothing) {
  PutTemplate(1, qdotMarket, qdosBuy, true);
  LoggedInBar();
  FBar->txtSize->setText("0.01");
  AnswerNextDialog<TFRMQuickDeskConfirmation>(
      [](TFRMQuickDeskConfirmation *d) { QTest::mouseClick(d->btnCancel, Qt::LeftButton); });
  ClickButton(FBar->Order[0]);
  EXPECT_EQ(FSim.CountLog({"\"path\":\"/orders\""}), 0u);
}

TEST_F(CoinbaseBar, CancelOrdersCancelsTheBarsSymbolAndItsMenuEveryProduct) {
  PutTemplate(1, qdotLimit, qdosBuy, false, [](TmrvQuickDeskOrder &o) {
    o.SetLimitPrice(qdopValue);
    o.SetLimitPriceMargin(40000); // below the market: it rests
  });
  LoggedInBar();
  TmrvJSON other;
  other.Read(GetCoinbase().Client().REST_API().PlaceLimitOrder(coisBuy, "ETH-USD", 0.01L, 1));
  const std::string ethId = other.Node("id")->Value();
  FBar->txtSize->setText("0.01");
  ClickButton(FBar->Order[0]);
  ASSERT_TRUE(WaitIdle());
  const std::string id = AcceptedOrder(1);
  EXPECT_EQ(OrderField(id, "status"), "open");

  ClickButton(FBar->btnCancelOpenOrders); // no confirmation
  ASSERT_TRUE(WaitForEvent("Cancelled 1 order of BTC-USD")) << EventsText();
  EXPECT_EQ(FSim.CountLog({"\"method\":\"DELETE\"", "\"path\":\"/orders?product_id=BTC-USD\"",
                           "\"status\":200"}),
            1u);
  // A cancelled order without fills is gone from the exchange; the other product's rests.
  try {
    OrderField(id, "status");
    ADD_FAILURE() << "the order is still there";
  } catch (const TmrvQuickDeskException &e) {
    EXPECT_NE(std::string(e.what()).find("404"), std::string::npos) << e.what();
  }
  EXPECT_EQ(OrderField(ethId, "status"), "open");

  FBar->FButton = FBar->btnCancelOpenOrders;
  FBar->popupMenuOrdersPopup();
  EXPECT_TRUE(FBar->mnuCancelAllProducts->isVisible());
  FBar->mnuCancelAllProducts->trigger();
  ASSERT_TRUE(WaitForEvent("Cancelled 1 order of all products")) << EventsText();
  EXPECT_TRUE(FSim.WaitForLog({"\"method\":\"DELETE\"", "\"path\":\"/orders\"", "200"}, 5s));
}

TEST_F(CoinbaseBar, ARejectedOrderShowsTheExchangesMessage) {
  PutTemplate(1, qdotMarket, qdosBuy, false);
  LoggedInBar();
  FBar->txtSize->setText("10");
  QString shown;
  AnswerNextDialog<QMessageBox>([&](QMessageBox *box) {
    shown = box->text();
    box->button(QMessageBox::Ok)->click();
  });
  ClickButton(FBar->Order[0]);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, 10000));
  // The exchange's own words and the order they belong to; not the HTTP status line.
  EXPECT_EQ(shown, "Buy 10 BTC-USD market: refused: Insufficient funds");
  EXPECT_EQ(StatusText(), shown.toStdString());
  EXPECT_EQ(FBar->txtSize->text(), "10") << "nothing else changes";
  EXPECT_FALSE(FBar->InFlight(FBar->Order[0]));
}

TEST_F(CoinbaseBar, AnOpenLimitOrderShowsOpenThenFilledFromTheFeed) {
  LimitAtLast(1, qdosBuy, qdomMinus, 10);
  LoggedInBar();
  FBar->txtSize->setText("0.01");
  ClickButton(FBar->Order[0]);
  ASSERT_TRUE(WaitForStatus("Buy 0.01 BTC-USD limit 44990.00: open")) << StatusText();
  ASSERT_TRUE(FSim.Control("price BTC-USD 44980.00"));
  ASSERT_TRUE(WaitForStatus("Buy 0.01 BTC-USD limit 44990.00: filled 0.01 @ 44990.00"))
      << StatusText();
  // The list keeps the order's story.
  const QStringList events = FBar->Status->Events();
  ASSERT_GE(events.size(), 3);
  EXPECT_TRUE(events.last().endsWith("filled 0.01 @ 44990.00")) << events.join("|").toStdString();
  EXPECT_TRUE(events.join("|").contains("limit 44990.00: sending"));
}

TEST_F(CoinbaseBar, AStopSellBelowTheMarketIsAStopLossThatWaits) {
  PutTemplate(1, qdotStop, qdosSell, false, [](TmrvQuickDeskOrder &o) {
    o.SetStopPrice(qdopLast);
    o.SetStopPriceOperator(qdomMinus);
    o.SetStopPriceMargin(50);
  });
  LoggedInBar();
  FBar->txtSize->setText("0.01");
  ClickButton(FBar->Order[0]);
  ASSERT_TRUE(FSim.WaitForLog({"\"order\":\"accepted\"", "\"stop\":\"loss\""}, 5s))
      << FSim.Output();
  ASSERT_TRUE(WaitForStatus(": stop waiting")) << StatusText();
  ASSERT_TRUE(WaitIdle());
  const std::string id = AcceptedOrder(0);
  EXPECT_EQ(OrderField(id, "status"), "active") << "a stop-loss below the market waits";
  EXPECT_EQ(double(StrToFloatDot(OrderField(id, "stop_price"))), 44950.0);
}

TEST_F(CoinbaseBar, DerivedPricesGoOutOnTheProductsIncrement) {
  struct Case {
    const char *Symbol;
    TmrvQuickDeskOrderSide Side;
    TmrvQuickDeskOrderOperator Operator;
    long double Margin;
    double Price;
  };
  const Case cases[] = {{"BTC-USD", qdosBuy, qdomMinus, 10.005L, 44989.99},
                        {"BTC-USD", qdosSell, qdomSum, 10.005L, 45010.01},
                        {"ETH-BTC", qdosBuy, qdomMinus, 0.000025L, 0.05347},
                        {"ETH-BTC", qdosSell, qdomSum, 0.000025L, 0.05353}};
  size_t accepted = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Symbol);
    LimitAtLast(1, c.Side, c.Operator, c.Margin);
    LoggedInBar(c.Symbol);
    FBar->txtSize->setText("0.001");
    ClickButton(FBar->Order[0]);
    // This case's own order (each case is another symbol or side), not an earlier case's.
    const std::string side = c.Side == qdosBuy ? "\"side\":\"buy\"" : "\"side\":\"sell\"";
    ASSERT_TRUE(FSim.WaitForLog({"\"order\":\"accepted\"", side, c.Symbol}, 5s)) << StatusText();
    ASSERT_TRUE(WaitIdle());
    const std::string id = AcceptedOrder(accepted++);
    EXPECT_EQ(double(StrToFloatDot(OrderField(id, "price"))), c.Price);
    GetCoinbase().Client().REST_API().CancelAllOrders();
    FBar.reset();
  }
}

TEST_F(CoinbaseBar, AnIdleBarKeepsItsConnectionForOrdersWarm) {
  LoggedInBar();
  const long opened = GetCoinbase().Client().REST_API().ConnectionsOpened();
  FBar->SetKeepWarmInterval(100);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return FSim.CountLog({"\"method\":\"GET\"", "\"path\":\"/time\""}) >= 3;
      },
      5000));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(GetCoinbase().Client().REST_API().ConnectionsOpened(), opened)
      << "every request went over the connection the login opened";
}

TEST_F(CoinbaseBar, SizesThatAreNotPositiveNumbersSendNothing) {
  PutTemplate(1, qdotMarket, qdosBuy, false);
  LoggedInBar();
  for (const char *size : {"abc", "1,5", "", "0", "-1"}) {
    FBar->txtSize->setText(size);
    WaitPastPressInterval();
    ClickButton(FBar->Order[0]);
    EXPECT_TRUE(FBar->Status->Text().startsWith("T1: refused: the size")) << StatusText();
  }
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(OrdersPosted(), 0u);
}

TEST_F(CoinbaseBar, MaxOrderValueRefusesALargerOrder) {
  PutTemplate(1, qdotMarket, qdosBuy, true);
  GetINIFile().WriteString("BTC-USD", "MaxOrderValue", "1000");
  LoggedInBar();
  FBar->txtSize->setText("0.1"); // 4500 at 45000
  ClickButton(FBar->Order[0]);
  EXPECT_EQ(StatusText(), "T1: refused: the value 4500.00 is above MaxOrderValue 1000");
  EXPECT_EQ(OrdersPosted(), 0u);
  // Below the guard the confirmation shows the order's value, and Ok sends it.
  FBar->txtSize->setText("0.02");
  WaitPastPressInterval();
  QString value;
  AnswerNextDialog<TFRMQuickDeskConfirmation>([&](TFRMQuickDeskConfirmation *d) {
    value = d->txtValue->text();
    QTest::mouseClick(d->btnOk, Qt::LeftButton);
  });
  ClickButton(FBar->Order[0]);
  EXPECT_EQ(value, "900.00 USD");
  EXPECT_TRUE(FSim.WaitForLog({"\"order\":\"accepted\""}, 5s));
}

TEST_F(CoinbaseBar, WrongCredentialsKeepTheDialogOpenAndCancelEndsWithoutABar) {
  const TRefusedLogin login =
      RefusedLogIn([](TFRMCoinbaseLogin *d) { d->txtPassphrase->setText("wrong"); });
  EXPECT_FALSE(login.LoggedIn);
  // The exchange's words, without the HTTP status line before them.
  EXPECT_EQ(login.Shown, "Invalid Passphrase");
  EXPECT_TRUE(login.StillOpen);
  EXPECT_FALSE(FBar->isVisible());
  // What the boxes held is stored, the passphrase protected.
  EXPECT_EQ(UnprotectText(GetINIFile().ReadString("SETTINGS", "Passphrase", "")), "wrong");
  EXPECT_TRUE(IsProtectedText(GetINIFile().ReadString("SETTINGS", "ApiSecret", "")));
}

namespace {

// An exchange slow to answer: every REST answer comes late.
class SlowCoinbaseBar : public CoinbaseBar {
protected:
  SlowCoinbaseBar() : CoinbaseBar({"--rest-delay", "2000"}) {}
};

// An exchange whose answers come after the request's time-out.
class LateCoinbaseBar : public CoinbaseBar {
protected:
  LateCoinbaseBar() : CoinbaseBar({"--rest-delay", "1500"}) {}
};

} // namespace

TEST_F(SlowCoinbaseBar, ADoubleClickSendsOneOrderAndTheBarStaysLive) {
  LimitAtLast(1, qdosBuy, qdomMinus, 100);
  LimitAtLast(2, qdosBuy, qdomMinus, 200);
  LoggedInBar();
  FBar->txtSize->setText("0.01");
  const QFont font = FBar->Order[0]->ShownFont();
  ClickButton(FBar->Order[0]);
  ClickButton(FBar->Order[0]); // the second click of a double-click
  ASSERT_TRUE(FBar->InFlight(FBar->Order[0]));
  EXPECT_TRUE(FBar->Order[0]->InFlight()) << "the button shows it waits";
  // While the order is out the caption follows the market, and other buttons still work.
  ASSERT_TRUE(FSim.Control("price BTC-USD 45100.00"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return FBar->windowTitle() == "$45100.00 - BTC-USD"; }, 5000));
  EXPECT_TRUE(FBar->InFlight(FBar->Order[0])) << "the answer is not back yet";
  ClickButton(FBar->Order[0]); // in flight: ignored
  ClickButton(FBar->Order[1]);
  EXPECT_TRUE(FBar->InFlight(FBar->Order[1]));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !FBar->InFlight(FBar->Order[0]) && !FBar->InFlight(FBar->Order[1]); }, 15000));
  EXPECT_EQ(OrdersPosted(), 2u) << FSim.Output();
  EXPECT_FALSE(FBar->Order[0]->InFlight());
  EXPECT_EQ(FBar->Order[0]->ShownFont(), font) << "the caption keeps its size after the click";
  EXPECT_EQ(FSim.CountLog({"\"order\":\"accepted\""}), 2u);
}

TEST_F(SlowCoinbaseBar, NothingIsSentOnceTheWindowClosesAndAnOrderOutIsWaitedFor) {
  LimitAtLast(1, qdosBuy, qdomMinus, 100);
  LimitAtLast(2, qdosBuy, qdomMinus, 200);
  LoggedInBar();
  FBar->txtSize->setText("0.01");
  ClickButton(FBar->Order[0]);
  ASSERT_TRUE(FBar->InFlight(FBar->Order[0]));
  FBar->close();
  ClickButton(FBar->Order[1]);
  EXPECT_FALSE(FBar->InFlight(FBar->Order[1]));
  FBar.reset(); // returns once the order out has its answer
  EXPECT_EQ(OrdersPosted(), 1u);
  EXPECT_TRUE(FSim.WaitForLog({"\"order\":\"accepted\""}, 0ms));
}

TEST_F(LateCoinbaseBar, AnOrderWhoseAnswerTimesOutShowsItsStateFromTheLookup) {
  LimitAtLast(1, qdosBuy, qdomMinus, 100);
  LoggedInBar();
  GetCoinbase().Client().REST_API().SetRequestTimeout(1000);
  FBar->txtSize->setText("0.01");
  ClickButton(FBar->Order[0]);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !FBar->InFlight(FBar->Order[0]); }, 15000));
  // The order reached the exchange; its answer did not reach the bar in time. The bar asked
  // for it by its client id and shows what the exchange has, never a transport failure.
  EXPECT_EQ(OrdersPosted(), 1u);
  EXPECT_EQ(FSim.CountLog({"\"method\":\"GET\"", "/orders/client:"}), 1u) << FSim.Output();
  ASSERT_TRUE(WaitForStatus("Buy 0.01 BTC-USD limit 44900.00: open")) << StatusText();
  const QString story = FBar->Status->Events().join("|");
  EXPECT_FALSE(story.contains("timed out")) << story.toStdString();
  EXPECT_FALSE(story.contains("unknown")) << story.toStdString();
}

// Closing the bar ends the feed the way the exchange expects: with a close frame.
TEST_F(CoinbaseBar, ClosingTheBarEndsTheFeedWithACloseFrame) {
  LoggedInBar();
  FBar->close();
  FBar.reset();
  EXPECT_TRUE(FSim.WaitForLog({"\"event\":\"feed_end\"", "closed by client"}, 5s)) << FSim.Output();
}

// On a slow network keep-warm requests never pile up on the worker behind a slow answer (an
// order would wait behind them, and so would the exit): one is out at a time, and closing the
// bar waits only for the one under way.
TEST_F(CoinbaseBar, KeepWarmRequestsNeverPileUpBehindASlowAnswer) {
  LoggedInBar();
  const std::vector<std::string> keepWarm = {"\"method\":\"GET\"", "\"path\":\"/time\""};
  const size_t before = FSim.CountLog(keepWarm);
  ASSERT_TRUE(FSim.Control("rest-delay 300"));
  FBar->SetKeepWarmInterval(10); // thirty ticks to each answer
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return FSim.WaitForLog({"\"path\":\"/time\"", "\"status\":200"}, 20ms) &&
               FSim.CountLog(keepWarm) >= before + 2;
      },
      10000));
  FBar->close();
  FBar.reset();
  ASSERT_TRUE(FSim.Control("rest-delay 0")); // and every line before it is read
  EXPECT_LE(FSim.CountLog(keepWarm), before + 3) << "no more than the one out when it closed";
}

namespace {

// An exchange whose answers to orders come long after its feed told what became of them.
class SlowAnswerCoinbaseBar : public CoinbaseBar {
protected:
  SlowAnswerCoinbaseBar() : CoinbaseBar({"--rest-delay", "3000"}) {}
};

} // namespace

TEST_F(SlowAnswerCoinbaseBar, AMarketOrderEndsShownAsFilledNeverAccepted) {
  PutTemplate(1, qdotMarket, qdosBuy, false);
  LoggedInBar();
  FBar->txtSize->setText("0.01");
  ClickButton(FBar->Order[0]);
  ASSERT_TRUE(WaitForEvent("filled 0.01 @ 45000.00")) << EventsText();
  // The answer, three seconds late, says "accepted": listed, but the order stays filled.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !FBar->InFlight(FBar->Order[0]); }, 15000));
  QTest::qWait(100); // the answer's own turn of the event loop
  EXPECT_EQ(StatusText(), "Buy 0.01 BTC-USD market: filled 0.01 @ 45000.00") << EventsText();
  ASSERT_TRUE(WaitForEvent("Buy 0.01 BTC-USD market: accepted")) << EventsText();
  EXPECT_EQ(StatusText(), "Buy 0.01 BTC-USD market: filled 0.01 @ 45000.00") << EventsText();
  EXPECT_EQ(FBar->Market().OwnWorkingCount(), 0u);
}

TEST_F(CoinbaseBar, OnEthBtcTheDemosTemplatesSendNoPriceAtOrBelow0) {
  // The demo's eight templates: margins made for BTC-USD, which exceed ETH-BTC's price.
  struct TDemo {
    TmrvQuickDeskOrderType Type;
    TmrvQuickDeskOrderSide Side;
    TmrvQuickDeskOrderOperator Operator;
    long double Margin;
  };
  const TDemo demos[8] = {
      {qdotLimit, qdosBuy, qdomMinus, 0.05L}, {qdotLimit, qdosSell, qdomSum, 0.05L},
      {qdotMarket, qdosBuy, qdomSum, 0},      {qdotMarket, qdosSell, qdomSum, 0},
      {qdotLimit, qdosBuy, qdomMinus, 10},    {qdotLimit, qdosSell, qdomSum, 10},
      {qdotStop, qdosSell, qdomMinus, 50},    {qdotStop, qdosBuy, qdomSum, 50},
  };
  for (int i = 0; i < 8; ++i)
    PutTemplate(i + 1, demos[i].Type, demos[i].Side, false, [&](TmrvQuickDeskOrder &o) {
      o.SetLimitPrice(qdopLast);
      o.SetLimitPriceOperator(demos[i].Operator);
      o.SetLimitPriceMargin(demos[i].Margin);
      o.SetStopPrice(qdopLast);
      o.SetStopPriceOperator(demos[i].Operator);
      o.SetStopPriceMargin(demos[i].Margin);
    });
  LoggedInBar("ETH-BTC");
  ASSERT_TRUE(FSim.Control("price ETH-BTC 0.03581"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return FBar->txtLast->text() == "0.03581"; }, 10000));
  FBar->txtSize->setText("0.01");
  ClickButton(FBar->Order[0]);
  EXPECT_EQ(StatusText(),
            "T1: refused: price -0.01419 is not above 0: the margin 0.05 is larger than the price");
  for (int i : {4, 6}) {
    ClickButton(FBar->Order[i]);
    EXPECT_TRUE(FBar->Status->Text().contains("is not above 0: the margin")) << StatusText();
  }
  for (int i : {1, 2, 3, 5, 7})
    ClickButton(FBar->Order[i]);
  ASSERT_TRUE(WaitIdle());
  // What went out: only positive prices.
  const std::string log = FSim.Output();
  EXPECT_EQ(log.find("\"price\":\"-"), std::string::npos) << log;
  EXPECT_EQ(log.find("\"stop_price\":\"-"), std::string::npos) << log;
  EXPECT_EQ(OrdersPosted(), 5u);
}

TEST_F(CoinbaseBar, CancelOrdersStoredDisabledAndHiddenStillShowsAndWorks) {
  GetINIFile().WriteBool("btnCancelOpenOrders", "Enabled", false);
  GetINIFile().WriteBool("btnCancelOpenOrders", "Visible", false);
  LoggedInBar();
  EXPECT_TRUE(FBar->btnCancelOpenOrders->isVisible());
  EXPECT_TRUE(FBar->btnCancelOpenOrders->isEnabled());
  // Its menu cannot take it away either.
  FBar->FButton = FBar->btnCancelOpenOrders;
  FBar->popupMenuOrdersPopup();
  EXPECT_FALSE(FBar->mnuButtonEnabled->isVisible());
  EXPECT_FALSE(FBar->mnuButtonVisible->isVisible());
  EXPECT_TRUE(FBar->mnuCancelAllProducts->isVisible());
  FBar->mnuButtonEnabled->setChecked(false);
  FBar->mnuButtonEnabledClick();
  FBar->mnuButtonVisibleClick();
  FBar->SetButtonVisible(FBar->btnCancelOpenOrders, false);
  EXPECT_TRUE(FBar->btnCancelOpenOrders->isVisible());
  EXPECT_TRUE(FBar->btnCancelOpenOrders->isEnabled());
  // Ctrl+0 by default, and the click: both cancel.
  EXPECT_EQ(FBar->FHotkeys[8]->key(), QKeySequence("Ctrl+0"));
  ClickButton(FBar->btnCancelOpenOrders);
  ASSERT_TRUE(WaitForEvent("Cancelled 0 orders of BTC-USD")) << EventsText();
  ASSERT_TRUE(WaitIdle());
  WaitPastPressInterval();
  FBar->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(FBar.get()));
  QTest::keyClick(FBar.get(), Qt::Key_0, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return FSim.CountLog({"\"method\":\"DELETE\"", "product_id=BTC-USD"}) == 2;
      },
      10000))
      << EventsText();
}

TEST_F(CoinbaseBar, DollarsInTheSizeBoxBuyThatAmountAndEachProductKeepsItsSize) {
  PutTemplate(1, qdotMarket, qdosBuy, false, [](TmrvQuickDeskOrder &) {});
  LoggedInBar();
  EXPECT_EQ(FBar->cbSizeUnit->itemText(0), "BTC");
  EXPECT_EQ(FBar->cbSizeUnit->itemText(1), "USD");
  FBar->cbSizeUnit->setCurrentIndex(1); // a plain number is now dollars
  FBar->txtSize->setText("500");
  ClickButton(FBar->Order[0]);
  ASSERT_TRUE(FSim.WaitForLog({"\"order\":\"accepted\"", "\"funds\":\"500.0000000000\""}, 5s))
      << StatusText();
  ASSERT_TRUE(WaitIdle());
  EXPECT_NE(StatusText().find("Buy 500.00 USD of BTC-USD"), std::string::npos) << StatusText();
  FBar.reset();

  // Another product starts from the window's size until it has its own; BTC-USD keeps its own.
  LoggedInBar("ETH-BTC");
  EXPECT_EQ(FBar->cbSizeUnit->itemText(1), "BTC");
  FBar->cbSizeUnit->setCurrentIndex(0);
  FBar->txtSize->setText("0.25");
  FBar.reset();
  LoggedInBar("BTC-USD");
  EXPECT_EQ(FBar->txtSize->text(), "500");
  EXPECT_EQ(FBar->cbSizeUnit->currentIndex(), 1);
  FBar.reset();
  LoggedInBar("ETH-BTC");
  EXPECT_EQ(FBar->txtSize->text(), "0.25");
  EXPECT_EQ(FBar->cbSizeUnit->currentIndex(), 0);
}
