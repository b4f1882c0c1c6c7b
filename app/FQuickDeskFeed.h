// The bar's connection indicator: how the market-data feed stands, in a word and a colour.
#pragma once

#include <QLabel>
#include <functional>

#include "uQuickDeskExchange.h"

/// A small label beside the status text. It reads "live" (green), "stale" (grey),
/// "reconnecting n" (amber, n the attempt), "disconnected" (red) or "connecting"; its tooltip,
/// made when the pointer rests on it, adds the price's age, the last error and the tickers
/// ignored as bad data, and when the connection for orders was last opened and why, with the
/// keep-warm requests that failed. Hidden until the bar follows a feed. UI thread only.
class TFRMQuickDeskFeed : public QLabel {
  Q_OBJECT
public:
  explicit TFRMQuickDeskFeed(QWidget *aParent = nullptr);

  /// Shows the feed's status; `aStale`: the price is not live although the feed may be.
  void ShowStatus(const TmrvFeedStatus &aStatus, bool aStale);
  /// The word shown ("live", "stale", "reconnecting 2", ...).
  QString Word() const { return FWord; }
  /// The hover text as it would be shown now.
  QString Details() const;
  /// Compact: the coloured dot alone, the word on hover (a very narrow row).
  void SetCompact(bool aCompact);
  /// The same room whatever the word, so that a change of state never moves the row.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  /// Gives the price's age for the hover text ("4 s"; empty: no price yet).
  std::function<QString()> AgeText;
  /// Gives how the connection for orders stands, for the hover text (unset: not shown).
  std::function<TmrvOrderLink()> OrderLink;
  /// The hover's lines about the connection for orders.
  static QStringList OrderLinkLines(const TmrvOrderLink &aLink);

protected:
  bool event(QEvent *aEvent) override;

private:
  void ShowWord();

  TmrvFeedStatus FStatus;
  QString FWord;
  bool FCompact = false;
};
