// The bar for the Coinbase Exchange: login at start, live ticker, orders through REST.
#pragma once

#include "FQuickDesk.h"

/// Fills the bar's order operations with the Coinbase REST calls and shows the login first.
class TFRMCoinbaseQuickDesk : public TFRMQuickDesk {
  Q_OBJECT
public:
  explicit TFRMCoinbaseQuickDesk(QWidget *aParent = nullptr,
                                 std::unique_ptr<TAppBarShell> aShell = nullptr);
  /// Stops the ticker from reaching this window before it goes.
  ~TFRMCoinbaseQuickDesk() override;

  /// Shows the login dialog; true once logged in, when the live ticker is bound to the bar.
  /// False (Cancel, or closed without a login) means the program should end.
  bool Login();

  /// "Cancel Orders": cancels every open order at once, without confirmation.
  void btnCancelOpenOrdersClick();

protected:
  void DoEditOrder(QToolButton *aControl) override;
  void DoMarketOrder(TmrvQuickDeskOrderSide aSide, const std::string &aSymbol,
                     long double aSize) override;
  void DoLimitOrder(TmrvQuickDeskOrderSide aSide, const std::string &aSymbol, long double aSize,
                    long double aLimitPrice) override;
  void DoStopOrder(TmrvQuickDeskOrderSide aSide, const std::string &aSymbol, long double aSize,
                   long double aStopPrice) override;
  void DoStopLimitOrder(TmrvQuickDeskOrderSide aSide, const std::string &aSymbol, long double aSize,
                        long double aStopPrice, long double aLimitPrice) override;

private:
  bool FTickerBound = false;
};
