// The dialog that edits one order template.
#pragma once

#include <QDialog>

#include "uQuickDeskOrders.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QStackedWidget;
class QWidget;

/// Edits a template: description, type, side, confirmation and the price rules of its type.
/// It has no Ok button: closing it stores the controls into the template; a margin that is
/// not a number keeps it open.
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

  /// Closing (title bar, Escape, or accept) first stores the controls into the template.
  void done(int aResult) override;

protected:
  virtual void LoadOrder();
  /// Raises a conversion error for a margin that is not a number.
  virtual void SaveOrder();

private:
  TmrvQuickDeskOrder *FOrder = nullptr;
};
