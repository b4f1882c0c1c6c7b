#include "FQuickDeskPrice.h"

#include <QEvent>
#include <QHelpEvent>
#include <QLineEdit>
#include <QTimer>
#include <QToolTip>
#include <QWidget>

#include "FQuickDeskFeed.h"

namespace {

const char *const kLiveStyle = "background-color: #c0dcc0;"; // money green
const char *const kStaleStyle = "background-color: #e0e0e0; color: #808080;";
const char *const kManualStyle = "background-color: #fff2cc;";

} // namespace

TQuickDeskPrice::TQuickDeskPrice(QWidget *aWindow, QLineEdit *aLast, TFRMQuickDeskFeed *aIndicator)
    : QObject(aWindow), FWindow(aWindow), FLast(aLast), FIndicator(aIndicator) {
  FStaleTimer = new QTimer(this);
  FStaleTimer->setSingleShot(true);
  FStaleTimer->setTimerType(Qt::PreciseTimer);
  connect(FStaleTimer, &QTimer::timeout, this, &TQuickDeskPrice::Update);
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
  if (!aValue) {
    FIndicator->hide();
    FLast->setReadOnly(false);
  }
  Update();
}

void TQuickDeskPrice::Confirmed() {
  ++FConfirmations;
  FAlive.restart();
  FStaleTimer->start(int(FStaleAfterMs));
}

void TQuickDeskPrice::Ticker(const QString &aSymbol, const QString &aPrice) {
  FSymbol = aSymbol;
  FPrice = aPrice;
  FHavePrice = true;
  FNeedTicker = false;
  FManual = false;
  FLast->setText(aPrice); // the text as received, not reformatted
  Confirmed();
  Update();
}

void TQuickDeskPrice::FeedStatus(const TmrvFeedStatus &aStatus) {
  if (aStatus.Sequence != 0 && aStatus.Sequence <= FSequence)
    return; // overtaken by a newer report
  FSequence = aStatus.Sequence;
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
  if (FHavePrice)
    FWindow->setWindowTitle("$" + FPrice + " - " + FSymbol + (stale ? " (stale)" : ""));
  FLast->setStyleSheet(FManual ? kManualStyle : stale ? kStaleStyle : kLiveStyle);
  if (FTracking) {
    // The exchange's price is not overtyped while it comes in; when it does not, the user may
    // price by hand.
    FLast->setReadOnly(FStatus.State == TmrvFeedState::Live && !stale);
    FIndicator->ShowStatus(FStatus, stale);
  }
  if (stale != FShownStale) {
    FShownStale = stale;
    emit StaleChanged(stale);
  }
}

// The box's hover text says how old the price is at the moment the pointer rests on it.
bool TQuickDeskPrice::eventFilter(QObject *aWatched, QEvent *aEvent) {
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
