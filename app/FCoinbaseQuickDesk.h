// The bar for the Coinbase Exchange: login at start, live ticker, orders through REST.
#pragma once

#include "FQuickDesk.h"

class TmrvClient;

/// Binds the bar to the client of the account type chosen in the login it shows first.
class TFRMCoinbaseQuickDesk : public TFRMQuickDesk {
  Q_OBJECT
public:
  explicit TFRMCoinbaseQuickDesk(QWidget *aParent = nullptr,
                                 std::unique_ptr<TAppBarShell> aShell = nullptr);
  /// Stops the ticker from reaching this window before it goes, and closes the feed with a
  /// close frame (waiting at most 0.5 s for it to be gone).
  ~TFRMCoinbaseQuickDesk() override;

  /// Shows the login dialog; true once logged in, when the live ticker and the order side of
  /// the client of the chosen account type are bound to the bar.
  /// False (Cancel, or closed without a login) means the program should end.
  bool Login();

  /// "Cancel Orders": cancels the open orders of the bar's symbol, without confirmation.
  void btnCancelOpenOrdersClick() { CancelOrders(false); }

protected:
  void DoEditOrder(QToolButton *aControl) override;

private:
  /// Binds the ticker of `aClient` (null: none) to this bar and unbinds the other client's.
  void BindTicker(TmrvClient *aClient);

  TmrvClient *FTickerClient = nullptr; // the client whose ticker is bound to this bar
};
