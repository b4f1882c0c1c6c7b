// Where the bar's symbol stands, against the exchange simulator with a spread book in both
// dialects: bid and ask on the bar and moving, "Join Bid" at the best bid, a market buy's fill
// as position and P&L that match the simulator's own fill to the cent, an order placed
// elsewhere in the working list and cancelled from it, the bar's own order listed as the bar's
// and its cancel from the list as its status, and the fill's notification on a real session
// bus.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest>
#include <chrono>

#include "FQuickDeskPosition.h"
#include "qdBarFixture.h"
#include "uFillAlert.h"

using namespace std::chrono_literals;
using qdtest::ClickButton;
using qdtest::LogMember;
using qdtest::TSimulatedBarTest;

namespace {

// The badge's count of working orders ("2 working", or "2" alone on a narrow row).
QString Working(const QToolButton *aBadge) {
  return aBadge->text().section(' ', 0, 0);
}

class WhereYouStand : public TSimulatedBarTest, public ::testing::WithParamInterface<bool> {
protected:
  WhereYouStand()
      : TSimulatedBarTest({"--ticker-rate", "0", "--price", "BTC-USD=45000.00", "--spread", "2",
                           "--fee-rate", "0.005"}) {}

  qdtest::TChildProcess FDaemon, FNotify;

  bool Advanced() const { return GetParam(); }

  void SetUp() override {
    TSimulatedBarTest::SetUp();
    // A session bus of the test's own, with a recording notification server on it; the bar
    // connects to it when it is made.
    FDaemon.Start({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
    const auto address = FDaemon.WaitForLine("unix:", 10s);
    ASSERT_TRUE(address) << FDaemon.Output();
    setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    FNotify.Start({QD_PYTHON, std::string(QD_FIXTURES_DIR) + "/dbus/notify_server.py", *address});
    ASSERT_TRUE(FNotify.WaitForLine("READY", 10s)) << FNotify.Output();
    if (Advanced())
      UseAdvancedTrade();
    else
      UseExchange();
    GetINIFile().WriteString("SETTINGS", "Symbol", "BTC-USD");
    PutTemplate(1, qdotLimit, qdosBuy, false, [](TmrvQuickDeskOrder &o) {
      o.SetDescription("Join Bid");
      o.SetLimitPrice(qdopBid);
    });
    PutTemplate(2, qdotMarket, qdosBuy, false);
  }

  void LiveBar() {
    ASSERT_TRUE(LogIn());
    FBar->txtSize->setText("0.01");
    ASSERT_TRUE(QTest::qWaitFor([&] { return FBar->ProductRules().Known; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Book().isEmpty(); }, 10000));
  }

  QString Book() { return FBar->pnlPosition->lblBook->text(); }
};

TEST_P(WhereYouStand, BidAndAskAreShownAndMoveAndJoinBidBuysAtTheBid) {
  LiveBar();
  // Two increments either side of the last trade.
  EXPECT_TRUE(QTest::qWaitFor([&] { return Book().startsWith("44999.98 × 45000.02"); }, 5000))
      << Book().toStdString();
  EXPECT_TRUE(Book().contains("(0.04)")) << Book().toStdString();
  EXPECT_FALSE(FBar->pnlPosition->lblBook->accessibleName().isEmpty());
  EXPECT_TRUE(FBar->pnlPosition->lblBook->toolTip().contains("Bid 44999.98 size"))
      << FBar->pnlPosition->lblBook->toolTip().toStdString();

  ASSERT_TRUE(FSim.Control("price BTC-USD 45100.505"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Book().startsWith("45100.48"); }, 5000))
      << Book().toStdString();
  ClickButton(FBar->Order[0]);
  ASSERT_TRUE(WaitIdle());
  // The best bid, already on the grid, is what goes out.
  ASSERT_TRUE(WaitForEvent("Buy 0.01 BTC-USD limit 45100.48: open")) << EventsText();
  ASSERT_TRUE(FSim.WaitForLog(
      {"\"order\":\"accepted\"", Advanced() ? "\"side\":\"BUY\"" : "\"side\":\"buy\""}, 5s));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Working(FBar->pnlPosition->btnWorking) == "1"; }, 5000))
      << FBar->pnlPosition->btnWorking->text().toStdString();
}

TEST_P(WhereYouStand, AMarketBuysFillShowsThePositionAndTheSessionPnLToTheCent) {
  LiveBar();
  const std::string before = FBar->pnlPosition->lblPosition->text().toStdString();
  ClickButton(FBar->Order[1]);
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(FSim.WaitForLog({"\"event\":\"fill\""}, 5s)) << FSim.Output();
  const std::string all = FSim.Output();
  const size_t at = all.rfind("\"event\":\"fill\"");
  const std::string fill = all.substr(at, all.find('\n', at) - at);
  const TmrvDecimal price = TmrvDecimal::FromText(LogMember(fill, "price"));
  const TmrvDecimal size = TmrvDecimal::FromText(LogMember(fill, "size"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return FBar->Market().Figures().Fills == 1; }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !FBar->pnlPosition->lblPnL->text().isEmpty(); }, 5000));
  // P&L = C + N × last, C = −size × price − fee, fee at the taker rate.
  const TmrvDecimal fee = size * price * TmrvDecimal::FromText("0.005");
  const TmrvDecimal last = TmrvDecimal::FromText(FBar->Market().Top().Last);
  const TmrvDecimal pnl = -(size * price) - fee + size * last;
  const TmrvSessionFigures f = FBar->Market().Figures();
  EXPECT_EQ(f.Net.Text(), size.Text());
  EXPECT_EQ(f.PnL.Text(2), pnl.Text(2));
  EXPECT_EQ(FBar->pnlPosition->lblPnL->text().toStdString(),
            (pnl.IsNegative() ? "" : "+") + pnl.Text(2) + " USD");
  EXPECT_TRUE(FBar->pnlPosition->lblPnL->toolTip().contains("Fills 1"));
  // The position follows the balances read after the fill.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return FBar->pnlPosition->lblPosition->text().toStdString() != before; }, 5000))
      << before;
  EXPECT_TRUE(FBar->pnlPosition->lblPosition->text().endsWith(" BTC"));

  // The fill's notification reached the session bus's notification service.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return FNotify.Output().find("NOTIFY ") != std::string::npos; }, 10000))
      << FNotify.Output();
  const std::string note = FNotify.Output();
  // (The exchange's price text, its trailing zeros included.)
  EXPECT_NE(
      note.find("\"summary\": \"Bought 0.01 BTC @ " + GroupThousands(LogMember(fill, "price"))),
      std::string::npos)
      << note;
}

TEST_P(WhereYouStand, AnOrderPlacedElsewhereIsListedWithin2SecondsAndCancelledFromTheList) {
  LiveBar();
  ASSERT_TRUE(FSim.Control("external-order BTC-USD buy 0.01 44000"));
  QToolButton *badge = FBar->pnlPosition->btnWorking;
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Working(badge) == "1"; }, 2000))
      << badge->text().toStdString();
  EXPECT_LE(clock.elapsed(), 2000);

  ClickButton(badge);
  ASSERT_TRUE(FBar->pnlPosition->ListShown());
  QTableWidget *table = FBar->pnlPosition->tblWorking;
  ASSERT_EQ(table->rowCount(), 1);
  EXPECT_EQ(table->item(0, 0)->text(), "buy");
  EXPECT_EQ(table->item(0, 2)->text(), "0 / 0.01");
  EXPECT_EQ(table->item(0, 3)->text(), "limit 44000.00");
  EXPECT_EQ(table->item(0, 5)->text(), "elsewhere");
  auto *cancel = qobject_cast<QPushButton *>(table->cellWidget(0, 6));
  ASSERT_TRUE(cancel);
  QTest::mouseClick(cancel, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Working(badge) == "0"; }, 5000))
      << badge->text().toStdString();
  ASSERT_TRUE(WaitForEvent(": cancelled")) << EventsText();
  if (Advanced())
    EXPECT_TRUE(FSim.WaitForLog({"\"method\":\"POST\"", "batch_cancel"}, 5s)) << FSim.Output();
  else
    EXPECT_TRUE(FSim.WaitForLog({"\"method\":\"DELETE\""}, 5s)) << FSim.Output();

  // Esc closes the list; a second click on the badge too.
  QTest::keyClick(FBar.get(), Qt::Key_Escape);
  EXPECT_FALSE(FBar->pnlPosition->ListShown());
  ClickButton(badge);
  EXPECT_TRUE(FBar->pnlPosition->ListShown());
  ClickButton(badge);
  EXPECT_FALSE(FBar->pnlPosition->ListShown());
}

// The bar's own order is one row of the list, marked as the bar's, and what the list does to
// it is what the status area says of it.
TEST_P(WhereYouStand, TheBarsOwnOrderIsListedAsTheBarsAndItsCancelFromTheListIsItsStatus) {
  LiveBar();
  ClickButton(FBar->Order[0]);
  ASSERT_TRUE(WaitIdle());
  const QString order = "Buy 0.01 BTC-USD limit 44999.98";
  ASSERT_TRUE(WaitForEvent(order + ": open")) << EventsText();
  QToolButton *badge = FBar->pnlPosition->btnWorking;
  ASSERT_TRUE(QTest::qWaitFor([&] { return Working(badge) == "1"; }, 5000))
      << badge->text().toStdString();
  ClickButton(badge);
  QTableWidget *table = FBar->pnlPosition->tblWorking;
  ASSERT_EQ(table->rowCount(), 1);
  EXPECT_EQ(table->item(0, 5)->text(), "this bar");
  EXPECT_EQ(FBar->Market().OwnWorkingCount(), 1u);
  auto *cancel = qobject_cast<QPushButton *>(table->cellWidget(0, 6));
  ASSERT_TRUE(cancel);
  QTest::mouseClick(cancel, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Working(badge) == "0"; }, 5000))
      << badge->text().toStdString();
  ASSERT_TRUE(WaitForEvent(order + ": canceled")) << EventsText();
  EXPECT_EQ(FBar->Market().OwnWorkingCount(), 0u);
  // The cancel's answer and the feed's word of the end have both come (in either order): the
  // order's end is told once, and nothing after it says it works.
  ASSERT_TRUE(WaitForEvent(": cancelled")) << EventsText();
  const std::string events = EventsText();
  EXPECT_EQ(events.find(": canceled"), events.rfind(": canceled")) << events;
  EXPECT_NE(StatusText().find("cancel"), std::string::npos) << StatusText();
  EXPECT_EQ(Working(badge), "0");
}

// On a row with room every display shows, and the pictures of the bar live with a position,
// its working list open and the bar docked as a column are kept as test artifacts.
TEST_P(WhereYouStand, OnARowWithRoomEveryDisplayShows) {
  LiveBar();
  ClickButton(FBar->Order[1]);
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !FBar->pnlPosition->lblPnL->text().isEmpty(); }, 5000));
  ASSERT_TRUE(FSim.Control("external-order BTC-USD buy 0.01 44000"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Working(FBar->pnlPosition->btnWorking) == "1"; }, 5000));
  FBar->resize(1900, FBar->height());
  QCoreApplication::processEvents();
  for (QWidget *w : {static_cast<QWidget *>(FBar->pnlPosition->lblBook),
                     static_cast<QWidget *>(FBar->pnlPosition->lblPosition),
                     static_cast<QWidget *>(FBar->pnlPosition->lblPnL)})
    EXPECT_TRUE(w->isVisible()) << w->objectName().toStdString();
  EXPECT_EQ(FBar->pnlPosition->btnWorking->text(), "1 working");

  const QString dir = QD_BINARY_DIR "/test-artifacts/";
  const QString dialect = Advanced() ? "advanced" : "exchange";
  QDir().mkpath(dir);
  FBar->grab().save(dir + "stand-" + dialect + "-bar-live.png");
  ClickButton(FBar->pnlPosition->btnWorking);
  ASSERT_TRUE(FBar->pnlPosition->ListShown());
  QCoreApplication::processEvents();
  FBar->pnlPosition->frmWorking->grab().save(dir + "stand-" + dialect + "-working-list.png");
  FBar->pnlPosition->HideList();
  FBar->resize(150, 900);
  QCoreApplication::processEvents();
  FBar->grab().save(dir + "stand-" + dialect + "-docked-column.png");
}

INSTANTIATE_TEST_SUITE_P(BothDialects, WhereYouStand, ::testing::Values(false, true),
                         [](const auto &aInfo) { return aInfo.param ? "Advanced" : "Exchange"; });

} // namespace
