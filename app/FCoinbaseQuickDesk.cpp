#include "FCoinbaseQuickDesk.h"

#include <QToolButton>

#include "FCoinbaseQuickDeskLogin.h"
#include "FCoinbaseQuickDeskOrder.h"
#include "uCoinbaseQuickDesk.h"

namespace {

// How long closing the bar waits for the feed's connection to be gone (ms).
constexpr int kFeedCloseWait = 500;

} // namespace

TFRMCoinbaseQuickDesk::TFRMCoinbaseQuickDesk(QWidget *aParent, std::unique_ptr<TAppBarShell> aShell)
    : TFRMQuickDesk("FRMCoinbaseQuickDesk", aParent, std::move(aShell)) {
  setWindowTitle("Coinbase Quick Desk");
}

TFRMCoinbaseQuickDesk::~TFRMCoinbaseQuickDesk() {
  if (FTickerBound)
    GetCoinbase().SetOnTicker(nullptr);
  SetExchange(nullptr);
  if (FTickerBound) {
    // The feed ends the way the exchange expects, with a close frame, and the program does not
    // wait for the exchange's answer to it: the socket closes right after. (An order in
    // flight is still waited for by the bar's worker, which the base class joins.)
    TmrvWebSocketClient &feed = GetCoinbase().GetWSClient();
    feed.Options().CleanDisconnect = true;
    feed.Disconnect(kFeedCloseWait);
  }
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
