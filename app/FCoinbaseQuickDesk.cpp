#include "FCoinbaseQuickDesk.h"

#include <QToolButton>

#include "FCoinbaseQuickDeskLogin.h"
#include "FCoinbaseQuickDeskOrder.h"
#include "uCoinbaseAdvancedQuickDesk.h"
#include "uCoinbaseQuickDesk.h"

TFRMCoinbaseQuickDesk::TFRMCoinbaseQuickDesk(QWidget *aParent, std::unique_ptr<TAppBarShell> aShell)
    : TFRMQuickDesk("FRMCoinbaseQuickDesk", aParent, std::move(aShell)) {
  setWindowTitle("Coinbase Quick Desk");
}

TFRMCoinbaseQuickDesk::~TFRMCoinbaseQuickDesk() {
  if (FTickerClient)
    FTickerClient->SetOnTicker(nullptr);
  SetExchange(nullptr);
}

bool TFRMCoinbaseQuickDesk::Login() {
  TFRMCoinbaseLogin login(this);
  login.OnException = [this](const std::exception &E) { OnExceptionEvent(this, E); };
  login.exec();
  if (login.Tag() != 1)
    return false;
  // The bar knows the exchange only through the neutral interface; the account type chose
  // which client logged in.
  TmrvClient *client = &GetCoinbase();
  TmrvExchange *exchange = &GetCoinbase();
  if (login.AccountType() == qdatAdvancedTrade) {
    client = &GetCoinbaseAdvanced();
    exchange = &GetCoinbaseAdvanced();
  }
  client->SetOnTicker([this](TmrvClient *Sender, const std::string &aSymbol,
                             const std::string &aLast) { OnTickerEvent(Sender, aSymbol, aLast); });
  FTickerClient = client;
  SetExchange(exchange);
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
