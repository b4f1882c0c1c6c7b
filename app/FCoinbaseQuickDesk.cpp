#include "FCoinbaseQuickDesk.h"

#include <QToolButton>

#include "FCoinbaseQuickDeskLogin.h"
#include "FCoinbaseQuickDeskOrder.h"
#include "uCoinbaseQuickDesk.h"
#include "uQuickDeskHelpers.h"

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
  // The exchange sends its last ticker right after the subscription, while the dialog is
  // still closing: the handler is bound before the feed connects, so that ticker is shown.
  GetCoinbase().SetOnTicker(
      [this](TmrvClient *Sender, const std::string &aSymbol, const std::string &aLast) {
        try {
          OnTickerEvent(Sender, aSymbol, aLast);
        } catch (const TmrvConvertError &) {
          // the client passes only prices that are numbers; nothing to show otherwise
        }
      });
  FTickerBound = true;
  TFRMCoinbaseLogin login(this);
  login.OnException = [this](const std::exception &E) { OnExceptionEvent(this, E); };
  login.exec();
  if (login.Tag() != 1) {
    GetCoinbase().SetOnTicker(nullptr);
    FTickerBound = false;
    return false;
  }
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
  aControl->setText(QString::fromStdString(order->Description()));
}
