#include "FCoinbaseQuickDesk.h"

#include <QComboBox>
#include <QToolButton>

#include "FCoinbaseQuickDeskLogin.h"
#include "FCoinbaseQuickDeskOrder.h"
#include "uCoinbaseAdvancedQuickDesk.h"
#include "uCoinbaseQuickDesk.h"
#include "uQuickDeskHelpers.h"

namespace {

// How long closing the bar waits for the feed's connection to be gone (ms).
constexpr int kFeedCloseWait = 500;

} // namespace

TFRMCoinbaseQuickDesk::TFRMCoinbaseQuickDesk(QWidget *aParent, std::unique_ptr<TAppBarShell> aShell)
    : TFRMQuickDesk("FRMCoinbaseQuickDesk", aParent, std::move(aShell)) {
  setWindowTitle("Coinbase Quick Desk");
}

TFRMCoinbaseQuickDesk::~TFRMCoinbaseQuickDesk() {
  TmrvClient *const client = FTickerClient;
  BindTicker(nullptr);
  SetExchange(nullptr);
  if (client) {
    // The feed ends the way the exchange expects, with a close frame, and the program does not
    // wait for the exchange's answer to it: the socket closes right after. (An order in
    // flight is still waited for by the bar's worker, which the base class joins.)
    TmrvWebSocketClient &feed = client->GetWSClient();
    feed.Options().CleanDisconnect = true;
    feed.Disconnect(kFeedCloseWait);
  }
}

void TFRMCoinbaseQuickDesk::BindTicker(TmrvClient *aClient) {
  for (TmrvClient *client : {static_cast<TmrvClient *>(&GetCoinbase()),
                             static_cast<TmrvClient *>(&GetCoinbaseAdvanced())}) {
    if (client != aClient && client == FTickerClient)
      client->SetOnTicker(nullptr);
  }
  if (aClient && aClient != FTickerClient)
    aClient->SetOnTicker(
        [this](TmrvClient *Sender, const std::string &aSymbol, const std::string &aLast) {
          try {
            OnTickerEvent(Sender, aSymbol, aLast);
          } catch (const TmrvConvertError &) {
            // the client passes only prices that are numbers; nothing to show otherwise
          }
        });
  FTickerClient = aClient;
}

bool TFRMCoinbaseQuickDesk::Login() {
  // The exchange sends its last ticker right after the subscription, while the dialog is
  // still closing: the handler is bound before the feed connects, so that ticker is shown.
  // The client of the account type the dialog shows is bound; choosing another rebinds.
  TFRMCoinbaseLogin login(this);
  auto clientOf = [](TQuickDeskAccountType aType) -> TmrvClient * {
    if (aType == qdatAdvancedTrade)
      return &GetCoinbaseAdvanced();
    return &GetCoinbase();
  };
  BindTicker(clientOf(login.AccountType()));
  connect(login.cmbAccountType, &QComboBox::currentIndexChanged, this,
          [&] { BindTicker(clientOf(login.AccountType())); });
  login.exec();
  if (login.Tag() != 1) {
    BindTicker(nullptr);
    return false;
  }
  // The bar knows the exchange only through the neutral interface; the account type chose
  // which client logged in.
  if (login.AccountType() == qdatAdvancedTrade)
    SetExchange(&GetCoinbaseAdvanced());
  else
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
