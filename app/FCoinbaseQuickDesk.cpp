#include "FCoinbaseQuickDesk.h"

#include <QToolButton>
#include <optional>

#include "FCoinbaseQuickDeskLogin.h"
#include "FCoinbaseQuickDeskOrder.h"
#include "uCoinbaseQuickDesk.h"

namespace {

// The exchange's side for a template's side; nothing for any other value.
std::optional<TmrvHTTPCoinbaseOrderSide> CoinbaseSide(TmrvQuickDeskOrderSide aSide) {
  switch (aSide) {
  case qdosBuy:
    return coisBuy;
  case qdosSell:
    return coisSell;
  }
  return std::nullopt;
}

TmrvHTTP_API_Coinbase_Rest &Rest() {
  return GetCoinbase().Client().REST_API();
}

} // namespace

TFRMCoinbaseQuickDesk::TFRMCoinbaseQuickDesk(QWidget *aParent, std::unique_ptr<TAppBarShell> aShell)
    : TFRMQuickDesk("FRMCoinbaseQuickDesk", aParent, std::move(aShell)) {
  setWindowTitle("Coinbase Quick Desk");
  connect(btnCancelOpenOrders, &QToolButton::clicked, this,
          [this] { Guard([&] { btnCancelOpenOrdersClick(); }); });
}

TFRMCoinbaseQuickDesk::~TFRMCoinbaseQuickDesk() {
  if (FTickerBound)
    GetCoinbase().SetOnTicker(nullptr);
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
  return true;
}

void TFRMCoinbaseQuickDesk::DoMarketOrder(TmrvQuickDeskOrderSide aSide, const std::string &aSymbol,
                                          long double aSize) {
  if (auto side = CoinbaseSide(aSide))
    Rest().PlaceMarketOrder(*side, aSymbol, aSize, false, "");
}

void TFRMCoinbaseQuickDesk::DoLimitOrder(TmrvQuickDeskOrderSide aSide, const std::string &aSymbol,
                                         long double aSize, long double aLimitPrice) {
  if (auto side = CoinbaseSide(aSide))
    Rest().PlaceLimitOrder(*side, aSymbol, aSize, aLimitPrice, cbtfNone, false, "");
}

void TFRMCoinbaseQuickDesk::DoStopOrder(TmrvQuickDeskOrderSide aSide, const std::string &aSymbol,
                                        long double aSize, long double aStopPrice) {
  // A plain stop goes out as a stop order whose limit is its stop price.
  if (auto side = CoinbaseSide(aSide))
    Rest().PlaceStopOrder(*side, aSymbol, aSize, aStopPrice, aStopPrice, costEntry, "");
}

void TFRMCoinbaseQuickDesk::DoStopLimitOrder(TmrvQuickDeskOrderSide aSide,
                                             const std::string &aSymbol, long double aSize,
                                             long double aStopPrice, long double aLimitPrice) {
  if (auto side = CoinbaseSide(aSide))
    Rest().PlaceStopOrder(*side, aSymbol, aSize, aStopPrice, aLimitPrice, costEntry, "");
}

void TFRMCoinbaseQuickDesk::btnCancelOpenOrdersClick() {
  Rest().CancelAllOrders();
}

void TFRMCoinbaseQuickDesk::DoEditOrder(QToolButton *aControl) {
  TmrvQuickDeskOrder *order = GetOrders().GetOrder(aControl->property("tag").toInt() - 1);
  if (!order)
    return;
  TFRMCoinbaseQuickDeskOrder editor(this);
  editor.SetOrder(order);
  editor.exec();
  order->SaveSettings();
  aControl->setText(QString::fromStdString(order->Description()));
}
