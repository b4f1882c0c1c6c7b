#include "uCoinbaseQuickDesk.h"

#include "mrvJSON.h"

TmrvCoinbase::TmrvCoinbase() = default;

TmrvCoinbase::~TmrvCoinbase() {
  // The reading thread delivers to the feed component: stop it before that component goes,
  // which then detaches from the WebSocket client before that one goes too.
  DisconnectWSClient();
  FClient.reset();
  FreeWSClient();
}

TmrvWSAPI_Coinbase &TmrvCoinbase::Client() {
  if (!FClient) {
    FClient = std::make_unique<TmrvWSAPI_Coinbase>();
    FClient->OnConnect = [this](TmrvWSConnection *c) { OnConnectEvent(c); };
    FClient->OnException = [this](TmrvWSConnection *c, const std::exception &e) {
      DoException(c, e);
    };
    FClient->OnCoinbaseMessage = [this](TmrvWS_API_Coinbase *s, const std::string &t,
                                        const std::string &r) { OnCoinbaseMessageEvent(s, t, r); };
    FClient->OnCoinbaseHTTPException = [this](TmrvWS_API_Coinbase *s, const std::exception &e) {
      OnCoinbaseHTTPExceptionEvent(s, e);
    };
    // One verified connection to the REST host, opened by the login and reused by every
    // order after it: an order then costs one round trip, not three.
    FClient->REST_API().SetKeepConnection(true);
  }
  return *FClient;
}

bool TmrvCoinbase::Initialize(const std::string &aSymbol, const std::string &aApiKey,
                              const std::string &aApiSecret, const std::string &aPassphrase,
                              bool aSandbox) {
  FSymbol = aSymbol;
  TmrvWSCoinbase_Options &options = Client().Coinbase();
  options.ApiKey = aApiKey;
  options.ApiSecret = aApiSecret;
  options.Passphrase = aPassphrase;
  options.SandBox = aSandbox;
  // Attaching takes the feed's address (production or sandbox) into the WebSocket client. On
  // a later try the client is attached already: give it the address of this try's switch.
  if (Client().Client() == &GetWSClient())
    GetWSClient().SetURL(Client().GetURL());
  else
    Client().SetClient(&GetWSClient());
  const std::string accounts = Client().REST_API().ListAccounts();
  if (accounts.empty())
    return false;
  // The exchange answers with a JSON array of accounts. Anything else (a captive portal's
  // HTML page, a proxy's JSON, another service at that address) proves no login.
  TmrvJSON list;
  const size_t first = accounts.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || accounts[first] != '[' || !list.Read(accounts.substr(first)))
    throw TmrvQuickDeskException(
        "The login was not confirmed: the exchange's REST address did not answer the account "
        "check with an account list");
  return GetWSClient().Connect(10000);
}

void TmrvCoinbase::OnConnectEvent(TmrvWSConnection *) {
  // The heartbeat channel keeps a quiet market's feed talking, so silence means a dead feed.
  Client().SubscribeTickerAndHeartBeat(FSymbol, false);
  // The account's own orders are followed again on every new connection.
  if (const std::string followed = FollowedSymbol(); !followed.empty())
    Client().SubscribeUser(followed);
}

void TmrvCoinbase::OnCoinbaseMessageEvent(TmrvWS_API_Coinbase *Sender, const std::string &aType,
                                          const std::string &aRawMessage) {
  if (aType != "ticker") {
    DoUserMessage(aType, aRawMessage);
    return;
  }
  // The feed has parsed the message already; parsed again only when raised by hand.
  if (Sender)
    DoTickerJSON(Sender->Message());
  else
    DoTickerMessage(aRawMessage);
}

void TmrvCoinbase::DoTickerMessage(const std::string &aValue) {
  TmrvJSON json;
  json.Read(aValue);
  DoTickerJSON(json);
}

void TmrvCoinbase::DoTickerJSON(const TmrvJSON &aTicker) {
  ImrvObjectJSON price = aTicker.Node("price");
  ImrvObjectJSON product = aTicker.Node("product_id");
  DoTicker(product ? product->Value() : "", price ? price->Value() : "");
}

void TmrvCoinbase::OnCoinbaseHTTPExceptionEvent(TmrvWS_API_Coinbase *, const std::exception &E) {
  // What the order side needs to tell a refusal from a lost answer travels along.
  if (auto *protocol = dynamic_cast<const TmrvHTTPProtocolException *>(&E)) {
    throw TmrvQuickDeskException(E.what(), protocol->ErrorCode(),
                                 ExchangeMessage(protocol->ErrorMessage()), true);
  }
  if (auto *http = dynamic_cast<const TmrvHTTPException *>(&E))
    throw TmrvQuickDeskException(E.what(), 0, {}, http->MayHaveBeenSent());
  throw TmrvQuickDeskException(E.what());
}

TmrvCoinbase &GetCoinbase() {
  static TmrvCoinbase coinbase;
  return coinbase;
}
