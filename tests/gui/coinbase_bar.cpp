// The whole program in one process against the exchange simulator: login, live ticker,
// orders and refusals, clicking the real widgets.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "FCoinbaseQuickDesk.h"
#include "FCoinbaseQuickDeskLogin.h"
#include "FQuickDeskOrderConfirmation.h"
#include "gui/gui_helpers.h"
#include "mrvJSON.h"
#include "qdSimulator.h"
#include "uCoinbaseQuickDesk.h"
#include "uQuickDeskHelpers.h"
#include "uQuickDeskINIFiles.h"
#include "uQuickDeskProtect.h"
#include "uQuickDeskSettings.h"

using namespace qdtest;
using namespace std::chrono_literals;

namespace {

class CoinbaseBar : public ::testing::Test {
protected:
  TTempDir FDir;
  TSimulator FSim{{"--ticker-rate", "0", "--price", "BTC-USD=45000.00"}};
  std::unique_ptr<TFRMCoinbaseQuickDesk> FBar;

  void SetUp() override {
    setenv("XDG_DATA_HOME", FDir.Path().c_str(), 1);
    GetINIFile().SetFileName(FDir.Path() / "quickdesk.ini");
    TIniFile &ini = GetINIFile();
    SaveEndpoints(ini, {FSim.RestURL, FSim.RestURL, FSim.FeedURL, FSim.FeedURL, FSim.CAFile});
    ini.WriteString("SETTINGS", "ApiKey", FSim.Key);
    ini.WriteString("SETTINGS", "ApiSecret", FSim.Secret); // clear: written protected on close
    ini.WriteString("SETTINGS", "Passphrase", ProtectText(FSim.Passphrase));
  }

  void TearDown() override {
    // No secret is ever left in the settings file in the clear.
    std::ifstream in(FDir.Path() / "quickdesk.ini");
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().find(FSim.Secret), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find(FSim.Passphrase), std::string::npos) << text.str();
  }

  void PutTemplate(int aButton, TmrvQuickDeskOrderType aType, TmrvQuickDeskOrderSide aSide,
                   bool aConfirm, std::function<void(TmrvQuickDeskOrder &)> aPrices = {}) {
    TmrvQuickDeskOrder order;
    order.SetID("Order" + std::to_string(aButton));
    order.SetDescription("T" + std::to_string(aButton));
    order.SetOrderType(aType);
    order.SetSide(aSide);
    order.SetConfirmation(aConfirm);
    if (aPrices)
      aPrices(order);
    order.SaveSettings(GetINIFile());
  }

  // Starts the bar and logs in by pressing Ok in the filled-in dialog; waits for the ticker.
  void LoggedInBar() {
    FBar = std::make_unique<TFRMCoinbaseQuickDesk>();
    AnswerNextDialog<TFRMCoinbaseLogin>(
        [](TFRMCoinbaseLogin *d) { QTest::mouseClick(d->btnOk, Qt::LeftButton); });
    ASSERT_TRUE(FBar->Login());
    FBar->show();
    // The simulator's market stands still here, so it sends a ticker only for a new
    // subscription, which may have come before the bar was bound: subscribe anew.
    GetCoinbase().Client().UnSubscribeTicker("BTC-USD");
    GetCoinbase().Client().SubscribeTicker("BTC-USD", false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return FBar->txtLast->text() != "0.00"; }, 10000));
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

TEST_F(CoinbaseBar, CancelOrdersCancelsWhatRests) {
  PutTemplate(1, qdotLimit, qdosBuy, false, [](TmrvQuickDeskOrder &o) {
    o.SetLimitPrice(qdopValue);
    o.SetLimitPriceMargin(40000); // below the market: it rests
  });
  LoggedInBar();
  FBar->txtSize->setText("0.01");
  ClickButton(FBar->Order[0]);
  ASSERT_TRUE(FSim.WaitForLog({"\"order\":\"accepted\""}, 5s));
  const std::string id = AcceptedOrder(0);
  EXPECT_EQ(OrderField(id, "status"), "open");
  ClickButton(FBar->btnCancelOpenOrders); // no confirmation
  EXPECT_TRUE(FSim.WaitForLog({"\"method\":\"DELETE\"", "\"path\":\"/orders\"", "200"}, 5s));
  // A cancelled order without fills is gone from the exchange.
  try {
    OrderField(id, "status");
    ADD_FAILURE() << "the order is still there";
  } catch (const TmrvQuickDeskException &e) {
    EXPECT_NE(std::string(e.what()).find("404"), std::string::npos) << e.what();
  }
}

TEST_F(CoinbaseBar, ARejectedOrderShowsTheExchangesMessage) {
  PutTemplate(1, qdotMarket, qdosBuy, false);
  LoggedInBar();
  FBar->txtSize->setText("100000");
  QString shown;
  AnswerNextDialog<QMessageBox>([&](QMessageBox *box) {
    shown = box->text();
    box->button(QMessageBox::Ok)->click();
  });
  ClickButton(FBar->Order[0]);
  EXPECT_TRUE(shown.contains("Insufficient funds")) << shown.toStdString();
  EXPECT_TRUE(shown.startsWith("HTTP/1.1 400")) << shown.toStdString();
  EXPECT_EQ(FBar->txtSize->text(), "100000") << "nothing else changes";
}

TEST_F(CoinbaseBar, WrongCredentialsKeepTheDialogOpenAndCancelEndsWithoutABar) {
  FBar = std::make_unique<TFRMCoinbaseQuickDesk>();
  QString shown;
  bool stillOpen = false;
  AnswerNextDialog<TFRMCoinbaseLogin>([&](TFRMCoinbaseLogin *d) {
    d->txtPassphrase->setText("wrong");
    AnswerNextDialog<QMessageBox>([&](QMessageBox *box) {
      shown = box->text();
      box->button(QMessageBox::Ok)->click();
      QTimer::singleShot(0, d, [&, d] {
        stillOpen = d->isVisible();
        QTest::mouseClick(d->btnCancel, Qt::LeftButton);
      });
    });
    QTest::mouseClick(d->btnOk, Qt::LeftButton);
  });
  EXPECT_FALSE(FBar->Login());
  EXPECT_TRUE(shown.contains("Invalid Passphrase")) << shown.toStdString();
  EXPECT_TRUE(stillOpen);
  EXPECT_FALSE(FBar->isVisible());
  // What the boxes held is stored, the passphrase protected.
  EXPECT_EQ(UnprotectText(GetINIFile().ReadString("SETTINGS", "Passphrase", "")), "wrong");
  EXPECT_TRUE(IsProtectedText(GetINIFile().ReadString("SETTINGS", "ApiSecret", "")));
}
