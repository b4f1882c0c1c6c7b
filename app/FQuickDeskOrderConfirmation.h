// The dialog that shows an order in full before it is sent.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <optional>
#include <string>

#include "uQuickDeskFees.h"
#include "uQuickDeskOrders.h"

class QLabel;
class QLineEdit;
class QPushButton;

/// Modal dialog with a title that says the order ("Confirm Buy 0.5 BTC-USD"), movable by it,
/// with the order's symbol, type, side, size, prices, the last price and the order's distance
/// from it, and value; Ok sends. For the desktop's double-click interval after it opened it ignores
/// every key and click, and it never takes a key the keyboard repeats: one long Enter cannot both
/// open it (through a hotkey) and confirm it.
class TFRMQuickDeskConfirmation : public QDialog {
  Q_OBJECT
public:
  explicit TFRMQuickDeskConfirmation(QWidget *aParent = nullptr);

  QLineEdit *txtSymbol, *txtOrderType, *txtOrderSide, *txtSize, *txtLimitPrice, *txtStopPrice,
      *txtValue, *txtLast, *txtDistance, *txtFee;
  QLabel *lblLimitPrice, *lblStopPrice, *lblValue, *lblLast, *lblDistance, *lblFee;
  QLabel *lblWarning; ///< red: the value is outsized; Cancel is then the default button
  QPushButton *btnOk, *btnCancel;

  /// Shows `aText` as the warning (empty: none) and makes Cancel the default.
  void SetWarning(const QString &aText);
  /// Whether its first interval has passed and it takes keys and clicks.
  bool TakesInput() const;

protected:
  /// Shows the price boxes the order type uses.
  void showEvent(QShowEvent *aEvent) override;
  bool eventFilter(QObject *aWatched, QEvent *aEvent) override;

private:
  QElapsedTimer FOpened;
};

/// The order's value as the confirmation shows it: `Value` (negative: unknown, no row) in
/// `Currency` with `Decimals` decimals, and the warning, if any.
struct TConfirmValue {
  long double Value = -1;
  std::string Currency;
  int Decimals = 2;
  std::string Warning;
  /// The last price the order is priced from (negative: unknown, no rows of last price and
  /// distance).
  long double Last = -1;
  /// What the order would pay, at the rate the session's fills paid (none: no row).
  std::optional<TmrvFeeEstimate> Fee;
};

/// Shows the order and returns true when the user pressed Ok. `aOrderType` is "MARKET",
/// "LIMIT", "STOP" or "STOP LIMIT"; numbers show in the user's regional format with up to
/// 15 significant digits (45000 shows as 45000). `aValue` is the order's value in the quote
/// currency (size times price); a negative value (not known: a market order without a last
/// price) hides its row; it shows rounded to its decimals with its currency ("900.00 USD"),
/// and a warning in red with Cancel as the default button.
bool ConfirmOrder(const std::string &aSymbol, const std::string &aOrderType,
                  TmrvQuickDeskOrderSide aSide, long double aSize, long double aLimitPrice,
                  long double aStopPrice, const TConfirmValue &aValue = {});

/// How far an order's price is from the last price: "+12.50 (+0.03%)", the amount with
/// `aDecimals` decimals; empty when the last price is not known.
QString FormatConfirmationDistance(long double aPrice, long double aLast, int aDecimals);

/// The confirmation's title: "Confirm Buy 0.5 BTC-USD".
QString ConfirmationTitle(TmrvQuickDeskOrderSide aSide, long double aSize,
                          const std::string &aSymbol);

/// `aValue` with exactly `aDecimals` decimals, the user's decimal separator, no grouping.
QString FormatConfirmationValue(long double aValue, int aDecimals);

/// `aValue` as the confirmation shows it: general format, 15 significant digits, the user's
/// decimal separator, no grouping.
QString FormatConfirmationNumber(long double aValue);
