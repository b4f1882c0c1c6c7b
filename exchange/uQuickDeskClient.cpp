#include "uQuickDeskClient.h"

#include "uQuickDeskOrderRules.h"

#include <cstdio>

void TmrvSubscriptionAnswer::Expect() {
  std::lock_guard lock(FLock);
  FState = TState::Pending;
  FReason.clear();
}

void TmrvSubscriptionAnswer::Forget() {
  std::lock_guard lock(FLock);
  FState = TState::None;
  FReason.clear();
}

// Only a confirmed subscription goes back to waiting: a refusal outlives the lost connection, and
// None stays None.
void TmrvSubscriptionAnswer::Renew() {
  std::lock_guard lock(FLock);
  if (FState == TState::Confirmed)
    FState = TState::Pending;
}

void TmrvSubscriptionAnswer::Confirm() {
  Answer(TState::Confirmed, {});
}

bool TmrvSubscriptionAnswer::Refuse(const std::string &aReason) {
  return Answer(TState::Refused, aReason);
}

// The first answer moves the state off Pending, so a later one returns false and changes nothing
// until Expect or Renew makes the state Pending again.
bool TmrvSubscriptionAnswer::Answer(TState aState, const std::string &aReason) {
  {
    std::lock_guard lock(FLock);
    if (FState != TState::Pending)
      return false;
    FState = aState;
    FReason = aReason;
  }
  FAnswered.notify_all();
  return true;
}

std::optional<std::string>
TmrvSubscriptionAnswer::WaitForRefusal(std::chrono::milliseconds aTimeout) {
  std::unique_lock lock(FLock);
  // The predicate is tested before sleeping, so an answer that came earlier is not missed and None
  // returns at once. After a time-out the state is still Pending, which counts as no refusal.
  FAnswered.wait_for(lock, aTimeout, [this] { return FState != TState::Pending; });
  if (FState != TState::Refused)
    return std::nullopt;
  return FReason;
}

std::string ShortMessage(std::string aText, size_t aMax) {
  if (aText.size() <= aMax)
    return aText;
  size_t cut = aMax >= 3 ? aMax - 3 : 0;
  while (cut > 0 && (static_cast<unsigned char>(aText[cut]) & 0xC0) == 0x80)
    --cut;
  aText.resize(cut);
  return aText + "...";
}

TmrvClient::TmrvClient() = default;

// The socket must go before the other members: it is declared first, so by itself it would be
// destroyed last, after the locks its callbacks take. The final report reaches only this class's
// empty FeedStatusChanged, since a derived override is no longer called here.
TmrvClient::~TmrvClient() {
  FreeWSClient();
}

void TmrvClient::StopSilenceWatch() {
  {
    std::lock_guard lock(FWatchLock);
    FWatchStop = true;
  }
  FWatchWake.notify_all();
  if (FWatchThread.joinable())
    FWatchThread.join();
}

void TmrvClient::DisconnectWSClient() {
  if (!FWSClient)
    return;
  {
    // Set before Disconnect, so that a FeedLost raised while the connection closes reports
    // Disconnected and not Reconnecting. FeedStart clears it.
    std::lock_guard lock(FFeedLock);
    FFeedClosing = true;
  }
  if (FWSClient->Active())
    FWSClient->Disconnect(10000);
  ChangeFeed([](TmrvFeedStatus &aFeed) { aFeed.State = TmrvFeedState::Disconnected; });
}

void TmrvClient::FreeWSClient() {
  // The watch uses the WebSocket client: it ends before that goes.
  StopSilenceWatch();
  DisconnectWSClient();
  FWSClient.reset();
}

TmrvWebSocketClient &TmrvClient::GetWSClient() {
  if (!FWSClient) {
    FWSClient = std::make_unique<TmrvWebSocketClient>();
    FWSClient->SetNotifyEvents(neNoSync);
    FWSClient->OnException = [this](TmrvWSConnection *c, const std::exception &e) {
      DoException(c, e);
    };
    FWSClient->OnMessage = [this](TmrvWSConnection *c, const std::string &t) { DoMessage(c, t); };
    // A feed that stalls with its connection open is noticed by its unanswered pings: one every
    // 5 s, and the time-out check (every 5 s, just after each ping) drops the connection once the
    // oldest unanswered ping is 5 s old, so within interval + time-out = 10 s of the stall; the
    // watchdog then reconnects within its interval (10 s, +-15 % jitter).
    // The feed's own heartbeats notice a stall sooner (the silence watch below); the pings stay
    // as the guard of a connection whose dialect says nothing.
    FWSClient->HeartBeat().Interval = 5;
    FWSClient->HeartBeat().Timeout = 5;
    FWSClient->HeartBeat().Enabled = true;
    // A peer that stops reading must not hold a write (a pong, a subscription) for ever: the
    // write fails after 5 s and the connection is given up.
    FWSClient->WriteTimeout = 5000;
    // The whole opening (TCP connect and TLS handshake) is bounded too.
    FWSClient->ConnectTimeout = 10000;
    FWSClient->WatchDog().Interval = 10;
    FWSClient->WatchDog().Enabled = true;
    FWSClient->OnBeforeWatchDog = [this](void *, bool &aHandled) { WatchDogTick(aHandled); };
    {
      std::lock_guard lock(FWatchLock);
      FWatchStop = false;
    }
    FWatchThread = std::thread([this] { SilenceWatch(); });
  }
  return *FWSClient;
}

void TmrvClient::SetOnTicker(TmrvTickerEvent aHandler) {
  const std::string symbol = FeedSymbol();
  // Held while the handler runs, so a handler must not call SetOnTicker: the mutex is not
  // recursive.
  std::lock_guard lock(FTickerLock);
  FOnTicker = std::move(aHandler);
  if (!FOnTicker)
    return;
  // FeedStart does not empty this map, so prices of an earlier symbol may still be in it; the
  // comparison keeps them from the new handler.
  for (const auto &[s, last] : FLastTickers)
    if (symbol.empty() || s == symbol)
      FOnTicker(this, s, last);
}

void TmrvClient::DoException(TmrvWSConnection *, const std::exception &E) {
  FeedError(E.what());
}

void TmrvClient::DoMessage(TmrvWSConnection *, const std::string &) {}

void TmrvClient::DoTicker(const std::string &aSymbol, const std::string &aLast) {
  FeedHeard();
  if (aSymbol.empty())
    return;
  // The exchange's text is shown as it came; a long one is cut in the reason only.
  auto shown = [](const std::string &aText) {
    return aText.size() > 40 ? aText.substr(0, 40) + "..." : aText;
  };
  std::string symbol;
  bool takes = true, previous = false, settled = false;
  {
    std::lock_guard lock(FFeedLock);
    symbol = FFeedSymbol;
    if (!symbol.empty()) {
      const std::string alias = FFeedId.Alias();
      takes = FFeedId.Takes(aSymbol);
      previous = !takes && aSymbol == FPreviousSymbol;
      settled = FFeedId.Alias() != alias;
    }
  }
  if (settled)
    ReportFeedAlias();
  if (previous)
    return; // sent before the switch reached the exchange: not bad data, just late
  long double price = 0;
  std::string why;
  if (!takes)
    why = "a ticker of " + shown(aSymbol) + ", not of " + symbol;
  else if (!ParseExchangeNumber(aLast, price))
    why = "a ticker whose price \"" + shown(aLast) + "\" is not a number";
  else if (!(price > 0))
    why = "a ticker whose price " + shown(aLast) + " is not above 0";
  if (!why.empty()) {
    FeedIgnored(why);
    return;
  }
  // The book's top first: whoever shows the price on OnTicker finds the same ticker's bid and
  // ask in place, never the ones before.
  // A ticker under the feed's alias of the symbol is the symbol's.
  const std::string &product = symbol.empty() ? aSymbol : symbol;
  RaiseQuote(aSymbol, product, aLast);
  std::lock_guard lock(FTickerLock);
  FLastTickers[product] = aLast;
  if (FOnTicker)
    FOnTicker(this, product, aLast);
}

namespace {
// The quote whose ticker DoTicker is judging on this thread (DoQuote sets it).
thread_local const TmrvQuote *tQuote = nullptr;
} // namespace

void TmrvClient::DoQuote(const TmrvQuote &aQuote) {
  const TmrvQuote *outer = tQuote;
  tQuote = &aQuote;
  struct TRestore {
    const TmrvQuote *Old;
    ~TRestore() { tQuote = Old; }
  } restore{outer};
  DoTicker(aQuote.Symbol, aQuote.Last);
}

void TmrvClient::RaiseQuote(const std::string &aFeedId, const std::string &aSymbol,
                            const std::string &aLast) {
  // A ticker raised without its book (DoTicker alone) carries no bid or ask.
  TmrvQuote quote;
  if (tQuote && tQuote->Symbol == aFeedId && tQuote->Last == aLast)
    quote = *tQuote;
  quote.Symbol = aSymbol;
  quote.Last = aLast;
  std::lock_guard lock(FQuoteLock);
  FLastQuotes[aSymbol] = quote;
  if (FOnQuote)
    FOnQuote(this, quote);
}

void TmrvClient::SetOnQuote(TmrvQuoteEvent aHandler) {
  const std::string symbol = FeedSymbol();
  std::lock_guard lock(FQuoteLock);
  FOnQuote = std::move(aHandler);
  if (!FOnQuote)
    return;
  for (const auto &[s, quote] : FLastQuotes)
    if (symbol.empty() || s == symbol)
      FOnQuote(this, quote);
}

void TmrvClient::FeedIgnored(const std::string &aWhy) {
  ChangeFeed([&](TmrvFeedStatus &aFeed) {
    ++aFeed.Ignored;
    aFeed.IgnoredWhy = aWhy;
  });
}

template <class TChange> void TmrvClient::ChangeFeed(TChange aChange) {
  TmrvFeedStatus report;
  {
    std::lock_guard lock(FFeedLock);
    FFeed.Alive = false;
    aChange(FFeed);
    ++FFeed.Sequence;
    report = FFeed;
  }
  if (!report.Alive) // a change of state, not a ticker's news: the silence watch looks anew
    WakeSilenceWatch();
  FeedStatusChanged(report);
}

TmrvFeedStatus TmrvClient::CurrentFeedStatus() const {
  std::lock_guard lock(FFeedLock);
  TmrvFeedStatus status = FFeed;
  status.Alive = false;
  return status;
}

std::string TmrvClient::FeedSymbol() const {
  std::lock_guard lock(FFeedLock);
  return FFeedSymbol;
}

bool TmrvClient::FeedRefused() const {
  std::lock_guard lock(FFeedLock);
  return FFeedRefused;
}

void TmrvClient::FeedStart(const std::string &aSymbol) {
  FeedStart(aSymbol, FeedAliases(aSymbol));
}

void TmrvClient::FeedStart(const std::string &aSymbol, std::vector<std::string> aAliases) {
  {
    std::lock_guard lock(FFeedLock);
    FFeedSymbol = aSymbol;
    FPreviousSymbol.clear();
    FFeedId.Start(aSymbol, std::move(aAliases));
    FFeedRefused = false;
    FFeedClosing = false;
  }
  ChangeFeed([](TmrvFeedStatus &aFeed) {
    aFeed.State = TmrvFeedState::Connecting;
    aFeed.Attempt = 0;
    aFeed.LastError.clear();
    aFeed.Ignored = 0;
    aFeed.IgnoredWhy.clear();
    aFeed.FeedAlias.clear();
  });
}

void TmrvClient::FeedSwitch(const std::string &aSymbol, std::vector<std::string> aAliases) {
  {
    std::lock_guard lock(FFeedLock);
    if (FFeedSymbol != aSymbol)
      FPreviousSymbol = FFeedSymbol;
    FFeedSymbol = aSymbol;
    FFeedId.Start(aSymbol, std::move(aAliases));
  }
  ChangeFeed([](TmrvFeedStatus &aFeed) { aFeed.FeedAlias.clear(); });
}

bool TmrvClient::FeedAnswered(const std::vector<std::string> &aTickerIds) {
  bool covers = false, settled = false;
  {
    std::lock_guard lock(FFeedLock);
    const std::string alias = FFeedId.Alias();
    covers = FFeedId.Answered(aTickerIds);
    settled = FFeedId.Alias() != alias;
  }
  if (settled)
    ReportFeedAlias();
  return covers;
}

bool TmrvClient::FeedCovers(const std::string &aId) const {
  std::lock_guard lock(FFeedLock);
  return FFeedSymbol.empty() || FFeedId.Covers(aId);
}

void TmrvClient::ReportFeedAlias() {
  ChangeFeed([this](TmrvFeedStatus &aFeed) { aFeed.FeedAlias = FFeedId.Alias(); });
}

void TmrvClient::FeedConnected() {
  FeedHeard();
  ChangeFeed([](TmrvFeedStatus &aFeed) {
    aFeed.State = TmrvFeedState::Live;
    aFeed.Attempt = 0;
  });
}

void TmrvClient::FeedLost() {
  ChangeFeed([this](TmrvFeedStatus &aFeed) {
    aFeed.State =
        FFeedRefused || FFeedClosing ? TmrvFeedState::Disconnected : TmrvFeedState::Reconnecting;
    aFeed.Attempt = 0;
  });
}

void TmrvClient::FeedAlive() {
  FeedHeard();
  ChangeFeed([](TmrvFeedStatus &aFeed) { aFeed.Alive = true; });
}

void TmrvClient::FeedError(const std::string &aText, bool aRefused) {
  FeedHeard();
  ChangeFeed([&](TmrvFeedStatus &aFeed) {
    aFeed.LastError = ShortMessage(aText);
    if (aRefused) {
      FFeedRefused = true;
      aFeed.State = TmrvFeedState::Disconnected;
    }
  });
}

void TmrvClient::WatchDogTick(bool &aHandled) {
  // A subscription the exchange refused would be refused again: no reconnection loop.
  if (FeedRefused()) {
    aHandled = true;
    return;
  }
  // FeedLost set Attempt to 0, so the first tick after a loss reports 1 and the next 2. While
  // still Connecting, a tick counts nothing.
  ChangeFeed([](TmrvFeedStatus &aFeed) {
    if (aFeed.State == TmrvFeedState::Reconnecting)
      ++aFeed.Attempt;
  });
}

std::string LoginRefusalText(const TmrvQuickDeskException &E) {
  const std::string text = E.what();
  if (E.HTTPStatus() == 0 || text.rfind("HTTP/", 0) != 0)
    return text;
  const size_t words = text.find(". ");
  if (words == std::string::npos || text.find_first_not_of(' ', words + 2) == std::string::npos)
    return text;
  return text.substr(words + 2);
}

void TmrvClient::FeedHeard() {
  std::lock_guard lock(FFeedLock);
  FLastHeard = std::chrono::steady_clock::now();
}

void TmrvClient::SetFeedSilence(double aSeconds) {
  {
    std::lock_guard lock(FFeedLock);
    FFeedSilence = aSeconds;
  }
  WakeSilenceWatch();
}

double TmrvClient::FeedSilence() const {
  std::lock_guard lock(FFeedLock);
  return FFeedSilence;
}

uint64_t TmrvClient::SilenceDrops() const {
  std::lock_guard lock(FFeedLock);
  return FSilenceDrops;
}

void TmrvClient::SilenceWatch() {
  using namespace std::chrono;
  std::unique_lock watch(FWatchLock);
  while (!FWatchStop) {
    // The watch sleeps until the moment the live connection would have been silent too long,
    // and looks then: a message meanwhile has moved that moment on, and it sleeps again. While
    // there is no live connection to watch it sleeps until the feed's state changes.
    std::optional<steady_clock::time_point> due;
    double silence = 0;
    {
      std::lock_guard lock(FFeedLock);
      if (FFeedSilence > 0 && !FFeedClosing && !FFeedRefused &&
          FFeed.State == TmrvFeedState::Live) {
        const auto limit = duration_cast<steady_clock::duration>(duration<double>(FFeedSilence));
        const auto now = steady_clock::now();
        if (now - FLastHeard < limit) {
          due = FLastHeard + limit;
        } else {
          silence = duration<double>(now - FLastHeard).count();
          FLastHeard = now; // one drop per stall
          ++FSilenceDrops;
        }
      }
    }
    if (silence > 0) {
      watch.unlock();
      GiveUpSilentConnection(silence);
      watch.lock();
      continue;
    }
    const uint64_t seen = FWatchChanges;
    auto changed = [&] { return FWatchStop || FWatchChanges != seen; };
    if (due)
      FWatchWake.wait_until(watch, *due, changed);
    else
      FWatchWake.wait(watch, changed);
  }
}

void TmrvClient::WakeSilenceWatch() {
  {
    std::lock_guard lock(FWatchLock);
    ++FWatchChanges;
  }
  FWatchWake.notify_all();
}

void TmrvClient::GiveUpSilentConnection(double aSilence) {
  char text[96];
  std::snprintf(text, sizeof text, "nothing came on the feed for %.1f s: connection opened anew",
                aSilence);
  FeedError(text);
  TmrvWebSocketClient &ws = *FWSClient;
  const std::shared_ptr<TmrvWSConnectionClient> connection = ws.Connection();
  if (!connection)
    return;
  // Lost, not closed on purpose: the client reports the loss and arms its watchdog as for any
  // other loss; the new connection is started here without waiting for the watchdog's delay.
  connection->AbortConnection();
  // The loss is reported through the feed's state, which wakes this wait; 2 s at most.
  std::unique_lock watch(FWatchLock);
  FWatchWake.wait_for(watch, std::chrono::seconds(2),
                      [&] { return FWatchStop || ws.Connection() != connection; });
  if (FWatchStop)
    return;
  {
    std::lock_guard lock(FFeedLock);
    if (FFeedClosing || FFeedRefused)
      return;
  }
  if (!ws.Active() && !ws.Connecting())
    ws.Start();
}

void TmrvClient::KeepWarmDone(const TmrvHTTPAPI_client &aRest, const std::string &aFailure) {
  std::lock_guard lock(FKeepWarmLock);
  FOrderRest = &aRest;
  if (aFailure.empty())
    return;
  ++FKeepWarmFailures;
  FLastKeepWarmError = ShortMessage(aFailure);
}

TmrvOrderLink TmrvClient::CurrentOrderLink() const {
  TmrvOrderLink link;
  const TmrvHTTPAPI_client *rest = nullptr;
  {
    std::lock_guard lock(FKeepWarmLock);
    link.KeepWarmFailures = FKeepWarmFailures;
    link.LastKeepWarmError = FLastKeepWarmError;
    rest = FOrderRest;
  }
  if (!rest)
    return link;
  // Only the kept connection's own report is read: it has its own lock.
  const TmrvHTTPConnection::THealth health = rest->ConnectionHealth();
  link.Opened = health.Opened;
  link.LastOpened = health.LastOpened;
  link.OpenedWhy = ShortMessage(health.Why);
  return link;
}
