// The life of a client's connection: activation, the state and its one door, loss, deactivation,
// and the scheduler's jobs (heartbeat, heartbeat time-out, watchdog, Start and Stop).
//
// What happens on a lost connection is decided here, in ConnectionLost.
#include "mrvWebSocket_Client.h"

#include "mrvBase_Helpers.h"
#include "mrvSync.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

namespace {

using TClock = std::chrono::steady_clock;

// A random number in [aLow, aHigh): bars that lost the same server do not come back in step.
double Random(double aLow, double aHigh) {
  thread_local std::mt19937 random{std::random_device{}()};
  return std::uniform_real_distribution<double>(aLow, aHigh)(random);
}

// A connection that stays open this long starts the watchdog's back-off again.
constexpr auto KBackOffReset = std::chrono::minutes(1);

// The deadline of the Connect running on this thread, if any: its activation's opening is
// bounded by what is left of it.
thread_local const TClock::time_point *tConnectDeadline = nullptr;

} // namespace

TmrvWSClient::TmrvWSClient()
    : FScheduler(
          std::make_unique<TmrvWSScheduler>([this](TmrvWSScheduler::TJob aJob) { RunJob(aJob); })) {
  SetNotifyEvents(neAsynchronous);
}

TmrvWSClient::~TmrvWSClient() {
  FDestroying.store(true);
  KillHandOvers();
  // An activation in progress ends at once; then no job runs any more.
  AbortActivation();
  FScheduler->Stop();
  WaitState([this] { return !FActivating; }, -1);
  std::shared_ptr<TmrvWSCustomClient> transport;
  std::shared_ptr<TmrvWSConnectionClient> conn;
  {
    std::lock_guard<std::mutex> lock(FStateLock);
    transport.swap(FTCPClient);
    conn.swap(FWSConnection);
  }
  if (conn)
    conn->SetMustDisconnect();
  RetireTransport(std::move(transport), true);
  std::vector<std::shared_ptr<TmrvWSCustomClient>> retired;
  {
    std::lock_guard<std::mutex> lock(FStateLock);
    retired.swap(FRetiredTransports);
  }
  retired.clear();
}

std::shared_ptr<TmrvWSConnectionClient> TmrvWSClient::Connection() const {
  std::lock_guard<std::mutex> lock(FStateLock);
  return FWSConnection;
}

TmrvWSClient::TState TmrvWSClient::State() const {
  std::lock_guard<std::mutex> lock(FStateLock);
  return FState;
}

bool TmrvWSClient::Connecting() const {
  std::lock_guard<std::mutex> lock(FStateLock);
  return FActivating;
}

bool TmrvWSClient::Active() {
  // Read under the lock: a transport is only freed after it left FTCPClient.
  std::lock_guard<std::mutex> lock(FStateLock);
  return FTCPClient && FTCPClient->Connected();
}

void TmrvWSClient::SetActive(bool aValue) {
  if (IsDestroying())
    return;
  if (aValue)
    Activate();
  else
    Deactivate();
}

// ---------------------------------------------------------------- transports

void TmrvWSClient::RetireTransport(std::shared_ptr<TmrvWSCustomClient> aTransport, bool aWait) {
  // Closing it raises its status event, which takes FStateLock: never under that lock.
  if (aTransport)
    aTransport->Abort();
  // A transport is never freed on its own reader thread (that would join itself): it waits in
  // the retired list until another thread passes here.
  std::vector<std::shared_ptr<TmrvWSCustomClient>> done;
  {
    std::lock_guard<std::mutex> lock(FStateLock);
    if (aTransport)
      FRetiredTransports.push_back(std::move(aTransport));
    for (auto it = FRetiredTransports.begin(); it != FRetiredTransports.end();) {
      TmrvTCPReadThread *reader = (*it)->TCPRead();
      if (reader)
        reader->Terminate();
      // Joined only when it has ended (or, at the client's end, whatever it is doing): an
      // activation never waits for a reader that may be waiting for it.
      if (reader && (reader->IsCurrentThread() || (!aWait && !reader->Ended()))) {
        ++it;
      } else {
        done.push_back(std::move(*it));
        it = FRetiredTransports.erase(it);
      }
    }
  }
  done.clear(); // joins their readers, outside the lock
}

void TmrvWSClient::AbortActivation() {
  std::shared_ptr<TmrvWSCustomClient> transport;
  {
    std::lock_guard<std::mutex> lock(FStateLock);
    if (!FActivating)
      return;
    FAbortActivation = true;
    transport = FTCPClient;
  }
  if (transport)
    transport->Abort();
}

void TmrvWSClient::StateChanged() {
  FStateChanged.notify_all();
  // A UI thread waiting in WaitState pumps its hand-overs instead of waiting on FStateChanged.
  mrvSyncWake();
}

bool TmrvWSClient::WaitState(const std::function<bool()> &aDone, int32_t aTimeout) {
  auto deadline = TClock::now() + std::chrono::milliseconds(aTimeout);
  auto done = [&] {
    std::lock_guard<std::mutex> lock(FStateLock);
    return aDone();
  };
  // The UI thread keeps serving hand-overs while it waits: a worker may wait for one of them.
  if (ImrvSync *sync = mrvGetSync(); sync && sync->IsUIThread())
    return sync->WaitPumping(done, aTimeout);
  std::unique_lock<std::mutex> lock(FStateLock);
  if (aTimeout < 0) {
    FStateChanged.wait(lock, aDone);
    return true;
  }
  return FStateChanged.wait_until(lock, deadline, aDone);
}

// ---------------------------------------------------------------- activation

void TmrvWSClient::Activate() {
  if (!Active())
    if (auto api = UseAPI())
      api->DoBeforeConnect();
  std::shared_ptr<TmrvWSCustomClient> old;
  {
    // At most one activation at a time, and none while a connection exists or its loss is
    // being reported (except by an OnDisconnect handler itself, which may reconnect).
    std::lock_guard<std::mutex> lock(FStateLock);
    bool lossHandler = FState == TState::Closing && FLossThread == std::this_thread::get_id();
    if (FActivating || (FState != TState::Closed && !lossHandler) || FWSConnection)
      return;
    FActivating = true;
    FAbortActivation = false;
    FActivationThread = std::this_thread::get_id();
    FState = TState::Connecting;
    old.swap(FTCPClient);
  }
  FOpeningTimeout = ConnectTimeout;
  if (tConnectDeadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*tConnectDeadline - TClock::now())
            .count();
    left = std::max<int64_t>(left, 1);
    if (FOpeningTimeout <= 0 || left < FOpeningTimeout)
      FOpeningTimeout = int32_t(left);
  }
  StateChanged();
  FWatchDogEnabled.store(FWatchDog.Enabled);
  try {
    FScheduler->Disarm(TmrvWSScheduler::sjHeartBeat);
    FScheduler->Disarm(TmrvWSScheduler::sjHeartBeatTimeout);
    RetireTransport(std::move(old), false);
    if (OnBeforeConnect)
      OnBeforeConnect(this);
    if (Specifications().RFC8441)
      throw TmrvWSException("HTTP/2 transport is not supported");
    if (FTLSOptions.IOHandler == iohSChannel)
      throw TmrvWSException("TLS handler not supported: iohSChannel");
    std::shared_ptr<TmrvWSCustomClient> transport = BuildTransport();
    PrepareAuthentication();
    {
      std::lock_guard<std::mutex> lock(FStateLock);
      if (FAbortActivation)
        throw TmrvSocketError("Connect aborted.");
      FTCPClient = transport;
    }
    transport->Connect();
  } catch (const std::exception &e) {
    bool aborted;
    {
      std::lock_guard<std::mutex> lock(FStateLock);
      aborted = FAbortActivation;
    }
    // A deactivation that cut the activation short asked for it: no report, no watchdog.
    if (!IsDestroying() && !aborted) {
      ReportException(Connection(), e.what(), std::current_exception());
      if (FWatchDogEnabled.load())
        ArmWatchDog();
    }
  }
  {
    std::lock_guard<std::mutex> lock(FStateLock);
    FActivating = false;
    FActivationThread = {};
    // Failed, or its connection already lost while it was finishing: Closed, or Closing until
    // the loss being reported has been.
    if (!FWSConnection)
      FState = FLossThread == std::thread::id() ? TState::Closed : TState::Closing;
  }
  StateChanged();
}

void TmrvWSClient::PrepareAuthentication() {
  if (!FAuthentication.Enabled)
    return;
  if (FAuthentication.Token.Enabled) {
    // Token providers are not part of this library: the token line uses AuthToken as set.
  } else if (FAuthentication.Session.Enabled) {
    if (RequestSession())
      FOptions.SetParameters("/mrv/auth/session/" + FAuthentication.Session.ID);
  } else if (FAuthentication.URL.Enabled) {
    FOptions.SetParameters("/mrv/auth/url/" + FAuthentication.User + "/" +
                           FAuthentication.Password);
  }
}

void TmrvWSClient::ConnectionEnabled(TmrvWSConnectionClient *aConnection) {
  if (IsDestroying())
    return;
  auto conn = std::static_pointer_cast<TmrvWSConnectionClient>(aConnection->shared_from_this());
  FScheduler->Disarm(TmrvWSScheduler::sjWatchDog);
  {
    // A connection already taken by its loss is never reported open.
    std::lock_guard<std::mutex> lock(FStateLock);
    if (FWSConnection != conn)
      return;
    FConnectRaising = conn.get();
    FConnectThread = std::this_thread::get_id();
    FOpenedAt = TClock::now();
  }
  DispatchConnect(conn);
  // Open only once OnConnect has run where it runs at once: Connect returns after what a
  // handler writes on connecting (a subscription) has gone out.
  {
    std::lock_guard<std::mutex> lock(FStateLock);
    FConnectRaising = nullptr;
    FConnectThread = {};
    if (FWSConnection == conn && FState == TState::Connecting)
      FState = TState::Open;
  }
  StateChanged();
}

// ---------------------------------------------------------------- loss and deactivation

std::shared_ptr<TmrvWSConnectionClient>
TmrvWSClient::ConnectionOf(const TmrvWSCustomClient *aTransport) const {
  std::lock_guard<std::mutex> lock(FStateLock);
  return FTCPClient.get() == aTransport ? FWSConnection : nullptr;
}

void TmrvWSClient::ConnectionLost(const TmrvWSCustomClient *aTransport) {
  std::shared_ptr<TmrvWSConnectionClient> conn;
  {
    // Reader, status callback and deactivation may all report the same loss: one takes it.
    // Closing lasts until OnDisconnect has run, so that no new connection is reported open
    // before the old one is reported lost.
    std::lock_guard<std::mutex> lock(FStateLock);
    if (aTransport && FTCPClient.get() != aTransport)
      return; // a retired transport's late news
    conn.swap(FWSConnection);
    if (!conn)
      return;
    // A connection that held for a while was no failure of the server: the next one after it
    // starts the back-off from its first, short delay again.
    if (conn->Enabled() && TClock::now() - FOpenedAt >= KBackOffReset)
      FBackOffStep.store(0);
    FState = TState::Closing;
    FLossThread = std::this_thread::get_id();
  }
  StateChanged();
  // A connection's OnDisconnect never overtakes its OnConnect still running on another thread.
  WaitState(
      [&] { return FConnectRaising != conn.get() || FConnectThread == std::this_thread::get_id(); },
      -1);
  if (!IsDestroying()) {
    FScheduler->Disarm(TmrvWSScheduler::sjHeartBeat);
    FScheduler->Disarm(TmrvWSScheduler::sjHeartBeatTimeout);
  }
  try {
    DispatchDisconnect(conn);
  } catch (const std::exception &e) {
    ReportError(nullptr, e.what());
  }
  {
    std::lock_guard<std::mutex> lock(FStateLock);
    FLossThread = {};
    if (FState != TState::Open && !FWSConnection && !FActivating)
      FState = TState::Closed;
  }
  StateChanged();
  // Only a loss the application did not ask for is repaired.
  if (FWatchDogEnabled.load() && !IsDestroying())
    ArmWatchDog();
}

void TmrvWSClient::Deactivate() {
  FWatchDogEnabled.store(false);
  FBackOffStep.store(0); // the next loss is the first of its own
  FScheduler->Disarm(TmrvWSScheduler::sjWatchDog);
  FScheduler->Disarm(TmrvWSScheduler::sjReconnect);
  bool activating;
  {
    std::lock_guard<std::mutex> lock(FStateLock);
    activating = FActivating && FActivationThread != std::this_thread::get_id();
  }
  if (activating) {
    AbortActivation();
    WaitState([this] { return !FActivating; }, -1);
  }
  std::shared_ptr<TmrvWSConnectionClient> conn;
  std::shared_ptr<TmrvWSCustomClient> transport;
  {
    std::lock_guard<std::mutex> lock(FStateLock);
    conn = FWSConnection;
    if (!conn)
      return;
    if (FState == TState::Closing)
      return; // another thread is closing it
    FState = TState::Closing;
    transport = FTCPClient;
  }
  StateChanged();
  if (FOptions.CleanDisconnect) {
    try {
      conn->Close(ccNormal);
    } catch (...) {
    }
  }
  FScheduler->Disarm(TmrvWSScheduler::sjHeartBeat);
  FScheduler->Disarm(TmrvWSScheduler::sjHeartBeatTimeout);
  conn->SetMustDisconnect();
  if (transport) {
    if (auto io = transport->IOHandler()) {
      io->WriteBufferClear();
      io->InputBufferClear();
    }
    transport->Disconnect();
  }
  transport.reset();
  ConnectionLost();
}

void TmrvWSClient::StopReading() {
  if (auto conn = Connection())
    conn->SetMustDisconnect();
  std::lock_guard<std::mutex> lock(FStateLock);
  if (FTCPClient)
    if (TmrvTCPReadThread *reader = FTCPClient->TCPRead())
      reader->Terminate();
}

void TmrvWSClient::ConnectionClosing(TmrvWSConnectionClient *) {
  if (IsDestroying())
    return;
  FScheduler->Disarm(TmrvWSScheduler::sjHeartBeat);
  FScheduler->Disarm(TmrvWSScheduler::sjHeartBeatTimeout);
  StopReading();
}

void TmrvWSClient::TCPStatus(TIdStatus aStatus, const TmrvWSCustomClient *aTransport) {
  if (aStatus == hsDisconnected)
    TCPDisconnected(aTransport);
}

void TmrvWSClient::TCPDisconnected(const TmrvWSCustomClient *aTransport) {
  if (IsDestroying())
    return;
  ConnectionLost(aTransport);
}

void TmrvWSClient::DispatchDisconnectCurrent() {
  ConnectionLost();
}

// ---------------------------------------------------------------- the reader thread

bool TmrvWSClient::OnReaderData(const TmrvWSCustomClient *aTransport) {
  if (IsDestroying())
    return false;
  auto conn = ConnectionOf(aTransport);
  if (!conn || conn->Disconnected())
    return false;
  try {
    // The messages read now share one reference to the connection and one hold of the API.
    const TmrvWSConnectionPtr reading = conn;
    TReadBatch batch(this, reading);
    conn->DoReadData(false);
  } catch (const std::exception &e) {
    ReportException(conn, e.what(), std::current_exception());
  }
  return true;
}

void TmrvWSClient::OnReaderCycle() {
  if (IsDestroying())
    return;
  auto conn = Connection();
  if (!conn)
    return;
  try {
    // The pings the heartbeat handed over, and any answer still waiting.
    conn->FlushControls();
    if (FQueueOptions.AnyQueued())
      FlushQueuedWrites(conn);
  } catch (const std::exception &e) {
    ReportError(conn, e.what());
  }
}

void TmrvWSClient::OnReaderException(std::exception_ptr aE, const std::string &aMessage,
                                     bool aGraceful, const TmrvWSCustomClient *aTransport) {
  if (IsDestroying())
    return;
  auto conn = ConnectionOf(aTransport);
  if (!conn)
    return; // the transport was retired: its connection has been dealt with
  if (!aGraceful || FOptions.RaiseDisconnectExceptions)
    ReportException(conn, aMessage, aE);
  if (auto io = conn->IOHandler())
    io->InputBufferClear();
  ConnectionLost(aTransport);
}

// ---------------------------------------------------------------- waiting callers

bool TmrvWSClient::Connect(int32_t aTimeout) {
  // aTimeout bounds the whole call, the activation's own time included.
  const auto deadline = TClock::now() + std::chrono::milliseconds(std::max(aTimeout, 0));
  {
    // The activation this call runs bounds its opening by what is left of aTimeout.
    struct TScope {
      explicit TScope(const TClock::time_point *aDeadline) { tConnectDeadline = aDeadline; }
      ~TScope() { tConnectDeadline = nullptr; }
    } scope(aTimeout > 0 ? &deadline : nullptr);
    SetActive(true);
  }
  if (aTimeout <= 0)
    return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
  WaitState([this] { return FState == TState::Open || (FState == TState::Closed && !FActivating); },
            int32_t(std::max<int64_t>(left.count(), 0)));
  auto conn = Connection();
  return conn && conn->Enabled() && !conn->Disconnected();
}

bool TmrvWSClient::Disconnect(int32_t aTimeout) {
  SetActive(false);
  if (aTimeout <= 0)
    return false;
  return WaitState([this] { return !FWSConnection && !FActivating; }, aTimeout);
}

void TmrvWSClient::Start() {
  if (IsDestroying())
    return;
  FThreadStart.store(true);
  FScheduler->Arm(TmrvWSScheduler::sjActivate, std::chrono::milliseconds(0));
}

void TmrvWSClient::Stop() {
  if (IsDestroying())
    return;
  FScheduler->Arm(TmrvWSScheduler::sjDeactivate, std::chrono::milliseconds(0));
}

// ---------------------------------------------------------------- scheduler jobs

void TmrvWSClient::RunJob(TmrvWSScheduler::TJob aJob) {
  if (IsDestroying())
    return;
  auto run = [this, aJob] {
    try {
      switch (aJob) {
      case TmrvWSScheduler::sjHeartBeat:
        HeartBeatTick();
        break;
      case TmrvWSScheduler::sjHeartBeatTimeout:
        HeartBeatTimeoutTick();
        break;
      case TmrvWSScheduler::sjWatchDog:
        WatchDogTick();
        break;
      case TmrvWSScheduler::sjReconnect:
        if (FWatchDogEnabled.load())
          Activate();
        break;
      case TmrvWSScheduler::sjActivate:
        SetActive(true);
        break;
      case TmrvWSScheduler::sjDeactivate:
        SetActive(false);
        break;
      default:
        break;
      }
    } catch (const std::exception &e) {
      ReportException(Connection(), e.what(), std::current_exception());
    } catch (...) {
    }
  };
  // Activations and deactivations run on the scheduler's own thread, whatever the mode: they
  // wait for the network, which a UI thread must not. The timers' events follow the mode.
  bool own = aJob == TmrvWSScheduler::sjActivate || aJob == TmrvWSScheduler::sjDeactivate ||
             aJob == TmrvWSScheduler::sjReconnect;
  if (own || NotifyEvents() == neNoSync)
    run();
  else
    HandOver(run, NotifyEvents() == neSynchronous);
}

void TmrvWSClient::ArmHeartBeat() {
  if (!FHeartBeat.Enabled || FHeartBeat.Interval <= 0)
    return;
  std::chrono::milliseconds interval(int64_t(FHeartBeat.Interval) * 1000);
  FScheduler->ArmOnce(TmrvWSScheduler::sjHeartBeat, interval, interval);
}

void TmrvWSClient::DisarmHeartBeat() {
  FScheduler->Disarm(TmrvWSScheduler::sjHeartBeat);
}

void TmrvWSClient::ArmHeartBeatTimeout() {
  if (FHeartBeat.Timeout < 1)
    return;
  std::chrono::milliseconds timeout(int64_t(FHeartBeat.Timeout) * 1000);
  FScheduler->ArmOnce(TmrvWSScheduler::sjHeartBeatTimeout, timeout, timeout);
}

void TmrvWSClient::DisarmHeartBeatTimeout() {
  FScheduler->Disarm(TmrvWSScheduler::sjHeartBeatTimeout);
}

void TmrvWSClient::HeartBeatTick() {
  if (IsDestroying())
    return;
  auto conn = Connection();
  // No ping before the upgrade completed or once the close began.
  if (!conn || conn->Disconnected() || !conn->Enabled())
    return;
  try {
    bool handled = false;
    if (OnBeforeHeartBeat)
      OnBeforeHeartBeat(this, conn.get(), handled);
    if (handled)
      return;
    bool answered = false;
    if (auto api = UseAPI())
      answered = api->DoHeartBeat();
    // Handed to the reader thread: this thread, which also runs the time-out, never waits for
    // the write lock nor for a peer that stopped reading.
    if (!answered) {
      if (conn->QueueOptions.Ping.Level != qmNone)
        conn->Ping(PingText({}));
      else
        conn->PostPing(PingText({}));
    }
    // The time-out belongs to this connection: once its loss has been taken (and the timers
    // disarmed), a tick that was already under way must not arm it for the next one.
    std::lock_guard<std::mutex> lock(FStateLock);
    if (FWSConnection == conn)
      ArmHeartBeatTimeout();
  } catch (const std::exception &e) {
    ReportException(conn, e.what(), std::current_exception());
  }
}

void TmrvWSClient::HeartBeatTimeoutTick() {
  if (IsDestroying())
    return;
  auto conn = Connection();
  if (!conn)
    return;
  // Only the age of the oldest ping still unanswered decides (FirstPing; zero when every ping
  // has had its pong). Comparing the last ping with the last pong instead fails on a healthy
  // connection: this check runs just after each ping, before that ping's pong can arrive, and a
  // timer that runs a little late puts a whole interval between the two.
  using namespace std::chrono;
  const int64_t oldest = duration_cast<milliseconds>(conn->FirstPing().time_since_epoch()).count();
  if (oldest == 0)
    return;
  const int64_t now = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  if (now - oldest < int64_t(FHeartBeat.Timeout) * 1000)
    return;
  DisarmHeartBeatTimeout();
  ReportException(conn, "HeartBeat Timeout exceeded.", nullptr);
}

std::chrono::milliseconds TmrvWSClient::WatchDogDelay(const TmrvWSWatchDogClient_Options &aOptions,
                                                      int32_t aStep) {
  const double cap = std::max(aOptions.Interval, 0) * 1000.0;
  const double first = std::max(aOptions.FirstDelay, 0);
  double delay;
  if (aStep <= 0) {
    // At once, but not in step with every other client that lost the same server.
    delay = Random(0.0, first);
  } else {
    // Growing by Factor, each with +-20 % jitter: with the default factor of 2 each wait is
    // still at least a third longer than the one before.
    const double factor = std::max(aOptions.Factor, 1.0);
    delay = std::max(first, 100.0) * std::pow(factor, std::min(aStep, 64)) * Random(0.8, 1.2);
  }
  return std::chrono::milliseconds(int64_t(std::min(delay, cap)));
}

void TmrvWSClient::ArmWatchDog() {
  if (!FWatchDog.Enabled || FWatchDog.Interval <= 0)
    return;
  // Attempts used up: a failed attempt must not start the count again.
  int32_t attempts = FWatchDogAttempts.load();
  if (FWatchDog.Attempts >= 1 && attempts >= FWatchDog.Attempts)
    return;
  // The wait grows with each attempt of this back-off, up to the interval.
  if (FScheduler->ArmOnce(TmrvWSScheduler::sjWatchDog,
                          WatchDogDelay(FWatchDog, FBackOffStep.load())))
    FBackOffStep.fetch_add(1);
}

void TmrvWSClient::DropWatchDog() {
  FScheduler->Disarm(TmrvWSScheduler::sjWatchDog);
}

bool TmrvWSClient::WatchDogArmed() {
  return FScheduler->Armed(TmrvWSScheduler::sjWatchDog);
}

void TmrvWSClient::WatchDogTick() {
  if (IsDestroying())
    return;
  bool handled = false;
  if (OnBeforeWatchDog)
    OnBeforeWatchDog(this, handled);
  int32_t attempts = FWatchDogAttempts.fetch_add(1) + 1;
  bool last = FWatchDog.Attempts >= 1 && attempts >= FWatchDog.Attempts;
  bool reconnecting = false;
  if (!handled) {
    {
      std::lock_guard<std::mutex> lock(FStateLock);
      reconnecting = FState == TState::Closed && !FActivating && !FWSConnection;
    }
    // An activation still running (or a connection) makes this tick do nothing. The attempt
    // runs on the scheduler's thread: this tick may be running on the UI thread.
    if (reconnecting)
      FScheduler->Arm(TmrvWSScheduler::sjReconnect, std::chrono::milliseconds(0));
  }
  // The next attempt is armed by the failure of this one; a tick that was handled, or that
  // found an activation running, arms it here.
  if (!last && !reconnecting && FWatchDogEnabled.load() && State() != TState::Open && !Connection())
    ArmWatchDog();
}
