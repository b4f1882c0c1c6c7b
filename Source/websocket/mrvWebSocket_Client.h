// The WebSocket client component, its connection and the client side of the opening handshake.
//
// Threads of one client, and what each runs:
// - The caller (any thread; the UI thread in the bar): settings before activation; SetActive,
//   Connect and Disconnect, which activate and deactivate on the calling thread and wait on
//   FStateChanged (a UI thread keeps serving hand-overs meanwhile); writes and pings.
// - The transport's reader thread (one per connection): reads and decodes frames, answers pings,
//   reports a loss it reads (OnReaderException, then ConnectionLost), and flushes queued writes.
// - The scheduler thread (TmrvWSScheduler, one per client): the only timer. Heartbeat ping,
//   heartbeat time-out, watchdog, Start and Stop. Activations and deactivations it starts (Start,
//   Stop, the watchdog's reconnection) run there; the heartbeat and the watchdog's tick (its
//   OnBeforeWatchDog) run there under neNoSync, else on the UI thread.
// - The UI thread (installed through mrvSetSync): every event under neAsynchronous and
//   neSynchronous, from one ordered event queue per component (TmrvWSEvent, drained by
//   TmrvWSComponent_Base::Drain); under neNoSync events run at once on the thread that detected
//   them (reader, caller or scheduler).
//
// Locks:
// - FStateLock: the connection state (FState, FActivating, the activation and loss threads,
//   FConnectRaising) and the current transport and connection (FTCPClient, FWSConnection,
//   FRetiredTransports). Never held while an event runs, a transport closes or a thread joins.
// - FEventLock (component base): the event queue and its drain flag; held only to move an event
//   in or out. FHeld has its own lock for messages held while QueueMessages is set.
// - FAPILock (component): the attached API and the threads calling into it. The reader takes
//   it once per read batch (TReadBatch), not per message.
// - The connection's FCS: one frame written at a time; FTextLock: close reason and pong text;
//   FMsgLock: MsgReceived, which the reader publishes once per read batch (its own copy is
//   current on the reader thread). The scheduler guards its deadlines with its own lock.
//
// What happens on a lost connection is decided in one place: TmrvWSClient::ConnectionLost in
// mrvWebSocket_Client_Lifecycle.cpp. Every loss (read error, close frame, transport status,
// Disconnect, heartbeat time-out) goes through it: it takes the connection once, stops the
// heartbeat, raises OnDisconnect once and arms the watchdog unless the application asked for the
// loss.
#pragma once

#include "mrvSocket_TLS.h"
#include "mrvTCP_Client.h"
#include "mrvWebSocket_Classes_Indy.h"
#include "mrvWebSocket_Scheduler.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/// Options of a client and of its connections.
class TmrvWSOptionsClient {
public:
  bool CleanDisconnect = false;
  TwsFragmentedMessages FragmentedMessages = frgOnlyBuffer;
  std::string Origin;
  bool RaiseDisconnectExceptions = true;
  bool ValidateUTF8 = false;
  /// The request target; always begins with "/" when read.
  const std::string &Parameters() {
    if (FParameters.empty() || FParameters[0] != '/')
      FParameters = "/" + FParameters;
    return FParameters;
  }
  void SetParameters(const std::string &aValue) { FParameters = aValue; }

private:
  std::string FParameters = "/";
};

struct TmrvWSAuthenticationClient_URL {
  bool Enabled = true;
};
struct TmrvWSAuthenticationClient_Session {
  bool Enabled = false;
  std::string Extensions, Protocols, ID;
};
struct TmrvWSAuthenticationClient_Basic {
  bool Enabled = false;
};
struct TmrvWSAuthenticationClient_Token {
  bool Enabled = false;
  std::string AuthName = "Bearer";
  std::string AuthToken;
};
/// Authentication of the opening request; nothing applies unless Enabled.
struct TmrvWSAuthenticationClient_Options {
  bool Enabled = false;
  TmrvWSAuthenticationClient_URL URL;
  std::string Password;
  TmrvWSAuthenticationClient_Session Session;
  TmrvWSAuthenticationClient_Basic Basic;
  TmrvWSAuthenticationClient_Token Token;
  std::string User;
};

/// The server's answer to the opening request, checked line by line as it is parsed.
class TmrvWSHandShakeClient {
public:
  /// Raises on a status other than 101 or a wrong upgrade or connection line.
  explicit TmrvWSHandShakeClient(const std::vector<std::string> &aLines);
  std::string Protocols, Extensions, Accept;
};

/// The client's connection: writes the opening request and checks the answer.
class TmrvWSConnectionClient : public TmrvWSConnection_Indy {
public:
  std::string Host() const { return FHost; }
  int32_t Port() const { return FPort; }
  TmrvWSOptionsClient FOptions;
  TmrvWSAuthenticationClient_Options FAuthentication;
  std::string Protocol;
  /// Lines of the outgoing request.
  std::vector<std::string> HeadersResponse;
  /// Lines of the server's response.
  std::vector<std::string> HeadersRequest;
  std::string Key() const { return FKey; }
  std::string ALPNProtocol() const { return {}; }
  std::string URL() const override {
    return const_cast<TmrvWSOptionsClient &>(FOptions).Parameters();
  }

  std::function<void(TmrvWSConnectionClient *)> OnEnabled;
  std::function<void(TmrvWSConnectionClient *)> OnBeforeDisconnect;
  std::function<void(TmrvWSConnectionClient *, std::vector<std::string> &)> OnHandshake;

  void SetHostPort(const std::string &aHost, int32_t aPort) {
    FHost = aHost;
    FPort = aPort;
  }
  /// Starts the connection on a connected transport: the opening request, or open at once for
  /// the plain "tcp" transport.
  void DoInitialize(std::shared_ptr<TmrvIOHandler> aHandler);
  void SendClose(int32_t aCode) override;
  void DoDisconnect(const std::string &aText, int32_t aCode) override;
  /// The expected Sec-WebSocket-Accept value for a key.
  static std::string AcceptKey(const std::string &aKey);

protected:
  void DoReadHandshake() override;
  void WriteRequest();
  void BeforeDisconnect();

private:
  std::string FHost;
  int32_t FPort = 0;
  std::atomic<bool> FBeforeDisconnect{false};
  std::string FKey;
  std::unique_ptr<TmrvWSHandShakeClient> FHandshake;
};

using TmrvWSOnBeforeHeartBeatEvent = std::function<void(void *, TmrvWSConnection *, bool &)>;
using TmrvWSOnBeforeWatchDogEvent = std::function<void(void *, bool &)>;
using TmrvWSOnBeforeConnectEvent = std::function<void(void *)>;
using TmrvWSOnSSLGetHandler =
    std::function<void(void *, TwsSSLHandler, std::shared_ptr<TmrvTLSHandler> &)>;
using TmrvWSOnSSLAfterCreateHandler = std::function<void(void *, TwsSSLHandler, TmrvTLSHandler *)>;
using TmrvWSOnSSLVerifyPeer =
    std::function<void(void *, const TmrvX509Info &, bool, int32_t, int32_t, bool &)>;

/// The RFC 6455 client component.
///
/// Threads: settings are made before activation, on the thread that owns the client. Connect,
/// Disconnect, SetActive, Start, Stop, the writes and pings may be called from any thread, also
/// from inside its events; Connect, Disconnect and SetActive wait on the calling thread (a UI
/// thread keeps serving hand-overs meanwhile). Activation (TCP connect, TLS handshake, opening
/// request) runs on the thread that calls SetActive/Connect, and on the scheduler's thread for
/// Start, Stop and the watchdog, so that a UI thread never waits for a network. Frames are read on
/// the transport's reader thread. Events run where NotifyEvents says: at once on the reader or
/// scheduler thread under neNoSync, else on the UI thread. At most one activation runs at a
/// time; the state changes only in ConnectionEnabled, ConnectionLost, Activate and Deactivate,
/// under FStateLock. The destructor must not run inside one of the client's own events.
class TmrvWSClient : public TmrvWSComponent_Client_Indy {
public:
  /// The connection's state.
  enum class TState { Closed, Connecting, Open, Closing };

  TmrvWSClient();
  ~TmrvWSClient() override;

  // Settings handed to the transport at each activation.
  int32_t ConnectTimeout = 0;
  int32_t ReadTimeout = -1;
  int32_t WriteTimeout = 0;
  TIdIPVersion IPVersion = Id_IPv4;
  bool UseNagle = false;
  uint16_t BoundPortMin = 0, BoundPortMax = 0;
  int32_t LingerState = -1;
  /// Largest incoming message; a larger one closes the connection with 1009.
  int64_t MaxMessageSize = int64_t(64) << 20;

  TmrvWSOptionsClient &Options() { return FOptions; }
  virtual void SetOptions(const TmrvWSOptionsClient &aValue) { FOptions = aValue; }
  TmrvWSProxy_Options &Proxy() { return FProxy; }
  virtual void SetProxy(const TmrvWSProxy_Options &aValue) { FProxy = aValue; }
  TmrvWSAuthenticationClient_Options &Authentication() { return FAuthentication; }
  void SetAuthentication(const TmrvWSAuthenticationClient_Options &aValue) {
    FAuthentication = aValue;
  }
  TmrvWSQueueClient_Options &QueueOptions() { return FQueueOptions; }
  void SetQueueOptions(const TmrvWSQueueClient_Options &aValue) { FQueueOptions = aValue; }
  TmrvWSSpecifications &Specifications() override {
    FSpecifications.Drafts.Hixie76 = false;
    return FSpecifications;
  }
  /// The registered protocol handlers' names; none in this library.
  std::string Protocol() const { return {}; }

  TmrvWSOnBeforeConnectEvent OnBeforeConnect;
  TmrvWSOnBeforeHeartBeatEvent OnBeforeHeartBeat;
  TmrvWSOnBeforeWatchDogEvent OnBeforeWatchDog;
  TmrvWSOnSSLGetHandler OnSSLGetHandler;
  TmrvWSOnSSLAfterCreateHandler OnSSLAfterCreateHandler;
  TmrvWSOnSSLVerifyPeer OnSSLVerifyPeer;

  /// Whether the transport is connected (true before the upgrade completes).
  bool Active() override;
  void SetActive(bool aValue) override;
  void SetURL(const std::string &aURL) override;
  /// Activates and waits until the connection is open; false on time-out or failure.
  bool Connect(int32_t aTimeout);
  /// Deactivates and waits until the connection is released.
  bool Disconnect(int32_t aTimeout);
  /// Activates on the scheduler's thread and returns at once.
  void Start();
  /// Deactivates on the scheduler's thread and returns at once.
  void Stop();
  void WriteData(const std::string &aText, int32_t aSize = 0,
                 TwsStreaming aStreaming = stmNone) override;
  void WriteData(const TmrvMemoryStream &aStream, int32_t aSize = 0,
                 TwsStreaming aStreaming = stmNone) override;
  std::string WriteAndWaitData(const std::string &aText, int32_t aTimeout) override;
  void Ping(const std::string &aText = {});
  bool Ping(int32_t aTimeout, const std::string &aText = {});
  void RegisterAPI(TmrvComponent_Base *aObject) override;
  void UnRegisterAPI(TmrvComponent_Base *aObject) override;
  /// The current connection, or null.
  std::shared_ptr<TmrvWSConnectionClient> Connection() const;
  /// True while an activation runs.
  bool Connecting() const;
  TState State() const;

  void ArmHeartBeat() override;
  void DisarmHeartBeat() override;
  void ArmHeartBeatTimeout() override;
  void DisarmHeartBeatTimeout() override;
  void ArmWatchDog() override;
  void DropWatchDog() override;
  bool WatchDogArmed();
  /// The watchdog's wait before attempt aStep (0: the first after a loss) of a back-off.
  static std::chrono::milliseconds WatchDogDelay(const TmrvWSWatchDogClient_Options &aOptions,
                                                 int32_t aStep);

protected:
  virtual void StopReading();
  virtual void PrepareTLS();
  virtual void CreateTLSHandler(TwsSSLHandler aType, std::shared_ptr<TmrvTLSHandler> &aHandler);
  virtual void TLSPassword(std::string &aPassword) { aPassword = FTLSOptions.Password; }
  virtual bool VerifyPeer(const TmrvX509Info &aCertificate, bool aOk, int32_t aDepth,
                          int32_t aError);
  virtual void TCPConnected();
  void TCPStatus(TIdStatus aStatus, const TmrvWSCustomClient *aTransport = nullptr);
  void TCPDisconnected(const TmrvWSCustomClient *aTransport = nullptr);
  /// Takes the current connection (atomically) and routes its loss.
  void DispatchDisconnectCurrent();
  /// The one door for a loss: takes the connection (only one caller gets it), sets Closed,
  /// stops the heartbeat, raises OnDisconnect once and arms the watchdog unless the
  /// application asked for the loss.
  /// (With aTransport, only when the current connection is that transport's.)
  void ConnectionLost(const TmrvWSCustomClient *aTransport = nullptr);
  /// The current connection when it rides on aTransport, else null.
  std::shared_ptr<TmrvWSConnectionClient> ConnectionOf(const TmrvWSCustomClient *aTransport) const;
  /// The transport of one activation: the socket and its filters, one deadline for all of them.
  std::shared_ptr<TmrvWSCustomClient> BuildTransport();
  void PrepareAuthentication();
  /// Closes a transport no longer in use and frees the retired ones whose reader has ended
  /// (with aWait, all but the calling thread's own, waiting for them).
  void RetireTransport(std::shared_ptr<TmrvWSCustomClient> aTransport, bool aWait);
  /// Makes an activation in progress fail at once.
  void AbortActivation();
  /// Wakes every WaitState; called after each change of what they wait for, outside FStateLock.
  void StateChanged();
  /// Waits until aDone (called under FStateLock) holds, at most aTimeout ms (-1: no bound).
  bool WaitState(const std::function<bool()> &aDone, int32_t aTimeout);
  void RunJob(TmrvWSScheduler::TJob aJob);
  void ConnectionEnabled(TmrvWSConnectionClient *aConnection);
  void ConnectionHandshake(TmrvWSConnectionClient *aConnection, std::vector<std::string> &aHeaders);
  void ConnectionClosing(TmrvWSConnectionClient *aConnection);
  /// Reports the exception being handled, raised by an event handler, through OnException.
  void HandlerFailed(const TmrvWSConnectionPtr &aConnection, const std::string &aError);
  /// Runs `aDispatch` with the connection's reference (the read batch's on the reader thread,
  /// no other taken per message); what the handler raises goes to `HandlerFailed`.
  template <class TDispatch>
  void DispatchReceived(TmrvWSConnection *aConnection, TDispatch aDispatch);
  void OnClientMessageEvent(TmrvWSConnection *aConnection, const std::string &aText);
  void OnClientBinaryEvent(TmrvWSConnection *aConnection, const TmrvMemoryStream &aData);
  void OnClientFragmentedEvent(TmrvWSConnection *aConnection, const TmrvMemoryStream &aData,
                               TOpcode aOpCode, bool aContinuation);
  bool OnReaderData(const TmrvWSCustomClient *aTransport);
  void OnReaderCycle();
  void OnReaderException(std::exception_ptr aE, const std::string &aMessage, bool aGraceful,
                         const TmrvWSCustomClient *aTransport);
  bool RequestSession();
  virtual void HeartBeatTick();
  virtual void HeartBeatTimeoutTick();
  virtual void WatchDogTick();
  static std::string PingText(const std::string &aText);
  void Activate();
  void Deactivate();

  // Under FStateLock: the state, the transport and connection of the current activation.
  mutable std::mutex FStateLock;
  std::condition_variable FStateChanged;
  TState FState = TState::Closed;
  bool FActivating = false;
  bool FAbortActivation = false;
  std::thread::id FActivationThread;
  std::thread::id FLossThread;                   // the thread raising OnDisconnect of a loss
  const void *FConnectRaising = nullptr;         // the connection whose OnConnect is being raised
  std::thread::id FConnectThread;                // and the thread raising it
  TmrvWSScheduler::TClock::time_point FOpenedAt; // when the current connection opened
  /// The opening's bound (ms) for the activation running: ConnectTimeout, or what is left of
  /// the time-out of the Connect that started it when that is shorter. Set and read by the
  /// activating thread only.
  int32_t FOpeningTimeout = 0;
  /// Attempts of the watchdog's back-off since it last started again.
  std::atomic<int32_t> FBackOffStep{0};

  std::shared_ptr<TmrvWSCustomClient> FTCPClient;
  std::vector<std::shared_ptr<TmrvWSCustomClient>> FRetiredTransports;
  std::shared_ptr<TmrvWSConnectionClient> FWSConnection;

  std::shared_ptr<TmrvTLSHandler> FHandlerSSL;
  std::atomic<bool> FThreadStart{false};
  TmrvWSProxy_Options FProxy;
  TmrvWSAuthenticationClient_Options FAuthentication;
  TmrvWSOptionsClient FOptions;
  TmrvWSQueueClient_Options FQueueOptions;
  /// Heartbeat, heartbeat time-out, watchdog, Start and Stop; made first, ended first.
  std::unique_ptr<TmrvWSScheduler> FScheduler;
};
