// The bar's status area: the last order event in plain words, and the list of recent ones.
#pragma once

#include <QStringList>
#include <QWidget>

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
  /// The last event's full text (the widget shows as much of its end as fits).
  QString Text() const { return FText; }
  /// The kept events, oldest first, each "hh:mm:ss  text".
  QStringList Events() const { return FEvents; }
  /// Opens the list of recent events under the widget.
  void ShowEvents();

  QLabel *lblStatus;
  QToolButton *btnEvents;
  QListWidget *lstEvents;     ///< the drop-down's list (a popup window)
  TFRMQuickDeskFeed *lblFeed; ///< live / stale / reconnecting / disconnected

protected:
  void resizeEvent(QResizeEvent *aEvent) override;

private:
  void ShowText();

  QString FText;
  QStringList FEvents;
};
