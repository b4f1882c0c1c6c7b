#include "FCoinbaseQuickDesk.h"

#include <QToolButton>

#include "FCoinbaseQuickDeskLogin.h"
#include "FCoinbaseQuickDeskOrder.h"
#include "uCoinbaseQuickDesk.h"

TFRMCoinbaseQuickDesk::TFRMCoinbaseQuickDesk(QWidget *aParent, std::unique_ptr<TAppBarShell> aShell)
    : TFRMQuickDesk("FRMCoinbaseQuickDesk", aParent, std::move(aShell)) {
  setWindowTitle("Coinbase Quick Desk");
}

TFRMCoinbaseQuickDesk::~TFRMCoinbaseQuickDesk() {
  if (FTickerBound)
    GetCoinbase().SetOnTicker(nullptr);
  SetExchange(nullptr);
}

bool TFRMCoinbaseQuickDesk::Login() {
  TFRMCoinbaseLogin login(this);
  login.OnException = [this](const std::exception &E) { OnExceptionEvent(this, E); };
  login.exec();
  if (login.Tag() != 1)
    return false;
  GetCoinbase().SetOnTicker(
      [this](TmrvClient *Sender, const std::string &aSymbol, const std::string &aLast) {
        OnTickerEvent(Sender, aSymbol, aLast);
      });
  FTickerBound = true;
  SetExchange(&GetCoinbase());
  return true;
}

void TFRMCoinbaseQuickDesk::DoEditOrder(QToolButton *aControl) {
  TmrvQuickDeskOrder *order = GetOrders().GetOrder(aControl->property("tag").toInt() - 1);
  if (!order)
    return;
  TFRMCoinbaseQuickDeskOrder editor(this);
  editor.SetOrder(order);
  editor.exec();
  if (!editor.Stored())
    return; // Cancel: the template stays as it was
  order->SaveSettings();
  ShowOrderButton(aControl->property("tag").toInt() - 1);
}
