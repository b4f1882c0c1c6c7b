#include "FQuickDeskPrice.h"

#include <QEvent>
#include <QHelpEvent>
#include <QLineEdit>
#include <QTimer>
#include <QToolTip>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "FQuickDeskButton.h"
#include "FQuickDeskFeed.h"
#include "uQuickDeskColours.h"
#include "uQuickDeskHelpers.h"

namespace {

// Background and text both, so that no style leaves white text on the pale box: money green
// while live, grey while stale, cream while typed; dark tones of the same on a dark bar.
QString BoxStyle(const QWidget *aBox, TQuickDeskTone aTone) {
  return QuickDeskStyleSheet("QLineEdit", aTone, QuickDeskDark(aBox));
}

// Tickers are shown at most at the screen's rate (60 Hz), kept by a bucket of two frames: a
// steady feed is never held back, one late display (the UI thread was busy) does not make the
// next one wait, and a flood is shown 60 times a second. The window title changes at most four
// times a second: it is a round trip to the X server, and nobody reads it faster.
constexpr double kFrameMs = 1000.0 / 60;
constexpr double kFrameBurst = 2;
constexpr qint64 kTitleMs = 250;

} // namespace

TQuickDeskPrice::TQuickDeskPrice(QWidget *aWindow, QLineEdit *aLast, TFRMQuickDeskFeed *aIndicator)
    : QObject(aWindow), FWindow(aWindow), FLast(aLast), FIndicator(aIndicator) {
  FStaleTimer = new QTimer(this);
  FStaleTimer->setSingleShot(true);
  FStaleTimer->setTimerType(Qt::PreciseTimer);
  connect(FStaleTimer, &QTimer::timeout, this, &TQuickDeskPrice::Update);
  FFrameTimer = new QTimer(this);
  FFrameTimer->setSingleShot(true);
  FFrameTimer->setTimerType(Qt::PreciseTimer);
  connect(FFrameTimer, &QTimer::timeout, this, [this] { ShowPosted(false); });
  FClock.start();
  FTitleTimer = new QTimer(this);
  FTitleTimer->setSingleShot(true);
  connect(FTitleTimer, &QTimer::timeout, this, [this] { SetTitle(FTitle, true); });
  FLast->installEventFilter(this);
  // Only what the user types is manual; a ticker's text set by us is not.
  connect(FLast, &QLineEdit::textEdited, this, [this] {
    if (FTracking && !FLast->isReadOnly()) {
      FManual = true;
      Update();
    }
  });
  FIndicator->AgeText = [this] { return AgeText(); };
}

void TQuickDeskPrice::SetStaleAfter(double aSeconds) {
  FStaleAfterMs = qint64(aSeconds * 1000);
  if (FAlive.isValid())
    FStaleTimer->start(int(std::max<qint64>(0, FStaleAfterMs - FAlive.elapsed())));
  Update();
}

void TQuickDeskPrice::SetTracking(bool aValue) {
  FTracking = aValue;
  FSequence = 0;
  FIndicatorShown = false;
  if (!aValue) {
    FIndicator->hide();
    FLast->setReadOnly(false);
  }
  Update();
}

void TQuickDeskPrice::Confirmed() {
  ++FConfirmations;
  FAlive.restart();
  // The timer is not moved for every ticker: when it fires before the price is stale, Update
  // sets it again for the rest of the time.
  if (!FStaleTimer->isActive())
    FStaleTimer->start(int(FStaleAfterMs));
}

void TQuickDeskPrice::Ticker(const QString &aSymbol, const QString &aPrice) {
  FSymbol = aSymbol;
  FPrice = aPrice;
  FHavePrice = true;
  FNeedTicker = false;
  FManual = false;
  if (FLast->text() != aPrice)
    FLast->setText(aPrice); // the text as received, not reformatted
  Confirmed();
  Update();
}

void TQuickDeskPrice::Post(const std::string &aSymbol, const std::string &aPrice) {
  {
    std::lock_guard lock(FPostLock);
    // Assigned into the kept strings: no allocation per ticker once they have grown.
    FPostSymbol.assign(aSymbol);
    FPostPrice.assign(aPrice);
    FPostFresh = true;
    FPostOrder = ++FPosts;
    if (FPostPending)
      return; // the display already queued, or the next frame, shows this one
    FPostPending = true;
  }
  QMetaObject::invokeMethod(
      this, [this] { ShowPosted(false); }, Qt::QueuedConnection);
}

void TQuickDeskPrice::Post(const QString &aSymbol, const QString &aPrice) {
  Post(aSymbol.toStdString(), aPrice.toStdString());
}

void TQuickDeskPrice::PostStatus(const TmrvFeedStatus &aStatus) {
  {
    std::lock_guard lock(FPostLock);
    const uint64_t order = ++FPosts;
    if (!FPostedStatus.empty()) {
      TPostedStatus &last = FPostedStatus.back();
      if (last.Status.State == aStatus.State && last.Status.Attempt == aStatus.Attempt &&
          last.Status.LastError == aStatus.LastError && last.Status.Ignored == aStatus.Ignored) {
        const bool alive = last.Status.Alive || aStatus.Alive;
        if (aStatus.Sequence >= last.Status.Sequence)
          last.Status = aStatus;
        last.Status.Alive = alive;
        last.Order = order;
        return; // the hand-over already queued applies it
      }
    }
    FPostedStatus.push_back({order, aStatus});
    if (FPostedStatus.size() > 1)
      return;
  }
  QMetaObject::invokeMethod(
      this,
      [this] {
        std::vector<TPostedStatus> reports;
        {
          std::lock_guard lock(FPostLock);
          reports.swap(FPostedStatus);
        }
        for (const TPostedStatus &report : reports) {
          // A ticker handed over before this report is shown first, so that a price of a
          // lost connection never passes for one of the next; a later one waits its turn.
          ShowPosted(true, report.Order);
          ApplyStatus(report.Status);
        }
      },
      Qt::QueuedConnection);
}

void TQuickDeskPrice::ShowPosted(bool aNow, uint64_t aBefore) {
  const double now = FClock.nsecsElapsed() / 1e6;
  FFrames = std::min(kFrameBurst, FFrames + (now - FFramesAt) / kFrameMs);
  FFramesAt = now;
  QString symbol, price;
  {
    std::lock_guard lock(FPostLock);
    if (!FPostFresh || FPostOrder >= aBefore) {
      if (!aNow) { // nothing came for this frame: the next ticker hands itself over again
        FPostPending = false;
        FFrameTimer->stop();
      }
      return;
    }
    if (FFrames < 1 && !aNow) {
      if (!FFrameTimer->isActive())
        FFrameTimer->start(int(std::ceil((1 - FFrames) * kFrameMs)));
      return;
    }
    FFrames = std::max(0.0, FFrames - 1);
    if (FShownSymbolBytes != FPostSymbol) {
      FShownSymbolBytes = FPostSymbol;
      FShownSymbol = QString::fromStdString(FPostSymbol);
    }
    symbol = FShownSymbol;
    price = QString::fromStdString(FPostPrice);
    FPostFresh = false;
    // Tickers come faster than frames: the next frame takes the newest of them itself, and
    // the feed's thread only keeps it meanwhile. Otherwise the next ticker hands itself over.
    if (FFrames < 1) {
      FPostPending = true;
      FFrameTimer->start(int(std::ceil((1 - FFrames) * kFrameMs)));
    } else {
      FPostPending = false;
      FFrameTimer->stop();
    }
  }
  // While switching, a late ticker of the product before is not the bar's price any more.
  if (!FSwitchTo.isEmpty()) {
    if (symbol != FSwitchTo)
      return;
    FSwitchTo.clear();
  }
  Ticker(symbol, price);
  emit Shown(symbol);
}

void TQuickDeskPrice::BeginSwitch(const QString &aSymbol) {
  FSwitchTo = aSymbol;
  FHavePrice = false;
  FManual = false;
  FLast->setText(QString::fromUtf8("switching\u2026"));
  SetTitle(QString::fromUtf8("switching\u2026 - ") + aSymbol, true);
  Update();
}

void TQuickDeskPrice::CancelSwitch() {
  if (FSwitchTo.isEmpty())
    return;
  FSwitchTo.clear();
  FHavePrice = !FPrice.isEmpty();
  FLast->setText(FHavePrice ? FPrice : QString("0.00"));
  Update();
  if (FHavePrice) // the caption said "switching…": the product before's price, at once
    SetTitle("$" + FPrice + " - " + FSymbol + (Stale() ? " (stale)" : ""), true);
}

void TQuickDeskPrice::FeedStatus(const TmrvFeedStatus &aStatus) {
  // A ticker that waits for its frame came before this report: it is shown first, so that a
  // price of a lost connection never passes for one of the next.
  ShowPosted(true);
  ApplyStatus(aStatus);
}

void TQuickDeskPrice::ApplyStatus(const TmrvFeedStatus &aStatus) {
  if (aStatus.Sequence != 0 && aStatus.Sequence <= FSequence)
    return; // overtaken by a newer report
  FSequence = aStatus.Sequence;
  FIndicatorShown = false;
  const TmrvFeedState wasState = FStatus.State;
  const bool wasLive = wasState == TmrvFeedState::Live;
  const bool live = aStatus.State == TmrvFeedState::Live;
  FStatus = aStatus;
  if (!live)
    FNeedTicker = true;
  else if (aStatus.Alive && !FNeedTicker && FHavePrice) {
    Confirmed();
    if (FManual) { // the feed vouches for its own price again
      FManual = false;
      FLast->setText(FPrice);
    }
  }
  if (live && !wasLive && FEverLive)
    emit Reconnected();
  if (aStatus.State == TmrvFeedState::Disconnected && wasState != TmrvFeedState::Disconnected)
    emit Closed(QString::fromStdString(aStatus.LastError));
  FEverLive = FEverLive || live;
  Update();
}

bool TQuickDeskPrice::Stale() const {
  if (!FTracking || !FHavePrice)
    return false;
  return FStatus.State != TmrvFeedState::Live || FNeedTicker || !FAlive.isValid() ||
         FAlive.elapsed() >= FStaleAfterMs;
}

qint64 TQuickDeskPrice::AgeSeconds() const {
  return FAlive.isValid() ? FAlive.elapsed() / 1000 : -1;
}

QString TQuickDeskPrice::AgeText() const {
  const qint64 age = AgeSeconds();
  return age < 0 ? QString() : QString("%1 s").arg(age);
}

void TQuickDeskPrice::Update() {
  const bool stale = Stale();
  // A timer may fire a little early: until the price is stale, wait for the rest of the time.
  if (FTracking && !stale && FHavePrice && FAlive.isValid() && !FStaleTimer->isActive())
    FStaleTimer->start(int(std::max<qint64>(1, FStaleAfterMs - FAlive.elapsed() + 1)));
  // One price on screen: while a typed price is what the buttons use, the caption shows it.
  if (FManual)
    SetTitle("$" + ManualText() + " - " + FSymbol + " (manual)", true);
  else if (FHavePrice)
    SetTitle("$" + FPrice + " - " + FSymbol + (stale ? " (stale)" : ""), stale != FShownStale);
  // A style sheet set again, even the same one, costs a restyle of the box: only on change.
  // Its text follows from the tone and the box's palette alone, and is made only when one of
  // them changed, not with every shown ticker.
  const TQuickDeskTone tone = FManual ? TQuickDeskTone::PriceManual
                              : stale ? TQuickDeskTone::PriceStale
                                      : TQuickDeskTone::PriceLive;
  if (FLookChanged || int(tone) != FLastTone) {
    FLookChanged = false;
    FLastTone = int(tone);
    const QString style = BoxStyle(FLast, tone);
    if (style != FLastStyle) {
      FLastStyle = style;
      FLast->setStyleSheet(style);
    }
  }
  if (FTracking) {
    // The exchange's price is not overtyped while it comes in; when it does not, the user may
    // price by hand.
    FLast->setReadOnly(FStatus.State == TmrvFeedState::Live && !stale);
    // A ticker changes neither: the indicator is told only of a report or a change of state.
    if (!FIndicatorShown || stale != FShownStale) {
      FIndicator->ShowStatus(FStatus, stale);
      FIndicatorShown = true;
    }
  }
  if (stale != FShownStale) {
    FShownStale = stale;
    emit StaleChanged(stale);
  }
}

QString TQuickDeskPrice::ManualText() const {
  // Written as the feed writes its prices ("40000" typed reads "40000.00" beside a feed's
  // "44580.54"); text that is no number stays as typed.
  const QString typed = FLast->text().trimmed();
  const qsizetype dot = FPrice.indexOf('.');
  const int decimals = dot < 0 ? 0 : int(FPrice.size() - dot - 1);
  try {
    const long double value = StrToFloatDot(typed.toStdString());
    return QString::fromStdString(FormatExactDot(value, decimals));
  } catch (const TmrvConvertError &) {
    return typed;
  }
}

void TQuickDeskPrice::SetTitle(const QString &aTitle, bool aNow) {
  FTitle = aTitle;
  if (FWindow->windowTitle() == aTitle) {
    FTitleTimer->stop();
    return;
  }
  if (aNow || !FLastTitle.isValid() || FLastTitle.elapsed() >= kTitleMs) {
    FTitleTimer->stop();
    FWindow->setWindowTitle(aTitle);
    FLastTitle.restart();
  } else if (!FTitleTimer->isActive()) {
    FTitleTimer->start(int(kTitleMs - FLastTitle.elapsed()));
  }
}

// The box's hover text says how old the price is at the moment the pointer rests on it.
bool TQuickDeskPrice::eventFilter(QObject *aWatched, QEvent *aEvent) {
  if (aWatched == FLast &&
      (aEvent->type() == QEvent::PaletteChange || aEvent->type() == QEvent::StyleChange))
    FLookChanged = true; // a light or dark bar now: the box's style is made again
  if (aWatched == FLast && aEvent->type() == QEvent::ToolTip) {
    QString text = "Last price";
    if (FManual)
      text = "Last price, typed by hand while the feed is down: orders use it";
    else if (Stale())
      text = "Last price, stale: confirmed " + AgeText() + " ago";
    QToolTip::showText(static_cast<QHelpEvent *>(aEvent)->globalPos(), text, FLast);
    return true;
  }
  return QObject::eventFilter(aWatched, aEvent);
}
