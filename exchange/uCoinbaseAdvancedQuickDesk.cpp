#include "uCoinbaseAdvancedQuickDesk.h"
#include "uQuickDeskLocalFile.h"

#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>

#include "mrvBase_Helpers.h"
#include "mrvJSON.h"
#include "mrvJWT.h"
#include "uQuickDeskOrderRules.h"
#include "uQuickDeskPosition.h"

namespace {

// "organizations/{org_id}/apiKeys/{key_id}", both ids non-empty.
bool LooksLikeCdpKeyName(const std::string &aName) {
  static const std::string kOrg = "organizations/", kKeys = "/apiKeys/";
  if (aName.rfind(kOrg, 0) != 0)
    return false;
  const size_t keys = aName.find(kKeys, kOrg.size());
  return keys != std::string::npos && keys > kOrg.size() && keys + kKeys.size() < aName.size();
}

// A Coinbase Exchange API key is 32 hexadecimal characters.
bool LooksLikeExchangeKey(const std::string &aName) {
  if (aName.size() != 32)
    return false;
  for (char c : aName)
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      return false;
  return true;
}

// The feed component of the client. A new connection counts as live once its subscriptions
// go out: reported before they are sent, so that no answer of the connection (the ticker that
// brings the current price, a heartbeat) can come before the report and be taken for the old
// connection's.
class TLiveFeed : public TmrvWS_API_CoinbaseAdvanced {
public:
  std::function<void()> OnSubscribing;

protected:
  void DoResubscribe(const TmrvWSConnectionPtr &aConnection) override {
    if (OnSubscribing)
      OnSubscribing();
    TmrvWS_API_CoinbaseAdvanced::DoResubscribe(aConnection);
  }
};

const char kExchangeKeyHint[] =
    "The API key name looks like a Coinbase Exchange API key (a key with a secret and a "
    "passphrase). Choose the account type \"Coinbase Exchange\" for it, or create a CDP API key "
    "for Advanced Trade in the Coinbase Developer Platform.";
const char kKeyNameHint[] =
    "The API key name should look like \"organizations/{org_id}/apiKeys/{key_id}\", as the key "
    "file of the Coinbase Developer Platform names it.";

// Order states of the "user" channel that end an order, in the bar's words.
std::string DoneReason(const std::string &aStatus) {
  if (aStatus == "FILLED")
    return "filled";
  if (aStatus == "CANCELLED")
    return "canceled";
  if (aStatus == "EXPIRED")
    return "expired";
  if (aStatus == "FAILED")
    return "failed";
  return {};
}

} // namespace

std::optional<TmrvExchangeFill> AdvancedFeedFill(const TmrvWSCoinbaseAdvancedUserOrder &aOrder,
                                                 const std::string &aFilledBefore,
                                                 const std::string &aAvgPriceBefore,
                                                 const std::string &aFeesBefore) {
  // The order's totals now and before this report: the fill is their difference.
  auto number = [](const std::string &aText) {
    return aText.empty() ? std::optional<TmrvDecimal>(TmrvDecimal()) : TmrvDecimal::Parse(aText);
  };
  const std::optional<TmrvDecimal> filled = TmrvDecimal::Parse(aOrder.CumulativeQuantity),
                                   average = number(aOrder.AvgPrice),
                                   fees = number(aOrder.TotalFees),
                                   filledBefore = number(aFilledBefore),
                                   averageBefore = number(aAvgPriceBefore),
                                   feesBefore = number(aFeesBefore);
  const std::optional<TmrvFillSide> side = FillSideOf(aOrder.OrderSide);
  if (!filled || !average || !fees || !filledBefore || !averageBefore || !feesBefore || !side ||
      *filled <= *filledBefore)
    return std::nullopt;
  TmrvExchangeFill fill;
  // Amounts beyond the decimal's range are no fill of this world: nothing, never a raise on
  // the feed's thread.
  try {
    const TmrvDecimal size = *filled - *filledBefore;
    const TmrvDecimal value = *filled * *average;
    const TmrvDecimal valueBefore = *filledBefore * *averageBefore;
    fill.Size = size.Text();
    fill.Price = ((value - valueBefore) / size).Text();
    fill.Fee = (*fees - *feesBefore).Text();
    fill.OrderValue = value.Text();
  } catch (const std::exception &) {
    return std::nullopt;
  }
  fill.FromFeed = true;
  fill.OrderId = aOrder.OrderId;
  fill.Symbol = aOrder.ProductId;
  fill.Side = *side == TmrvFillSide::Buy ? TmrvOrderSide::Buy : TmrvOrderSide::Sell;
  fill.OrderFilled = filled->Text();
  fill.OrderFees = fees->Text();
  fill.Key = fill.OrderId + "@" + fill.OrderFilled;
  return fill;
}

std::string AdvancedErrorText(const std::string &aBody) {
  if (std::string message = ExchangeMessage(aBody); !message.empty())
    return message;
  std::string text = aBody.substr(0, 200);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.pop_back();
  return text;
}

TmrvCdpKey ReadCdpKeyFile(const std::string &aFileName) {
  // Only the user's own file, never waited for (a named pipe), and a key file is small.
  TmrvLocalFile file(aFileName, "The key file", 65536);
  std::string text;
  if (file.State() == TmrvLocalFile::lfMissing)
    throw TmrvQuickDeskException(
        ShortMessage("The key file \"" + aFileName + "\" cannot be read."));
  if (!file.Read(text))
    throw TmrvQuickDeskException(file.Why());
  // Editors on some systems save a byte-order mark in front of the text.
  const std::string content(TrimmedView(WithoutByteOrderMark(text)));
  TmrvCdpKey key;
  if (content.rfind("-----BEGIN", 0) == 0) {
    key.PrivateKey = content + "\n";
    return key;
  }
  TmrvJSON json;
  if (!content.empty() && content.front() == '{' && json.Read(content)) {
    // The portal's file names the key "name"; newer downloads call it "id".
    key.Name = JSONMember(json, "name");
    if (key.Name.empty())
      key.Name = JSONMember(json, "id");
    key.PrivateKey = JSONMember(json, "privateKey");
    if (key.PrivateKey.empty())
      key.PrivateKey = JSONMember(json, "private_key");
  }
  if (key.PrivateKey.empty())
    throw TmrvQuickDeskException("The file \"" + aFileName +
                                 "\" holds no CDP API key: expected the JSON key file of the "
                                 "Coinbase Developer Platform (\"name\" and \"privateKey\") or "
                                 "a PEM private key.");
  return key;
}

std::string AdvancedLoginRefusal(const std::string &aKeyName, int aStatus,
                                 const std::string &aExchangeText) {
  std::string text = "The exchange refused the login";
  if (!aExchangeText.empty())
    text += ": " + aExchangeText;
  text += ".";
  if (LooksLikeExchangeKey(aKeyName))
    return text + " " + kExchangeKeyHint;
  if (!LooksLikeCdpKeyName(aKeyName))
    return text + " " + kKeyNameHint;
  if (aStatus == 401)
    return text + " Check that the key name and the private key belong to the same CDP API key, "
                  "that the key has not been deleted, and that this computer's clock is right.";
  if (aStatus == 403)
    return text + " The key lacks a permission: a trading bar needs a key with the View and "
                  "Trade permissions.";
  return text;
}

TmrvCoinbaseAdvanced::TmrvCoinbaseAdvanced()
    : FRest(std::make_unique<TmrvHTTP_API_CoinbaseAdvanced_Rest>()) {
  // One verified connection to the REST host, opened by the login and reused by every order
  // after it: an order then costs one round trip.
  FRest->SetKeepConnection(true);
}

TmrvCoinbaseAdvanced::~TmrvCoinbaseAdvanced() {
  // The reading thread delivers to the feed component: stop it before that component goes,
  // which then detaches from the WebSocket client before that one goes too.
  DisconnectWSClient();
  FFeed.reset();
  FreeWSClient();
}

TmrvWS_API_CoinbaseAdvanced &TmrvCoinbaseAdvanced::Feed() {
  if (!FFeed) {
    auto feed = std::make_unique<TLiveFeed>();
    feed->OnSubscribing = [this] { FeedConnected(); };
    FFeed = std::move(feed);
    FFeed->OnAdvancedTicker = [this](TmrvWS_API_CoinbaseAdvanced *,
                                     const TmrvWSCoinbaseAdvancedEnvelope &,
                                     const TmrvWSCoinbaseAdvancedTicker &aTicker) {
      DoQuote({aTicker.ProductId, aTicker.Price, aTicker.BestBid, aTicker.BestBidQuantity,
               aTicker.BestAsk, aTicker.BestAskQuantity});
    };
    FFeed->OnAdvancedHeartbeat = [this](TmrvWS_API_CoinbaseAdvanced *,
                                        const TmrvWSCoinbaseAdvancedEnvelope &,
                                        const TmrvWSCoinbaseAdvancedHeartbeat &) {
      {
        std::lock_guard lock(FFeedLock);
        ++FHeartbeats;
      }
      // The heartbeats keep a quiet market's feed talking, so silence means a dead feed.
      FeedAlive();
    };
    FFeed->OnAdvancedUser = [this](TmrvWS_API_CoinbaseAdvanced *,
                                   const TmrvWSCoinbaseAdvancedEnvelope &,
                                   const std::string &aEventType,
                                   const std::vector<TmrvWSCoinbaseAdvancedUserOrder> &aOrders) {
      DoUserOrders(aEventType, aOrders);
    };
    FFeed->OnException = [this](TmrvWSConnection *c, const std::exception &e) {
      DoException(c, e);
    };
    FFeed->OnDisconnect = [this](TmrvWSConnection *, int32_t) {
      // The next connection subscribes again, and its answer is awaited anew.
      FSubscription.Renew();
      FeedLost();
    };
    FFeed->OnError = [this](TmrvWSConnection *, const std::string &aError) { FeedError(aError); };
    FFeed->OnAdvancedSubscriptions =
        [this](TmrvWS_API_CoinbaseAdvanced *,
               const std::map<std::string, std::vector<std::string>> &aChannels) {
          SubscriptionsAnswered(aChannels);
        };
    FFeed->OnAdvancedError = [this](TmrvWS_API_CoinbaseAdvanced *, const std::string &aMessage,
                                    const std::string &) { ErrorAnswered(aMessage); };
  }
  return *FFeed;
}

bool TmrvCoinbaseAdvanced::Initialize(const std::string &aSymbol, const TmrvCdpKey &aKey,
                                      const TmrvCoinbaseAdvancedEndpoints &aEndpoints) {
  const std::string name(TrimmedView(aKey.Name));
  std::shared_ptr<TmrvJWTSigner> signer;
  try {
    signer = std::make_shared<TmrvJWTSigner>(name, aKey.PrivateKey);
  } catch (const TmrvJWTException &E) {
    std::string text = E.what();
    if (LooksLikeExchangeKey(name))
      text += std::string(" ") + kExchangeKeyHint;
    throw TmrvQuickDeskException(text);
  }
  FRest->SetRestURL(aEndpoints.RestURL);
  FRest->SetRootCertFile(aEndpoints.RootCertFile);
  FRest->SetSigner(signer);
  try {
    // Tokens are valid from the server's "now": a clock running ahead would make every one
    // of them not yet valid. The feed's tokens share the signer, and with it the offset.
    FRest->SyncClock();
  } catch (const std::exception &E) {
    throw TmrvQuickDeskException(std::string("The exchange's clock could not be read at ") +
                                 aEndpoints.RestURL + ": " + E.what());
  }
  std::string accounts;
  try {
    accounts = FRest->ListAccounts();
  } catch (const TmrvHTTPProtocolException &E) {
    throw TmrvQuickDeskException(
        AdvancedLoginRefusal(name, E.ErrorCode(), AdvancedErrorText(E.ErrorMessage())),
        E.ErrorCode(), AdvancedErrorText(E.ErrorMessage()), true);
  } catch (const std::exception &E) {
    throw TmrvQuickDeskException(E.what());
  }
  // The exchange answers with an object holding the list of accounts. Anything else (a
  // captive portal's page, another service at that address) proves no login.
  TmrvJSON list;
  const ImrvObjectJSON items = list.Read(accounts) ? list.Node("accounts") : nullptr;
  if (!items || items->JSONType() != mrvJSONList)
    throw TmrvQuickDeskException(
        "The login was not confirmed: the exchange's REST address did not answer the account "
        "check with an account list");

  TmrvWS_API_CoinbaseAdvanced &feed = Feed();
  TmrvWebSocketClient &ws = GetWSClient();
  if (ws.Active())
    ws.Disconnect(10000); // another try: the next connection carries this try's settings
  feed.FeedURL = aEndpoints.FeedURL;
  feed.RestURL = aEndpoints.RestURL;
  feed.RootCertFile = aEndpoints.RootCertFile;
  feed.SetSigner(signer);
  ws.TLSOptions().RootCertFile = aEndpoints.RootCertFile;
  // Attaching takes the feed's address into the WebSocket client; on a later try the
  // component is attached already and the client is given this try's address.
  if (feed.Client() == &ws)
    ws.SetURL(feed.FeedURL);
  else
    feed.SetClient(&ws);
  // The ticker is kept by the component and subscribed again on every connection.
  if (!FSymbol.empty() && FSymbol != aSymbol)
    feed.UnSubscribeTicker(FSymbol);
  FSymbol = aSymbol;
  FSubscription.Expect();
  FeedStart(aSymbol);
  feed.SubscribeTicker(aSymbol);
  // Until the subscription's answer is in, a refusal is the login's to handle.
  FLoggingIn = true;
  struct TLoginDone {
    std::atomic<bool> &Flag;
    ~TLoginDone() { Flag = false; }
  } loginDone{FLoggingIn};
  if (!ws.Connect(10000))
    return false;
  // A product the exchange does not offer is refused by the feed, not by the account check:
  // wait for the subscription's answer so that the login fails with the exchange's words
  // instead of leaving a bar without a price.
  if (const std::optional<std::string> refusal =
          FSubscription.WaitForRefusal(std::chrono::seconds(5))) {
    DisconnectWSClient();
    throw TmrvQuickDeskException(*refusal);
  }
  return true;
}

void TmrvCoinbaseAdvanced::SubscriptionsAnswered(
    const std::map<std::string, std::vector<std::string>> &aChannels) {
  // The list names every channel held; once it holds the ticker, that subscription stands.
  // Its ids tell under which id the feed carries the product (an alias of it, maybe); at the
  // login any ticker listed confirms, on a switch only the new product's.
  const auto ticker = aChannels.find("ticker");
  if (ticker == aChannels.end())
    return; // the answer to another channel (heartbeats go first)
  if (!FeedAnswered(ticker->second) && FSwitching)
    return; // the answer to the old product's unsubscription
  FSubscription.Confirm();
  {
    std::lock_guard lock(FAuthLock);
    FAuthFailures = 0; // the tokens were taken: the next failure is the first again
  }
}

void TmrvCoinbaseAdvanced::ErrorAnswered(const std::string &aMessage) {
  // After the login, a token the exchange did not take is not the end of the feed: the
  // connection is opened anew (the watchdog's back-off) and subscribes with fresh tokens, up
  // to kAuthFailureRetries times in a row. Each connection counts once, however many of its
  // subscriptions were refused.
  if (!FLoggingIn && aMessage == "authentication failure") {
    const std::shared_ptr<TmrvWSConnectionClient> connection = GetWSClient().Connection();
    int failures = 0;
    {
      std::lock_guard lock(FAuthLock);
      const bool same =
          !FAuthFailedOn.owner_before(connection) && !connection.owner_before(FAuthFailedOn);
      if (connection && same)
        return;
      FAuthFailedOn = connection;
      failures = ++FAuthFailures;
    }
    if (failures > kAuthFailureRetries) {
      FSubscription.Refuse(aMessage);
      FeedError(aMessage + " (" + std::to_string(failures) + " times in a row): the feed is closed",
                true);
      GetWSClient().Stop();
      return;
    }
    FeedError(aMessage + " (" + std::to_string(failures) + " in a row): subscribing again");
    if (connection)
      connection->AbortConnection();
    return;
  }
  // An error message names no channel. One that comes before the ticker is confirmed answers
  // the subscriptions of this connection (heartbeats, then the ticker): without them the bar
  // has no true price, so the feed is refused. Later ones (an "authentication failure" of the
  // user channel) are reported and the price stays.
  // A product refused on a switch leaves the feed on the product before (SwitchFeedSymbol).
  const bool refused = FSubscription.Refuse(aMessage);
  const bool switching = FSwitching;
  FeedError(aMessage, refused && !switching);
  // Refused after the login: the exchange would refuse every new connection the same way,
  // so the feed is closed and stays closed (the status says why). During the login the
  // login itself closes it.
  if (refused && !FLoggingIn && !switching)
    GetWSClient().Stop();
}

void TmrvCoinbaseAdvanced::FollowOrders(const std::string &aSymbol) {
  std::string old;
  {
    std::lock_guard lock(FFeedLock);
    old = FFollowed;
    FFollowed = aSymbol;
  }
  if (old == aSymbol)
    return;
  // Kept by the component, which subscribes it again on every new connection.
  if (!old.empty())
    Feed().UnSubscribeUser(old);
  if (!aSymbol.empty())
    Feed().SubscribeUser(aSymbol);
}

long TmrvCoinbaseAdvanced::Heartbeats() const {
  std::lock_guard lock(FFeedLock);
  return FHeartbeats;
}

const TmrvCoinbaseAdvanced::TOrderSeen *
TmrvCoinbaseAdvanced::SeenOrder(const std::string &aOrderId) const {
  if (auto own = FSeen.find(aOrderId); own != FSeen.end())
    return &own->second;
  if (auto other = FForeign.find(aOrderId); other != FForeign.end())
    return &other->second.Seen;
  return nullptr;
}

void TmrvCoinbaseAdvanced::RememberOrder(const TmrvWSCoinbaseAdvancedUserOrder &aOrder,
                                         bool aEnded) {
  const std::string &id = aOrder.OrderId;
  auto forgetForeign = [this](const std::string &aId) {
    if (auto other = FForeign.find(aId); other != FForeign.end()) {
      FForeignOrder.erase(other->second.Position);
      FForeign.erase(other);
    }
  };
  if (aEnded) {
    FSeen.erase(id);
    forgetForeign(id);
    return;
  }
  const TOrderSeen seen{aOrder.Status, aOrder.CumulativeQuantity, aOrder.AvgPrice,
                        aOrder.TotalFees};
  // The bar's own orders are kept while they work, whatever else passes: forgetting one would
  // report its whole fill again with its next update. Its own are those it placed and the
  // working orders of the product it follows.
  bool own = FSeen.count(id) > 0 || (!FFollowed.empty() && aOrder.ProductId == FFollowed);
  if (!own && !aOrder.ClientOrderId.empty()) {
    std::lock_guard placed(FPlacedLock);
    own = FPlaced.count(aOrder.ClientOrderId) > 0;
  }
  if (own) {
    forgetForeign(id);
    FSeen[id] = seen;
    return;
  }
  // Others' orders live in a bounded cache, the least recently reported going first.
  if (auto other = FForeign.find(id); other != FForeign.end()) {
    other->second.Seen = seen;
    FForeignOrder.splice(FForeignOrder.end(), FForeignOrder, other->second.Position);
    return;
  }
  FForeignOrder.push_back(id);
  FForeign[id] = {seen, std::prev(FForeignOrder.end())};
  while (FForeign.size() > kMaxForeignOrders) {
    FForeign.erase(FForeignOrder.front());
    FForeignOrder.pop_front();
  }
}

void TmrvCoinbaseAdvanced::DoUserOrders(
    const std::string &aEventType, const std::vector<TmrvWSCoinbaseAdvancedUserOrder> &aOrders) {
  // The channel reports each order's whole state (status, cumulative fill); the bar wants
  // what changed: first sight, resting, each new fill, the end.
  const bool snapshot = aEventType == "snapshot";
  for (const TmrvWSCoinbaseAdvancedUserOrder &order : aOrders) {
    if (order.OrderId.empty())
      continue;
    TmrvOrderEvent base;
    base.OrderId = order.OrderId;
    base.ClientId = order.ClientOrderId;
    base.Symbol = order.ProductId;
    base.Side = LowerCase(order.OrderSide);
    std::vector<TmrvOrderEvent> out;
    std::vector<TmrvExchangeFill> fills;
    {
      std::lock_guard lock(FFeedLock);
      const TOrderSeen *seen = SeenOrder(order.OrderId);
      const bool first = seen == nullptr;
      const TOrderSeen before = first ? TOrderSeen{} : *seen;
      const std::string reason = DoneReason(order.Status);
      if (snapshot) {
        // Orders resting before this connection: known, not news.
        RememberOrder(order, !reason.empty());
        continue;
      }
      if (first) {
        TmrvOrderEvent e = base;
        e.Kind = TmrvOrderEventKind::Received;
        out.push_back(e);
      }
      if (order.Status == "OPEN" && before.Status != "OPEN") {
        TmrvOrderEvent e = base;
        e.Kind = TmrvOrderEventKind::Open;
        e.Price = order.LimitPrice;
        e.Size = order.LeavesQuantity;
        out.push_back(e);
      }
      long double now = 0, was = 0;
      ParseExchangeNumber(order.CumulativeQuantity, now);
      ParseExchangeNumber(before.Filled, was);
      if (now > was) {
        TmrvOrderEvent e = base;
        e.Kind = TmrvOrderEventKind::Match;
        e.Size = FormatDecimal(now - was, 10);
        e.Price = order.AvgPrice;
        out.push_back(e);
        if (std::optional<TmrvExchangeFill> fill =
                AdvancedFeedFill(order, before.Filled, before.AvgPrice, before.TotalFees))
          fills.push_back(std::move(*fill));
      }
      if (!reason.empty()) {
        TmrvOrderEvent e = base;
        e.Kind = TmrvOrderEventKind::Done;
        e.Reason = reason;
        out.push_back(e);
      }
      // A report whose cumulative fill is below the one known (an older report overtaken by
      // a newer one) must not lower it, or the next report would count the difference again.
      TmrvWSCoinbaseAdvancedUserOrder kept = order;
      if (now < was) {
        kept.CumulativeQuantity = before.Filled;
        kept.AvgPrice = before.AvgPrice;
        kept.TotalFees = before.TotalFees;
      }
      RememberOrder(kept, !reason.empty());
    }
    for (const TmrvOrderEvent &e : out)
      DoOrderEvent(e);
    for (const TmrvExchangeFill &fill : fills)
      DoFill(fill);
  }
}

void TmrvCoinbaseAdvanced::SwitchFeedSymbol(const std::string &aSymbol) {
  std::lock_guard one(FSwitchLock);
  const std::string old = FeedSymbol();
  if (aSymbol.empty() || aSymbol == old)
    return;
  auto aliasesOf = [this](const std::string &aProduct) {
    std::lock_guard lock(FPlacedLock);
    const auto named = FAliases.find(aProduct);
    return FeedAliases(aProduct, named == FAliases.end() ? std::string() : named->second);
  };
  // Moves the kept ticker from `aFrom` to `aTo`; the refusal of `aTo`, if it came.
  auto move = [&](const std::string &aFrom, const std::string &aTo) {
    FSwitching = true;
    struct TDone {
      std::atomic<bool> &Flag;
      ~TDone() { Flag = false; }
    } done{FSwitching};
    TmrvWS_API_CoinbaseAdvanced &feed = Feed();
    const bool open = GetWSClient().State() == TmrvWebSocketClient::TState::Open;
    if (open)
      FSubscription.Expect();
    FSymbol = aTo;
    FeedSwitch(aTo, aliasesOf(aTo));
    // Kept by the component either way: a message that cannot go out now goes with the next
    // connection's subscriptions.
    try {
      if (!aFrom.empty())
        feed.UnSubscribeTicker(aFrom);
      feed.SubscribeTicker(aTo);
    } catch (const std::exception &) {
      return std::optional<std::string>();
    }
    if (!open)
      return std::optional<std::string>();
    return FSubscription.WaitForRefusal(std::chrono::seconds(5));
  };
  if (const std::optional<std::string> refusal = move(old, aSymbol)) {
    Feed().UnSubscribeTicker(aSymbol); // not kept for the next connection either
    move({}, old);
    throw TmrvQuickDeskException(aSymbol + ": the feed refused it: " + *refusal);
  }
}

std::optional<std::vector<TmrvListedProduct>> TmrvCoinbaseAdvanced::ListProducts() {
  TmrvJSON json;
  try {
    json.Read(FRest->ListProducts());
  } catch (const std::exception &E) {
    throw TmrvQuickDeskException(std::string("The list of products was not read: ") + E.what());
  }
  const ImrvObjectJSON items = json.Node("products");
  if (!items || items->JSONType() != mrvJSONList)
    throw TmrvQuickDeskException("The exchange's list of products was not understood");
  std::vector<TmrvListedProduct> products;
  for (int i = 0; i < items->Count(); ++i) {
    const ImrvObjectJSON item = items->Item(i);
    const std::string id = item ? JSONMember(item, "product_id") : std::string();
    if (id.empty())
      continue;
    const std::string status = JSONMember(item, "status");
    products.push_back({id, (status.empty() || status == "online") &&
                                JSONMember(item, "trading_disabled") != "true" &&
                                JSONMember(item, "is_disabled") != "true"});
  }
  return products;
}

TmrvCoinbaseAdvanced &GetCoinbaseAdvanced() {
  static TmrvCoinbaseAdvanced client;
  return client;
}
