#include "FCoinbaseQuickDeskOrder.h"

#include <QStackedWidget>

TFRMCoinbaseQuickDeskOrder::TFRMCoinbaseQuickDeskOrder(QWidget *aParent)
    : TFRMQuickDeskOrder(aParent) {
  setObjectName("FRMCoinbaseQuickDeskOrder");
  setWindowTitle("Coinbase Order");
  pageOrderType->setCurrentWidget(tabOrderNone);
}
