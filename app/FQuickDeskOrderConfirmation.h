// The dialog that shows an order in full before it is sent.
#pragma once

#include <QDialog>
#include <string>

#include "uQuickDeskOrders.h"

class QLabel;
class QLineEdit;
class QPushButton;

/// Borderless modal dialog with the order's symbol, type, side, size and prices; Ok sends.
class TFRMQuickDeskConfirmation : public QDialog {
  Q_OBJECT
public:
  explicit TFRMQuickDeskConfirmation(QWidget *aParent = nullptr);

  QLineEdit *txtSymbol, *txtOrderType, *txtOrderSide, *txtSize, *txtLimitPrice, *txtStopPrice,
      *txtValue;
  QLabel *lblLimitPrice, *lblStopPrice, *lblValue;
  QPushButton *btnOk, *btnCancel;

protected:
  /// Shows the price boxes the order type uses.
  void showEvent(QShowEvent *aEvent) override;
};

/// Shows the order and returns true when the user pressed Ok. `aOrderType` is "MARKET",
/// "LIMIT", "STOP" or "STOP LIMIT"; numbers show in the user's regional format with up to
/// 15 significant digits (45000 shows as 45000). `aValue` is the order's value in the quote
/// currency (size times price); a negative value (not known: a market order without a last
/// price) hides its row.
bool ConfirmOrder(const std::string &aSymbol, const std::string &aOrderType,
                  TmrvQuickDeskOrderSide aSide, long double aSize, long double aLimitPrice,
                  long double aStopPrice, long double aValue = -1);

/// `aValue` as the confirmation shows it: general format, 15 significant digits, the user's
/// decimal separator, no grouping.
QString FormatConfirmationNumber(long double aValue);
