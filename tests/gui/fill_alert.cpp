// Fill alerts on a real session bus of the test's own (dbus-daemon) with a recording
// notification server (python3-dbus): the summary and hints that reach it per mode, nothing in
// mode 0, the tray's fallback where no service runs, and a slow desktop that never holds the
// caller.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <chrono>
#include <string>

#include "qdTestSupport.h"
#include "uFillAlert.h"

using namespace std::chrono_literals;

namespace {

// Only these four fields are set, the rest keep their defaults. The fixed symbol is why the
// expected texts below speak of BTC sizes and USD amounts.
TmrvExchangeFill Fill(TmrvOrderSide aSide, const std::string &aSize, const std::string &aPrice) {
  TmrvExchangeFill f;
  f.Symbol = "BTC-USD";
  f.Side = aSide;
  f.Size = aSize;
  f.Price = aPrice;
  return f;
}

// Each test gets its own bus daemon, started in SetUp, while the notification server runs only if
// the test calls StartServer. Members are destroyed in reverse order, so FServer goes before the
// FDaemon it is connected to.
class FillAlert : public ::testing::Test {
protected:
  qdtest::TChildProcess FDaemon, FServer;
  std::string FAddress;

  void SetUp() override {
    // With --nofork the daemon stays the child process held by FDaemon, and --print-address=1
    // writes its address to standard output, where the next line picks it up.
    FDaemon.Start({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
    const auto line = FDaemon.WaitForLine("unix:", 10s);
    // A fatal failure in SetUp keeps the test body from running, so no test starts with an empty
    // FAddress.
    ASSERT_TRUE(line) << FDaemon.Output();
    FAddress = *line;
  }

  // Call this before sending anything that should be recorded: it returns once the server has
  // printed READY. aMore is appended after the bus address as further script arguments.
  void StartServer(std::vector<std::string> aMore = {}) {
    std::vector<std::string> argv = {
        QD_PYTHON, std::string(QD_FIXTURES_DIR) + "/dbus/notify_server.py", FAddress};
    argv.insert(argv.end(), aMore.begin(), aMore.end());
    FServer.Start(argv);
    ASSERT_TRUE(FServer.WaitForLine("READY", 10s)) << FServer.Output();
  }

  // Qt hands back the existing connection when a name is already in use, so every call needs a
  // name of its own; a reused one could lead to another test's daemon.
  QDBusConnection Bus(const char *aName) {
    return QDBusConnection::connectToBus(QString::fromStdString(FAddress), aName);
  }

  // The n-th notification the server recorded (1-based), as its JSON text.
  std::string Recorded(int aNumber) {
    const std::string all = FServer.Output();
    size_t at = 0;
    for (int i = 0; i < aNumber; ++i) {
      // Searching from at + 1 steps past the marker just found. Fewer than aNumber markers give an
      // empty string, which the tests use to show that nothing more arrived.
      at = all.find("NOTIFY ", i == 0 ? 0 : at + 1);
      if (at == std::string::npos)
        return {};
    }
    return all.substr(at, all.find('\n', at) - at);
  }
};

TEST(FillAlertText, SummaryAndBodyInTheTradersWords) {
  // The size loses its trailing zeros, but the price keeps its own: 45000.50 stays at two
  // decimals.
  EXPECT_EQ(FillAlertSummary(Fill(TmrvOrderSide::Buy, "0.01000000", "45000.50")),
            "Bought 0.01 BTC @ 45,000.50");
  EXPECT_EQ(FillAlertSummary(Fill(TmrvOrderSide::Sell, "1.5", "999.9")), "Sold 1.5 BTC @ 999.9");
  const struct {
    const char *In, *Out;
  } grouped[] = {{"0.5", "0.5"},
                 {"999", "999"},
                 {"1000", "1,000"},
                 {"1234567.891", "1,234,567.891"},
                 {"-45000.5", "-45,000.5"},
                 {"", ""}};
  for (const auto &g : grouped)
    EXPECT_EQ(GroupThousands(g.In), g.Out) << g.In;

  TmrvSessionPosition position;
  // Cash after both fills: -(450 + 2.25) + (182 - 0.91) = -271.16 USD, with 0.006 BTC left. At
  // 45200 that rest is worth 271.20, giving +0.04; at 40000 it is worth 240, giving -31.16.
  position.AddFill({"1", TmrvFillSide::Buy, TmrvDecimal::FromText("0.01"),
                    TmrvDecimal::FromText("45000"), TmrvDecimal::FromText("2.25")});
  position.AddFill({"2", TmrvFillSide::Sell, TmrvDecimal::FromText("0.004"),
                    TmrvDecimal::FromText("45500"), TmrvDecimal::FromText("0.91")});
  EXPECT_EQ(FillAlertBody(position, TmrvDecimal::FromText("45200"), "BTC-USD"),
            "Session P&L +0.04 USD, position 0.006 BTC");
  EXPECT_EQ(FillAlertBody(position, TmrvDecimal::FromText("40000"), "BTC-USD"),
            "Session P&L -31.16 USD, position 0.006 BTC");
}

TEST_F(FillAlert, TheNotificationReachesTheServiceWithItsSummaryAndTheSoundOnlyWhenAsked) {
  StartServer();
  TFillAlert alert(nullptr, Bus("fill-alert-modes"));
  // A spy records only what is emitted after it is built, so it must exist before NotifyFill.
  QSignalSpy delivered(&alert, &TFillAlert::Delivered);

  alert.SetMode(faNotifySound);
  alert.NotifyFill(Fill(TmrvOrderSide::Buy, "0.01000000", "45000.50"),
                   "Session P&L +0.04 USD, position 0.006 BTC");
  ASSERT_TRUE(delivered.wait(10000)) << FServer.Output();
  const std::string first = Recorded(1);
  EXPECT_NE(first.find(R"("summary": "Bought 0.01 BTC @ 45,000.50")"), std::string::npos) << first;
  EXPECT_NE(first.find(R"("body": "Session P&L +0.04 USD, position 0.006 BTC")"), std::string::npos)
      << first;
  EXPECT_NE(first.find(R"("sound-name": "complete")"), std::string::npos) << first;
  EXPECT_NE(first.find(R"("app": "Quick Desk")"), std::string::npos) << first;

  // Off: nothing goes out; the next one in mode 1 is the server's second, without a sound.
  alert.SetMode(faOff);
  alert.NotifyFill(Fill(TmrvOrderSide::Sell, "0.004", "45500"), "off");
  alert.SetMode(faNotify);
  alert.NotifyFill(Fill(TmrvOrderSide::Sell, "0.004", "45500"), "on");
  // wait() returns true only for a new emission, so the count is checked first in case the second
  // delivery is already in.
  ASSERT_TRUE(delivered.size() >= 2 || delivered.wait(10000)) << FServer.Output();
  const std::string second = Recorded(2);
  EXPECT_NE(second.find(R"("summary": "Sold 0.004 BTC @ 45,500")"), std::string::npos) << second;
  EXPECT_NE(second.find(R"("body": "on")"), std::string::npos) << second;
  EXPECT_EQ(second.find("sound-name"), std::string::npos) << second;
  EXPECT_EQ(Recorded(3), "");
  EXPECT_EQ(FServer.Output().find(R"("body": "off")"), std::string::npos);
}

TEST_F(FillAlert, WithoutANotificationServiceTheTrayShowsItInstead) {
  TFillAlert alert(nullptr, Bus("fill-alert-no-service"));
  QSignalSpy fellBack(&alert, &TFillAlert::FellBack);
  QSignalSpy delivered(&alert, &TFillAlert::Delivered);
  // No server was started, so the bus itself answers with ServiceUnknown. The mode is left at its
  // default, which therefore has to be one that alerts.
  alert.NotifyFill(Fill(TmrvOrderSide::Buy, "0.01", "45000.50"), "body");
  ASSERT_TRUE(fellBack.wait(10000));
  EXPECT_EQ(fellBack.at(0).at(0).toString(), "Bought 0.01 BTC @ 45,000.50");
  EXPECT_EQ(fellBack.at(0).at(1).toString(), "body");
  EXPECT_EQ(fellBack.at(0).at(2).toString(), "org.freedesktop.DBus.Error.ServiceUnknown");
  EXPECT_EQ(delivered.size(), 0);

  // No bus at all: the same, at once.
  TFillAlert busless(nullptr,
                     QDBusConnection::connectToBus(QString("unix:path=/nonexistent/bus"), "none"));
  QSignalSpy noBus(&busless, &TFillAlert::FellBack);
  busless.NotifyFill(Fill(TmrvOrderSide::Sell, "1", "2"), "b");
  // There is no wait here: the signal must have been emitted before NotifyFill returned.
  ASSERT_EQ(noBus.size(), 1);
  EXPECT_EQ(noBus.at(0).at(2).toString(), "no session bus");
}

TEST_F(FillAlert, ASlowDesktopNeverHoldsTheCaller) {
  StartServer({"slow", "2"});
  TFillAlert alert(nullptr, Bus("fill-alert-slow"));
  QSignalSpy delivered(&alert, &TFillAlert::Delivered);
  // The UI thread keeps turning while the server sits on the call.
  int ticks = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
  tick.start(50);
  QElapsedTimer clock;
  clock.start();
  alert.NotifyFill(Fill(TmrvOrderSide::Buy, "0.01", "45000.50"), "body");
  EXPECT_LT(clock.elapsed(), 1000) << "Notify waited for the bus";
  // Waiting runs the event loop, which is what lets the tick timer fire.
  ASSERT_TRUE(delivered.wait(10000)) << FServer.Output();
  // The lower bound proves the server really was slow; otherwise a quick reply would pass the test
  // without showing anything. In 1500 ms a 50 ms timer can fire about 30 times, so asking for 10
  // leaves room for a loaded machine.
  EXPECT_GE(clock.elapsed(), 1500);
  EXPECT_GE(ticks, 10);
}

} // namespace
