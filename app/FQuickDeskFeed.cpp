#include "FQuickDeskFeed.h"

#include <QDateTime>
#include <QEvent>
#include <QHelpEvent>
#include <QToolTip>
#include <algorithm>

#include "FQuickDeskButton.h"
#include "uQuickDeskColours.h"

TFRMQuickDeskFeed::TFRMQuickDeskFeed(QWidget *aParent) : QLabel(aParent) {
  setObjectName("lblFeed");
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignCenter);
  setContentsMargins(4, 0, 4, 0);
  // An explicit hide keeps the label from appearing along with its parent; the first ShowStatus
  // undoes it.
  hide();
}

void TFRMQuickDeskFeed::ShowStatus(const TmrvFeedStatus &aStatus, bool aStale) {
  FStatus = aStatus;
  TQuickDeskTone tone = TQuickDeskTone::FeedWaiting;
  switch (aStatus.State) {
  case TmrvFeedState::Connecting:
    FWord = "connecting";
    break;
  case TmrvFeedState::Live:
    FWord = aStale ? "stale" : "live";
    tone = aStale ? TQuickDeskTone::FeedStale : TQuickDeskTone::FeedLive;
    break;
  case TmrvFeedState::Reconnecting:
    // A short word that always fits; the rest is in the tooltip (Details).
    FWord = aStatus.Attempt > 0 ? QString("reconnecting %1").arg(aStatus.Attempt)
                                : QString("reconnecting");
    break;
  case TmrvFeedState::Disconnected:
    FWord = "disconnected";
    tone = TQuickDeskTone::FeedDown;
    break;
  }
  // Every ticker reports here: a text or style set again unchanged would still cost a
  // relayout or a restyle.
  const QString style = QuickDeskStyleSheet("QLabel", tone, QuickDeskDark(this),
                                            "border-radius: 3px; padding: 0 4px;");
  ShowWord();
  if (style != styleSheet())
    setStyleSheet(style);
  // A screen reader says the word, not the dot before it.
  if (accessibleName() != "Feed " + FWord)
    setAccessibleName("Feed " + FWord);
  if (isHidden())
    show();
}

void TFRMQuickDeskFeed::ShowWord() {
  const QString text = FCompact ? QString("\u25CF") : "\u25CF " + FWord;
  if (text != this->text())
    setText(text);
}

void TFRMQuickDeskFeed::SetCompact(bool aCompact) {
  if (FCompact == aCompact)
    return;
  FCompact = aCompact;
  ShowWord();
  updateGeometry();
}

QSize TFRMQuickDeskFeed::sizeHint() const {
  // Room for its longest word ("reconnecting 9"; one of ten attempts and more takes what it
  // needs), and the style sheet's padding.
  const QString shown = text(),
                widest = FCompact ? QString("\u25CF") : QString("\u25CF reconnecting 9");
  const QMargins m = contentsMargins();
  const int words =
      std::max(fontMetrics().horizontalAdvance(widest), fontMetrics().horizontalAdvance(shown));
  return {words + m.left() + m.right() + 8, QLabel::sizeHint().height()};
}

QString TFRMQuickDeskFeed::Details() const {
  QStringList lines{"Feed: " + FWord};
  if (FStatus.State == TmrvFeedState::Reconnecting && FStatus.Attempt > 0)
    lines << QString("Reconnecting: attempt %1").arg(FStatus.Attempt);
  if (AgeText) {
    const QString age = AgeText();
    lines << (age.isEmpty() ? QString("No price yet") : "Last price confirmed " + age + " ago");
  }
  if (!FStatus.FeedAlias.empty()) // BTC-USDC's public channels are BTC-USD's
    lines << "Prices: the feed's " + QString::fromStdString(FStatus.FeedAlias) + " tickers";
  if (!FStatus.LastError.empty())
    lines << "Last error: " + QString::fromStdString(FStatus.LastError);
  if (FStatus.Ignored > 0)
    lines << QString("Tickers ignored: %1 (last: %2)")
                 .arg(FStatus.Ignored)
                 .arg(QString::fromStdString(FStatus.IgnoredWhy));
  if (OrderLink)
    lines << OrderLinkLines(OrderLink());
  return lines.join("\n");
}

QStringList TFRMQuickDeskFeed::OrderLinkLines(const TmrvOrderLink &aLink) {
  QStringList lines;
  if (aLink.Opened == 0) {
    lines << "Order connection: not opened yet";
  } else {
    const QDateTime opened = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(aLink.LastOpened.time_since_epoch())
            .count());
    lines << QString("Order connection: last opened at %1 (%2); %3 opened since the login")
                 .arg(opened.toString("HH:mm:ss"), QString::fromStdString(aLink.OpenedWhy))
                 .arg(aLink.Opened);
  }
  if (aLink.KeepWarmFailures > 0)
    lines << QString("Keep-warm requests failed: %1 (last: %2)")
                 .arg(aLink.KeepWarmFailures)
                 .arg(QString::fromStdString(aLink.LastKeepWarmError));
  return lines;
}

// The age changes every second: the hover text is made when it is asked for.
bool TFRMQuickDeskFeed::event(QEvent *aEvent) {
  if (aEvent->type() == QEvent::ToolTip) {
    QToolTip::showText(static_cast<QHelpEvent *>(aEvent)->globalPos(), Details(), this);
    return true;
  }
  return QLabel::event(aEvent);
}
