// The bar's symbol box as a way to another product: typed, or chosen from its drop-down.
#pragma once

#include <QObject>
#include <QString>
#include <string>
#include <vector>

#include "uQuickDeskExchange.h"

class QCompleter;
class QLineEdit;
class QShortcut;
class QStringListModel;
class QWidget;

/// Makes the symbol box of the bar editable: a product id typed and Enter, or one chosen from
/// its drop-down (the recent symbols, newest first, then every online product the exchange
/// lists, filtered as one types), asks for that product (`Chosen`). The box shows the bar's
/// symbol (`Show`) except while the user types in it; Esc or leaving the box brings the bar's
/// symbol back. Ctrl+L (while the bar is active), a click or the Down key opens the drop-down.
/// UI thread only.
class TQuickDeskSymbolBox : public QObject {
  Q_OBJECT
public:
  TQuickDeskSymbolBox(QLineEdit *aBox, QWidget *aWindow);

  /// The bar's symbol: the box's text whenever the user is not typing in it.
  const std::string &Symbol() const { return FSymbol; }
  /// The bar's symbol is now `aSymbol` (a ticker, a switch).
  void Show(const QString &aSymbol);
  /// Typing is over: the box shows the bar's symbol again.
  void Restore();
  void SetRecent(const std::vector<std::string> &aRecent);
  void SetListed(const std::vector<TmrvListedProduct> &aListed);
  /// The drop-down's entries for what the box holds now.
  QStringList Choices() const;
  /// Opens the drop-down with every choice (Ctrl+L, a click, Down).
  void OpenList();
  QCompleter *Completer() const { return FCompleter; }
  QShortcut *FocusKey() const { return FFocusKey; }

signals:
  /// The user asked for this product (as typed, not yet checked).
  void Chosen(const QString &aTyped);

protected:
  bool eventFilter(QObject *aWatched, QEvent *aEvent) override;

private:
  /// Fills the drop-down for `aTyped` and shows it when it has entries.
  void Offer(const QString &aTyped);
  void Choose(const QString &aTyped);

  QLineEdit *FBox;
  QCompleter *FCompleter;
  QStringListModel *FModel;
  QShortcut *FFocusKey;
  std::string FSymbol;
  std::vector<std::string> FRecent;
  std::vector<TmrvListedProduct> FListed;
  QString FHighlighted;   // the list's entry the user moved to since typing
  QString FChosen;        // chosen in this pass of the event loop
  bool FEditing = false;  // the user is typing: the text is not the bar's symbol
  bool FChoosing = false; // Enter or a choice is being handed on: leaving the box is no Esc
};
