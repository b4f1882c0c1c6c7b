// The order editor as the Coinbase bar shows it.
#pragma once

#include "FQuickDeskOrder.h"

/// The order editor captioned "Coinbase Order", starting with no page shown.
class TFRMCoinbaseQuickDeskOrder : public TFRMQuickDeskOrder {
  Q_OBJECT
public:
  explicit TFRMCoinbaseQuickDeskOrder(QWidget *aParent = nullptr);
};
