#include "uCoinbaseQuickDesk.h"

#include <charconv>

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
    FClient->OnCoinbaseError = [this](TmrvWS_API_Coinbase *s, const std::string &aError,
                                      const std::string &aReason, const std::string &) {
      OnCoinbaseErrorEvent(s, aError, aReason);
    };
    FClient->OnCoinbaseSubscriptions = [this](TmrvWS_API_Coinbase *, const std::string &,
                                              const std::string &, const std::string &aRaw) {
      OnCoinbaseSubscriptionsEvent(aRaw);
    };
    FClient->OnDisconnect = [this](TmrvWSConnection *, int32_t) { FeedLost(); };
    FClient->OnError = [this](TmrvWSConnection *, const std::string &aError) { FeedError(aError); };
    // One verified connection to the REST host, opened by the login and reused by every
    // order after it: an order then costs one round trip, not three.
    FClient->REST_API().SetKeepConnection(true);
  }
  return *FClient;
}

bool TmrvCoinbase::Initialize(const std::string &aSymbol, const std::string &aApiKey,
                              const std::string &aApiSecret, const std::string &aPassphrase,
                              bool aSandbox) {
  const std::string oldSymbol = FeedSymbol();
  FSymbol = aSymbol;
  FeedStart(aSymbol);
  FSubscription.Forget();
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
  if (!ReadJSONShaped(accounts, '[', list))
    throw TmrvQuickDeskException(
        "The login was not confirmed: the exchange's REST address did not answer the account "
        "check with an account list");
  FLoggingIn = true;
  if (GetWSClient().State() == TmrvWebSocketClient::TState::Open) {
    // Logged in before on this connection (another try of the same process): it carries the
    // old symbol's subscription, so move it to this one, as a new connection would.
    try {
      if (!oldSymbol.empty() && oldSymbol != aSymbol) {
        Client().UnSubscribeTicker(oldSymbol);
        Client().UnSubscribeHeartBeat(oldSymbol);
      }
      OnConnectEvent(nullptr);
    } catch (const std::exception &) {
      // lost meanwhile: the next connection subscribes this symbol
    }
  }
  const bool connected = GetWSClient().Connect(10000);
  FLoggingIn = false;
  if (!connected)
    return false;
  // A symbol the exchange does not list is refused by the feed, not by the account check:
  // wait for the subscription's answer so that the login fails with the exchange's reason
  // instead of leaving a bar without a price.
  if (const std::optional<std::string> refusal =
          FSubscription.WaitForRefusal(std::chrono::seconds(5))) {
    DisconnectWSClient();
    throw TmrvQuickDeskException(*refusal);
  }
  return true;
}

void TmrvCoinbase::OnCoinbaseErrorEvent(TmrvWS_API_Coinbase *, const std::string &aError,
                                        const std::string &aReason) {
  const std::string text = aReason.empty() ? aError : aError + ": " + aReason;
  // Only the ticker subscription's own answer counts: the first after sending it. A product
  // refused on a switch leaves the feed on the product before (SwitchFeedSymbol).
  const bool refused = FSubscription.Refuse(text);
  const bool switching = FSwitching;
  FeedError(text, refused && !switching);
  // Refused after the login: the exchange would refuse every new connection the same way,
  // so the feed is closed and stays closed (the status says why). During the login the
  // login itself closes it.
  if (refused && !FLoggingIn && !switching)
    GetWSClient().Stop();
}

void TmrvCoinbase::OnConnectEvent(TmrvWSConnection *) {
  FSubscription.Expect();
  {
    // Sequences are the exchange's, per product; a new connection may start anywhere, and a
    // ticker of it is never held against one of the old connection.
    std::lock_guard lock(FSequenceLock);
    FSequences.clear();
  }
  // The heartbeat channel keeps a quiet market's feed talking, so silence means a dead feed.
  // The feed is live once the exchange confirms the ticker (OnCoinbaseSubscriptionsEvent).
  Client().SubscribeTickerAndHeartBeat(FeedSymbol(), false);
  // The account's own orders are followed again on every new connection.
  if (const std::string followed = FollowedSymbol(); !followed.empty())
    Client().SubscribeUser(followed);
}

void TmrvCoinbase::OnCoinbaseMessageEvent(TmrvWS_API_Coinbase *Sender, const std::string &aType,
                                          const std::string &aRawMessage) {
  if (aType == "heartbeat") {
    if (Sender)
      if (ImrvObjectJSON product = Sender->Message().Node("product_id");
          product && FeedCovers(product->Value()))
        FeedAlive();
    return;
  }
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
  const std::string symbol = product ? product->Value() : "";
  uint64_t sequence = 0;
  if (const std::string text = JSONMember(aTicker, "sequence"); !symbol.empty() && !text.empty()) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), sequence);
    if (error == std::errc() && end == text.data() + text.size()) {
      std::lock_guard lock(FSequenceLock);
      uint64_t &last = FSequences[symbol];
      if (sequence < last) {
        FeedIgnored("a ticker of sequence " + text + ", older than " + std::to_string(last) +
                    " shown before");
        return;
      }
      last = sequence;
    }
  }
  // Every ticker carries the book's top next to the trade.
  TmrvQuote quote;
  quote.Symbol = symbol;
  quote.Last = price ? price->Value() : "";
  quote.Bid = JSONMember(aTicker, "best_bid");
  quote.BidSize = JSONMember(aTicker, "best_bid_size");
  quote.Ask = JSONMember(aTicker, "best_ask");
  quote.AskSize = JSONMember(aTicker, "best_ask_size");
  DoQuote(quote);
}

void TmrvCoinbase::OnCoinbaseSubscriptionsEvent(const std::string &aRawMessage) {
  // {"type":"subscriptions","channels":[{"name":"ticker","product_ids":["BTC-USD"]},...]}
  TmrvJSON json;
  if (!json.Read(aRawMessage))
    return;
  const ImrvObjectJSON channels = json.Node("channels");
  std::vector<std::string> tickers;
  for (int i = 0; channels && i < channels->Count(); ++i) {
    const ImrvObjectJSON channel = channels->Item(i);
    if (!channel || JSONMember(channel, "name") != "ticker")
      continue;
    const ImrvObjectJSON products = channel->Node("product_ids");
    for (int j = 0; products && j < products->Count(); ++j)
      if (const ImrvObjectJSON id = products->Item(j))
        tickers.push_back(id->Value());
  }
  // The symbol's ticker, under its own id or the one the feed carries it under (BTC-USDC's
  // public channels are BTC-USD's).
  if (!FeedAnswered(tickers))
    return; // an answer that does not hold the symbol's ticker confirms nothing
  FSubscription.Confirm();
  if (CurrentFeedStatus().State != TmrvFeedState::Live)
    FeedConnected();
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

void TmrvCoinbase::SwitchFeedSymbol(const std::string &aSymbol) {
  std::lock_guard one(FSwitchLock);
  const std::string old = FeedSymbol();
  if (aSymbol.empty() || aSymbol == old)
    return;
  // Moves the feed's subscription from `aFrom` to `aTo`; the refusal of `aTo`, if it came.
  auto move = [this](const std::string &aFrom, const std::string &aTo) {
    FSwitching = true;
    struct TDone {
      std::atomic<bool> &Flag;
      ~TDone() { Flag = false; }
    } done{FSwitching};
    const bool open = GetWSClient().State() == TmrvWebSocketClient::TState::Open;
    if (open)
      FSubscription.Expect();
    FSymbol = aTo;
    FeedSwitch(aTo, FeedAliases(aTo));
    if (!open)
      return std::optional<std::string>(); // the next connection subscribes it
    try {
      if (!aFrom.empty()) {
        Client().UnSubscribeTicker(aFrom);
        Client().UnSubscribeHeartBeat(aFrom);
      }
      Client().SubscribeTickerAndHeartBeat(aTo, false);
    } catch (const std::exception &) {
      return std::optional<std::string>(); // lost meanwhile: the next connection subscribes it
    }
    return FSubscription.WaitForRefusal(std::chrono::seconds(5));
  };
  if (const std::optional<std::string> refusal = move(old, aSymbol)) {
    move({}, old);
    throw TmrvQuickDeskException(aSymbol + ": the feed refused it: " + *refusal);
  }
}

std::optional<std::vector<TmrvListedProduct>> TmrvCoinbase::ListProducts() {
  TmrvJSON json;
  if (!ReadJSONShaped(Client().REST_API().GetProducts(), '[', json))
    throw TmrvQuickDeskException("The exchange's list of products was not understood");
  std::vector<TmrvListedProduct> products;
  for (int i = 0; i < json.Count(); ++i) {
    const ImrvObjectJSON item = json.Item(i);
    if (!item || JSONMember(item, "id").empty())
      continue;
    const std::string status = JSONMember(item, "status");
    products.push_back(
        {JSONMember(item, "id"),
         (status.empty() || status == "online") && JSONMember(item, "trading_disabled") != "true"});
  }
  return products;
}

TmrvCoinbase &GetCoinbase() {
  static TmrvCoinbase coinbase;
  return coinbase;
}
