// qd-demo-settings: writes or inspects the settings file of a quick desk for the demo run.
//
//   qd-demo-settings write INI REST-URL FEED-URL CA-FILE KEY SECRET PASSPHRASE
//       points the settings at an exchange simulator (both environments), trusts its CA and
//       stores its demo credentials (secret and passphrase protected). Buttons without a
//       template get demo templates, and an empty size box gets 0.01, so that a first click
//       does something.
//   qd-demo-settings write-advanced INI REST-URL AT-FEED-URL CA-FILE KEY-NAME KEY-FILE
//       the same for the Coinbase Advanced Trade dialect: the account type, the simulator's
//       Advanced Trade addresses, its demo CDP key name and private key (stored protected).
//   qd-demo-settings has-account INI
//       exits 0 when the settings hold an account for an exchange other than one on this
//       machine, 1 otherwise.
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "uQuickDeskINIFiles.h"
#include "uQuickDeskOrders.h"
#include "uQuickDeskProtect.h"
#include "uQuickDeskSettings.h"

namespace {

bool IsLoopback(const std::string &aURL) {
  for (const char *host : {"://127.", "://localhost", "://[::1]"})
    if (aURL.find(host) != std::string::npos)
      return true;
  return false;
}

// The eight demo buttons: limit orders joining the bid and the ask and a few ticks off them, a
// market buy and sell behind a confirmation, a stop-loss and a stop entry 50 ticks off the last
// price. Margins are in ticks of the product's price increment, so that they make sense on every
// product. Their captions fit the bar's default width (1269 px), where a button has room for about
// eight characters.
void WriteDemoTemplates(TIniFile &aIni) {
  struct TDemo {
    const char *Description;
    TmrvQuickDeskOrderType Type;
    TmrvQuickDeskOrderSide Side;
    bool Confirm;
    TmrvQuickDeskOrderPrice Source;
    TmrvQuickDeskOrderOperator Operator;
    long double Ticks;
  };
  const TDemo demos[8] = {
      {"Join Bid", qdotLimit, qdosBuy, false, qdopBid, qdomSum, 0},
      {"Join Ask", qdotLimit, qdosSell, false, qdopAsk, qdomSum, 0},
      {"Buy Mkt", qdotMarket, qdosBuy, true, qdopLast, qdomSum, 0},
      {"Sell Mkt", qdotMarket, qdosSell, true, qdopLast, qdomSum, 0},
      {"Bid -10t", qdotLimit, qdosBuy, false, qdopBid, qdomMinus, 10},
      {"Ask +10t", qdotLimit, qdosSell, false, qdopAsk, qdomSum, 10},
      {"Stop-50t", qdotStop, qdosSell, true, qdopLast, qdomMinus, 50},
      {"Stop+50t", qdotStop, qdosBuy, true, qdopLast, qdomSum, 50},
  };
  for (int i = 0; i < 8; ++i) {
    const std::string id = "Order" + std::to_string(i + 1);
    if (aIni.ReadInteger(id, "OrderType", 0) != qdotNone)
      continue; // the user's own template stays
    const TDemo &d = demos[i];
    TmrvQuickDeskOrder order;
    order.SetID(id);
    order.SetDescription(d.Description);
    order.SetOrderType(d.Type);
    order.SetSide(d.Side);
    order.SetConfirmation(d.Confirm);
    order.SetLimitPrice(d.Source);
    order.SetLimitPriceOperator(d.Operator);
    order.SetLimitPriceMargin(d.Ticks);
    order.SetLimitPriceMarginUnit(qdmuTicks);
    order.SetStopPrice(d.Source);
    order.SetStopPriceOperator(d.Operator);
    order.SetStopPriceMargin(d.Ticks);
    order.SetStopPriceMarginUnit(qdmuTicks);
    order.SaveSettings(aIni);
  }
  const char *bar = "FRMCoinbaseQuickDesk";
  if (aIni.ReadString(bar, "Size", "").empty())
    aIni.WriteString(bar, "Size", "0.01");
}

std::string ReadFile(const char *aName) {
  std::ifstream in(aName);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in || text.str().empty())
    throw std::runtime_error(std::string("cannot read ") + aName);
  return text.str();
}

int Usage() {
  std::fprintf(stderr, "usage: qd-demo-settings write INI REST FEED CA KEY SECRET PASSPHRASE\n"
                       "       qd-demo-settings write-advanced INI REST AT-FEED CA KEY-NAME "
                       "KEY-FILE\n"
                       "       qd-demo-settings has-account INI\n");
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  try {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "has-account" && argc == 3) {
      TIniFile ini(argv[2]);
      if (LoadAccountType(ini) == qdatAdvancedTrade)
        return !ini.ReadString("SETTINGS", "ApiKeyName", "").empty() &&
                       !IsLoopback(LoadAdvancedEndpoints(ini).RestURL)
                   ? 0
                   : 1;
      const TQuickDeskEndpoints endpoints = LoadEndpoints(ini);
      const bool sandbox = ini.ReadBool("SETTINGS", "Sandbox", false);
      const bool account = !ini.ReadString("SETTINGS", "ApiKey", "").empty() &&
                           !IsLoopback(sandbox ? endpoints.SandboxRestURL : endpoints.RestURL);
      return account ? 0 : 1;
    }
    if (command == "write" && argc == 9) {
      TIniFile ini(argv[2]);
      SaveEndpoints(ini, {argv[3], argv[3], argv[4], argv[4], argv[5]});
      if (ini.ReadString("SETTINGS", "Symbol", "").empty())
        ini.WriteString("SETTINGS", "Symbol", "BTC-USD");
      ini.WriteString("SETTINGS", "ApiKey", argv[6]);
      ini.WriteString("SETTINGS", "ApiSecret", ProtectText(argv[7]));
      ini.WriteString("SETTINGS", "Passphrase", ProtectText(argv[8]));
      ini.WriteBool("SETTINGS", "Sandbox", false);
      SaveAccountType(ini, qdatExchange);
      WriteDemoTemplates(ini);
      return 0;
    }
    if (command == "write-advanced" && argc == 8) {
      TIniFile ini(argv[2]);
      SaveAdvancedEndpoints(ini, {argv[3], argv[4], argv[5]});
      if (ini.ReadString("SETTINGS", "Symbol", "").empty())
        ini.WriteString("SETTINGS", "Symbol", "BTC-USD");
      SaveAccountType(ini, qdatAdvancedTrade);
      ini.WriteString("SETTINGS", "ApiKeyName", argv[6]);
      ini.WriteString("SETTINGS", "PrivateKey", ProtectText(ReadFile(argv[7])));
      WriteDemoTemplates(ini);
      return 0;
    }
    return Usage();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "qd-demo-settings: %s\n", e.what());
    return 1;
  }
}
