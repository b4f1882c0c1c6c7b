// The dialog that edits one order template.
#pragma once

#include <QDialog>

#include "uQuickDeskOrders.h"

class QCheckBox;
class QComboBox;
class QKeySequenceEdit;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QWidget;

/// Edits a template: description, type, side, confirmation, hotkey and the price rules of its
/// type.
/// Ok and closing the window store the controls into the template (a margin that is not a
/// number keeps it open); Cancel and Escape leave the template as it was.
class TFRMQuickDeskOrder : public QDialog {
  Q_OBJECT
public:
  explicit TFRMQuickDeskOrder(QWidget *aParent = nullptr);

  TmrvQuickDeskOrder *Order() const { return FOrder; }
  /// Edits `aValue` (not owned); loads it into the controls when not null.
  void SetOrder(TmrvQuickDeskOrder *aValue);

  /// Shows the page of the chosen order type: Limit, Stop, Stop Limit, or none.
  void UpdateOrderTypePage();

  QLineEdit *txtDescription;
  QComboBox *cboOrderType, *cboOrderSide;
  QCheckBox *chkConfirmation;
  QKeySequenceEdit *txtHotkey; ///< the button's shortcut; one key combination, or none
  QStackedWidget *pageOrderType;
  QWidget *tabOrderNone, *tabOrderLimit, *tabOrderStop, *tabOrderStopLimit;
  QComboBox *cboLimitPrice, *cboLimitMarginOperator;
  QLineEdit *txtLimitMarginValue;
  QComboBox *cboStopPrice, *cboStopMarginOperator;
  QLineEdit *txtStopMarginValue;
  QComboBox *cboStopLimitStopPrice, *cboStopLimitStopPriceMarginOperator;
  QLineEdit *txtStopLimitStopPriceMarginValue;
  QComboBox *cboStopLimitLimitPrice, *cboStopLimitLimitPriceMarginOperator;
  QLineEdit *txtStopLimitLimitPriceMarginValue;
  /// Each margin's unit: "price", "ticks" (of the product's increment), "%" (of its price).
  QComboBox *cboLimitMarginUnit, *cboStopMarginUnit, *cboStopLimitStopPriceMarginUnit,
      *cboStopLimitLimitPriceMarginUnit;
  QPushButton *btnOk, *btnCancel;

  /// Closing (title bar or Ok) first stores the controls into the template; after Cancel or
  /// Escape it stores nothing.
  void done(int aResult) override;
  /// True once the controls were stored into the template.
  bool Stored() const { return FStored; }

protected:
  virtual void LoadOrder();
  /// Raises a conversion error for a margin that is not a number.
  virtual void SaveOrder();

  void keyPressEvent(QKeyEvent *aEvent) override;

private:
  TmrvQuickDeskOrder *FOrder = nullptr;
  bool FDiscard = false; // Cancel or Escape: leave the template alone
  bool FStored = false;
};
