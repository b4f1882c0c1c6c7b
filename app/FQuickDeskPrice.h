// Whether the bar's last price is true now: live or stale, its age, a price typed by hand.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <mutex>
#include <string>
#include <vector>

#include "uQuickDeskExchange.h"

class QLineEdit;
class QTimer;
class QWidget;
class TFRMQuickDeskFeed;

/// Keeps the truth of the bar's last price and shows it: the price in the last-price box, the
/// caption "$<price> - <symbol>" (with " (stale)" while stale, so the task bar shows it too)
/// and the feed's state in the indicator. While it follows a feed the price is live as long
/// as the feed is live and tickers or heartbeats arrive; it is stale after `StaleAfter`
/// seconds without either, and from a lost connection until the first ticker of the next one
/// (a heartbeat cannot vouch for trades missed meanwhile). A stale price is greyed with its
/// age on hover. The box is read-only while the feed is live; a price typed into it while the
/// feed is down is shown as manual and stands until the next ticker. Without a feed nothing is
/// ever stale. UI thread only: the bar hands tickers and feed reports over by queued calls.
class TQuickDeskPrice : public QObject {
  Q_OBJECT
public:
  TQuickDeskPrice(QWidget *aWindow, QLineEdit *aLast, TFRMQuickDeskFeed *aIndicator);

  /// Seconds of silence before the price is stale.
  void SetStaleAfter(double aSeconds);
  double StaleAfter() const { return FStaleAfterMs / 1000.0; }
  /// Starts (true) or stops following a feed's reports.
  void SetTracking(bool aValue);

  /// A good ticker of the feed.
  void Ticker(const QString &aSymbol, const QString &aPrice);
  /// A good ticker from any thread. The display follows at the screen's pace: the newest
  /// ticker is shown at most once a frame, and one overtaken before its frame is never shown
  /// (its successor is). `Shown` follows each display. While tickers come faster than frames
  /// the display takes the newest itself at each frame: a busy feed costs one hand-over a
  /// frame, not one per ticker.
  void Post(const std::string &aSymbol, const std::string &aPrice);
  void Post(const QString &aSymbol, const QString &aPrice);
  void Post(const char *aSymbol, const char *aPrice) {
    Post(std::string(aSymbol), std::string(aPrice));
  }
  /// A report of the feed (state change, heartbeat).
  void FeedStatus(const TmrvFeedStatus &aStatus);
  /// A report from any thread, handed over in order. Reports that only vouch for the price
  /// (a heartbeat or ticker, no change of state) are merged while they wait: a busy feed costs
  /// one hand-over, not one per message.
  void PostStatus(const TmrvFeedStatus &aStatus);

  /// The bar moves to another product: until its first ticker the box says "switching…",
  /// and tickers of any other product are not shown.
  void BeginSwitch(const QString &aSymbol);
  /// The switch did not happen: the product before is shown again.
  void CancelSwitch();
  /// The product being switched to until its first ticker; empty otherwise.
  const QString &SwitchingTo() const { return FSwitchTo; }

  /// A price came at all.
  bool HasPrice() const { return FHavePrice; }
  /// The feed's price is not live (only while following a feed).
  bool Stale() const;
  /// The box holds a price the user typed while the feed was down.
  bool Manual() const { return FManual; }
  /// Whole seconds since the price was last confirmed by a ticker or heartbeat; -1: never.
  qint64 AgeSeconds() const;
  /// How many tickers and heartbeats have vouched for the price so far.
  uint64_t Confirmations() const { return FConfirmations; }
  /// The feed's last report.
  const TmrvFeedStatus &Status() const { return FStatus; }

signals:
  /// The price went stale (true) or live again (false).
  void StaleChanged(bool aStale);
  /// The feed is live again after it was lost: what was missed meanwhile must be read anew.
  void Reconnected();
  /// The feed closed for good (the exchange refused it, or it was closed); `aWhy`: its last error.
  void Closed(const QString &aWhy);
  /// A posted ticker of this symbol is on screen now.
  void Shown(const QString &aSymbol);

protected:
  bool eventFilter(QObject *aWatched, QEvent *aEvent) override;

private:
  void Confirmed();
  /// Applies a report; a posted ticker it must not overtake has been shown already.
  void ApplyStatus(const TmrvFeedStatus &aStatus);
  void Update();
  /// Shows the newest posted ticker, or waits for the end of the frame unless `aNow`; only
  /// one posted before the report of hand-over number `aBefore`.
  void ShowPosted(bool aNow, uint64_t aBefore = UINT64_MAX);
  /// The window title: set when its text changes, at most four times a second, at once when
  /// `aNow` (a change between live and stale).
  void SetTitle(const QString &aTitle, bool aNow);
  QString AgeText() const;
  /// The typed price as the caption shows it.
  QString ManualText() const;

  QWidget *FWindow;
  QLineEdit *FLast;
  TFRMQuickDeskFeed *FIndicator;
  QTimer *FStaleTimer;
  QElapsedTimer FAlive; // since the last ticker or heartbeat that vouched for the price
  qint64 FStaleAfterMs = 3000;
  bool FTracking = false;
  bool FHavePrice = false;
  bool FNeedTicker = false; // a connection was lost since the last ticker
  bool FEverLive = false;
  bool FManual = false;
  bool FShownStale = false;
  bool FIndicatorShown = false; // the indicator shows FStatus and FShownStale
  uint64_t FSequence = 0;
  uint64_t FConfirmations = 0;
  TmrvFeedStatus FStatus;
  QString FSymbol, FPrice;
  QString FSwitchTo; // the product switched to, until its first ticker

  std::mutex FPostLock; // the newest posted ticker; the feed's thread writes it
  std::string FPostSymbol, FPostPrice;
  bool FPostFresh = false;   // posted and not shown yet
  bool FPostPending = false; // a display is queued, or the frame timer takes the next ticker
  uint64_t FPostOrder = 0;   // of the newest ticker, counted with the reports
  uint64_t FPosts = 0;       // tickers and reports handed over so far
  struct TPostedStatus {
    uint64_t Order;
    TmrvFeedStatus Status;
  };
  std::vector<TPostedStatus> FPostedStatus; // reports not yet applied, oldest first
  std::string FShownSymbolBytes;            // the last shown symbol as posted, and as text:
  QString FShownSymbol;                     // one conversion per symbol, not per frame
  QTimer *FFrameTimer;
  QElapsedTimer FClock;
  double FFrames = 2, FFramesAt = 0; // displays the bucket allows now, as of FFramesAt (ms)
  QTimer *FTitleTimer;
  QElapsedTimer FLastTitle;
  QString FTitle;           // the title to show (may wait for the title timer)
  QString FLastStyle;       // the price box's style sheet as last set
  int FLastTone = -1;       // the tone it was made for
  bool FLookChanged = true; // the box's palette or style changed since
};
