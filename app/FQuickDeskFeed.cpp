#include "FQuickDeskFeed.h"

#include <QDateTime>
#include <QEvent>
#include <QHelpEvent>
#include <QToolTip>

TFRMQuickDeskFeed::TFRMQuickDeskFeed(QWidget *aParent) : QLabel(aParent) {
  setObjectName("lblFeed");
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignCenter);
  setContentsMargins(4, 0, 4, 0);
  hide();
}

void TFRMQuickDeskFeed::ShowStatus(const TmrvFeedStatus &aStatus, bool aStale) {
  FStatus = aStatus;
  QString colour;
  switch (aStatus.State) {
  case TmrvFeedState::Connecting:
    FWord = "connecting";
    colour = "#b07800";
    break;
  case TmrvFeedState::Live:
    FWord = aStale ? "stale" : "live";
    colour = aStale ? "#707070" : "#1a7f37";
    break;
  case TmrvFeedState::Reconnecting:
    FWord = aStatus.Attempt > 0 ? QString("reconnecting (attempt %1)").arg(aStatus.Attempt)
                                : QString("reconnecting");
    colour = "#b07800";
    break;
  case TmrvFeedState::Disconnected:
    FWord = "disconnected";
    colour = "#b00000";
    break;
  }
  // Every ticker reports here: a text or style set again unchanged would still cost a
  // relayout or a restyle.
  const QString text = "\u25CF " + FWord, style = "color: " + colour + ";";
  if (text != this->text())
    setText(text);
  if (style != styleSheet())
    setStyleSheet(style);
  if (isHidden())
    show();
}

QString TFRMQuickDeskFeed::Details() const {
  QStringList lines{"Feed: " + FWord};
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
