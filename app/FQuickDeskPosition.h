// Where the bar's symbol stands, shown at the bar's right end: the book's top, the position,
// the session's P&L and a badge of the working orders that opens their list.
#pragma once

#include <QFrame>
#include <QString>
#include <QWidget>
#include <cstdint>

#include "uQuickDeskMarket.h"

class QBoxLayout;
class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;
class QToolButton;

/// Renders a `TmrvMarketModel` (read a few times a second, never pushed by the feed, so the
/// ticker's path pays nothing for it). Bid and ask with the spread are on the bar, their sizes
/// on hover, greyed while the price is stale; the position is the base balance, the quote
/// balance and the exchange's own figures on hover; the P&L is green or red in the quote
/// currency with fees, fill count and break-even on hover. The badge ("2 working") opens the
/// list of working orders, a window that never takes the focus and closes on Esc, a click
/// outside and a second click on the badge. UI thread only.
class TFRMQuickDeskPosition : public QWidget {
  Q_OBJECT
public:
  TFRMQuickDeskPosition(const TmrvMarketModel &aModel, QWidget *aParent = nullptr);

  /// In a row (the floating bar, docked at the top or bottom) the displays stand side by side
  /// with widths that do not follow their texts; in a column (docked left or right) one under
  /// the other, as wide as the column.
  void SetOrientation(Qt::Orientation aOrientation);
  /// Shows the displays that fit in `aRoom` pixels along the row or column, those a trader
  /// needs least given up first (the book's top, then the position, then the P&L; the badge
  /// always stays), and returns the room they take. A display with nothing to show yet keeps
  /// its room; what has no room is told on the badge's hover.
  int Fit(int aRoom);
  /// The width of the row of displays with every one of them shown.
  int FullWidth() const;
  /// The price went stale or live: the book's top greys with it.
  void SetStale(bool aStale);
  /// Why the last read of balances, fills or orders failed (empty: it did not); shown on hover.
  void SetReadProblem(const QString &aText);
  /// Redraws from the model now (also done by its own timer when the model moved).
  void Refresh();
  /// Shows the model anew when it changed since last shown (the price box's ticker was just
  /// shown: its bid and ask go with it).
  void RefreshIfChanged();
  /// The list of working orders is open.
  bool ListShown() const;
  void ShowList();
  void HideList();

  QLabel *lblBook, *lblPosition, *lblPnL;
  QToolButton *btnWorking;
  QFrame *frmWorking;       ///< the list's window
  QTableWidget *tblWorking; ///< side, kind, filled/total, price(s), age, placed by, Cancel
  QPushButton *btnCancelAll;

signals:
  /// A row's Cancel: the order of that exchange id.
  void CancelRequested(const QString &aOrderId);
  /// "Cancel all" of the list.
  void CancelAllRequested();

protected:
  bool eventFilter(QObject *aWatched, QEvent *aEvent) override;

private:
  void FillList();
  void ShowBadge();
  void ShowFitting();
  void ShowHiddenOnBadge();

  const TmrvMarketModel &FModel;
  QBoxLayout *FLayout;
  QTimer *FTimer;
  uint64_t FShownRevision = UINT64_MAX;
  bool FStale = false;
  bool FShortBadge = false; // the badge shows its number alone: a very narrow row
  bool FRow = true;
  bool FRoom[3] = {true, true, true}; // P&L, position, book: room for it (Fit)
  QString FReadProblem;
  int64_t FListAt = -1; // the list's ages as of this second
};

/// Milliseconds of a steady clock, the one the bar feeds the model with.
int64_t MarketNowMs();
