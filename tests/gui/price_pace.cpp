// The price follows the feed at the screen's pace: a burst of tickers from the feed's thread
// ends on the newest price, the box changes at most once a frame and the window title at most
// four times a second, while a change between live and stale shows at once.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <thread>

#include "FQuickDeskFeed.h"
#include "FQuickDeskPrice.h"

namespace {

struct TPriceFixture {
  QWidget Window;
  QLineEdit *Box = new QLineEdit(&Window);
  TFRMQuickDeskFeed *Indicator = new TFRMQuickDeskFeed(&Window);
  TQuickDeskPrice Price{&Window, Box, Indicator};
  TPriceFixture() {
    Price.SetStaleAfter(60);
    Price.SetTracking(true);
    TmrvFeedStatus live;
    live.State = TmrvFeedState::Live;
    live.Sequence = 1;
    Price.FeedStatus(live);
  }
};

} // namespace

TEST(PricePace, ABurstOfTickersEndsOnTheNewestAndRepaintsAtTheScreensPace) {
  TPriceFixture f;
  QSignalSpy boxChanges(f.Box, &QLineEdit::textChanged);
  QSignalSpy titleChanges(&f.Window, &QWidget::windowTitleChanged);
  QElapsedTimer elapsed;
  elapsed.start();
  constexpr int kTickers = 2000;
  std::thread feed([&] {
    for (int i = 1; i <= kTickers; ++i)
      f.Price.Post("BTC-USD", QString("45%1.00").arg(i, 3, 10, QChar('0')));
  });
  feed.join();
  const QString newest = QString("45%1.00").arg(kTickers, 3, 10, QChar('0'));
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.Box->text() == newest; }, 5000))
      << f.Box->text().toStdString();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return f.Window.windowTitle() == "$" + newest + " - BTC-USD"; }, 5000))
      << f.Window.windowTitle().toStdString();
  // Bounds that hold however slow the machine is: one box change a frame, one title change a
  // quarter second, each with the first one free.
  const qint64 ms = elapsed.elapsed();
  EXPECT_LE(boxChanges.count(), ms / 16 + 2) << ms << " ms";
  EXPECT_LE(titleChanges.count(), ms / 250 + 2) << ms << " ms";
  EXPECT_LT(boxChanges.count(), kTickers);
}

TEST(PricePace, AChangeBetweenLiveAndStaleShowsAtOnce) {
  TPriceFixture f;
  f.Price.Ticker("BTC-USD", "45000.00");
  f.Price.Ticker("BTC-USD", "45001.00"); // within the quarter second: the title waits
  TmrvFeedStatus lost;
  lost.State = TmrvFeedState::Reconnecting;
  lost.Sequence = 2;
  f.Price.FeedStatus(lost);
  // No event loop has run: the stale title was set by the report itself.
  EXPECT_EQ(f.Window.windowTitle(), "$45001.00 - BTC-USD (stale)");
  EXPECT_EQ(f.Indicator->Word(), "reconnecting");
}
