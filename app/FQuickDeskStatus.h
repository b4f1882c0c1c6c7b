// The bar's status area: the last order event in plain words, and the list of recent ones.
#pragma once

#include <QStringList>
#include <QWidget>

class QBoxLayout;
class QLabel;
class QListWidget;
class QToolButton;
class TFRMQuickDeskFeed;

/// A small widget at the right end of the bar. It shows the last order event (refusals in
/// red), keeps the last `kMaxEvents` events with their time, and lists them in a drop-down.
/// UI thread only. The feed's indicator (connection, price age) sits at its right end, so it
/// goes wherever the status area goes.
class TFRMQuickDeskStatus : public QWidget {
  Q_OBJECT
public:
  static constexpr int kMaxEvents = 50;

  explicit TFRMQuickDeskStatus(QWidget *aParent = nullptr);

  /// Shows `aText` as the last event and adds it to the list; `aProblem` shows it in red.
  void AddEvent(const QString &aText, bool aProblem = false);
  /// Adds `aText` to the list only: news that came late and changes nothing shown.
  void AddListEvent(const QString &aText);
  /// The last event's full text (the widget shows as much of its end as fits).
  QString Text() const { return FText; }
  /// The kept events, oldest first, each "hh:mm:ss  text".
  QStringList Events() const { return FEvents; }
  /// Opens the list of recent events, newest first, under the widget, or closes it when it is open
  /// (a second click on the arrow). It also closes on Esc and on a click anywhere outside it, and
  /// takes neither the keyboard nor the clicks meant for the bar.
  void ShowEvents();
  void HideEvents();
  /// The least width of the last event's text; the indicator and the arrow keep their own.
  void SetTextRoom(int aPixels);
  /// In a row the event is one line, its beginning elided when it is long; in a column it
  /// shows whole, wrapped, above the arrow and the indicator.
  void SetOrientation(Qt::Orientation aOrientation);
  /// Whether the event wraps onto more lines (in a column) or shows its end on one.
  void SetWrap(bool aWrap);

  QLabel *lblStatus;
  QToolButton *btnEvents;
  QListWidget *lstEvents;     ///< the drop-down's list (a window of its own, never a grab)
  TFRMQuickDeskFeed *lblFeed; ///< live / stale / reconnecting / disconnected

protected:
  /// The event's text fits the label's width; while the list is open, Esc and clicks outside
  /// it close it.
  bool eventFilter(QObject *aWatched, QEvent *aEvent) override;

private:
  void ShowText();
  void Append(const QString &aText);
  void FillEvents();

  QBoxLayout *FLayout;
  bool FRow = true, FWrap = false;

  QString FText;
  QStringList FEvents;
};
