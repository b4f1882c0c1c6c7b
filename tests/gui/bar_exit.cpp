// The order connection in the feed indicator, and "Exit" on a dead network: a read the bar has
// under way (the keep-warm request) hangs on an exchange that has stopped answering, and the bar
// still closes and is gone within a second.
#include <gtest/gtest.h>

#include "qdBarFixture.h"

using namespace qdtest;
using namespace std::chrono_literals;

namespace {

class BarExit : public TSimulatedBarTest {
protected:
  BarExit() : TSimulatedBarTest({"--ticker-rate", "2", "--price", "BTC-USD=45000.00"}) {}
  void SetUp() override {
    TSimulatedBarTest::SetUp();
    UseExchange();
  }
};

} // namespace

TEST_F(BarExit, TheBarIsGoneWithinOneSecondWhileAReadHangs) {
  GetINIFile().WriteString("SETTINGS", "Symbol", "BTC-USD");
  ASSERT_TRUE(LogIn());
  // The product's rules are the worker's last read after the login: once in, it is idle.
  ASSERT_TRUE(QTest::qWaitFor([&] { return FBar->ProductRules().Known; }, 10000));
  // From now on the exchange takes requests and never answers them in time.
  ASSERT_TRUE(FSim.Control("rest-delay 60000"));
  const size_t asked = FSim.CountLog({"\"path\":\"/time\""});
  FBar->SetKeepWarmInterval(50);
  ASSERT_TRUE(QTest::qWaitFor([&] { return FSim.CountLog({"\"path\":\"/time\""}) > asked; }, 10000))
      << FSim.Output();
  const auto exit = std::chrono::steady_clock::now();
  FBar->close();
  FBar.reset(); // the window and its worker, which waits for what it has under way
  const auto took = std::chrono::steady_clock::now() - exit;
  EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                      << " ms";
}

// The feed indicator's hover says how the connection for orders stands.
TEST_F(BarExit, TheFeedIndicatorsHoverSaysWhenTheOrderConnectionWasOpenedAndWhy) {
  GetINIFile().WriteString("SETTINGS", "Symbol", "BTC-USD");
  ASSERT_TRUE(LogIn());
  FBar->SetKeepWarmInterval(50);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return FBar->Status->lblFeed->Details().contains("Order connection: last opened at"); },
      10000))
      << FBar->Status->lblFeed->Details().toStdString();
  EXPECT_TRUE(FBar->Status->lblFeed->Details().contains("(first request)"))
      << FBar->Status->lblFeed->Details().toStdString();
  EXPECT_FALSE(FBar->Status->lblFeed->Details().contains("Keep-warm requests failed"));
}
