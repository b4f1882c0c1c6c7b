// The price follows the feed at the screen's pace: a burst of tickers from the feed's thread
// ends on the newest price, the box changes at most once a frame and the window title at most
// four times a second, while a change between live and stale shows at once.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <atomic>
#include <chrono>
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

// While tickers come faster than frames the display takes the newest at each frame by
// itself: it keeps following a steady feed, at most once a frame, and ends on its last price.
TEST(PricePace, ASteadyFeedFasterThanTheFramesIsFollowedAndEndsOnItsNewest) {
  TPriceFixture f;
  QSignalSpy boxChanges(f.Box, &QLineEdit::textChanged);
  QElapsedTimer elapsed;
  elapsed.start();
  constexpr int kTickers = 120;
  std::atomic<bool> sent{false};
  std::thread feed([&] {
    for (int i = 1; i <= kTickers; ++i) {
      f.Price.Post("BTC-USD", QString("46%1.00").arg(i, 3, 10, QChar('0')));
      std::this_thread::sleep_for(std::chrono::milliseconds(5)); // the feed's pace, 200 a second
    }
    sent = true;
  });
  const QString newest = QString("46%1.00").arg(kTickers, 3, 10, QChar('0'));
  const bool shown = QTest::qWaitFor([&] { return sent && f.Box->text() == newest; }, 10000);
  feed.join();
  ASSERT_TRUE(shown) << f.Box->text().toStdString();
  const qint64 ms = elapsed.elapsed();
  EXPECT_LE(boxChanges.count(), ms / 16 + 2) << ms << " ms";
  // It followed the feed rather than waiting for its end: more than the first and the last.
  EXPECT_GT(boxChanges.count(), 3);
}

// A ticker that came after a report is shown after it, even when both wait for the same
// frame: the first ticker of a new connection is live, never greyed by the loss before it.
TEST(PricePace, ATickerAfterAReconnectionInTheSameFrameIsLive) {
  TPriceFixture f;
  f.Price.Post("BTC-USD", "45000.00");
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.Box->text() == "45000.00"; }, 5000));
  f.Price.Post("BTC-USD", "45000.50");
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.Box->text() == "45000.50"; }, 5000));
  // No event loop from here on: all of it waits for the UI thread, as from a busy feed.
  f.Price.Post("BTC-USD", "45001.00"); // of the connection about to be lost
  TmrvFeedStatus lost;
  lost.State = TmrvFeedState::Reconnecting;
  lost.Sequence = 2;
  f.Price.PostStatus(lost);
  TmrvFeedStatus back;
  back.State = TmrvFeedState::Live;
  back.Sequence = 3;
  f.Price.PostStatus(back);
  f.Price.Post("BTC-USD", "45100.00"); // the first of the new connection
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.Box->text() == "45100.00"; }, 5000))
      << f.Box->text().toStdString();
  EXPECT_FALSE(f.Price.Stale());
  EXPECT_EQ(f.Window.windowTitle().toStdString(), "$45100.00 - BTC-USD");
  EXPECT_EQ(f.Indicator->Word().toStdString(), "live");
}
