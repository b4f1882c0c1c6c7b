// The WebSocket connection: options, events, queues and pings shared by every transport of it.
#pragma once

#include "mrvBase_Classes.h"
#include "mrvSocket_Classes.h"
#include "mrvWebSocket_Classes_Queues.h"
#include "mrvWebSocket_Extensions.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

/// Form of the length field of the frame being read.
enum TPayload { pa7bits, pa16bits, pa64bits };
/// Where the reader is within the frame of a message: gathering its header, or its payload.
enum TwsReadState : uint32_t { rsHeader, rsPayload };

/// How fragmented messages are reported.
enum TwsFragmentedMessages { frgOnlyBuffer, frgOnlyFragmented, frgAll };

/// Binary payload of a message; a plain byte string.
struct TmrvMemoryStream {
  std::string Data;
  size_t Size() const { return Data.size(); }
  bool Empty() const { return Data.empty(); }
};

/// Whether aData is well-formed UTF-8 (RFC 3629).
bool IsValidUTF8(const uint8_t *aData, size_t aSize);

/// The reassembly record of one message being read.
struct TmrvWSMsg {
  TmrvWSMsg() { Clear(); }
  bool FContinuation;
  bool FFragmented;
  TOpcode FOpCode;
  TPayload FPayLoad;
  int64_t FPayLoadLength; // bytes still to read, later the payload size
  std::string FReadBuffer;
  bool FReadMasked;
  TwsReadState FState;
  TmrvMemoryStream FStream;
  uint8_t Mask[4];
  void Clear() {
    FContinuation = FFragmented = FReadMasked = false;
    FState = rsHeader;
    FOpCode = opNone;
    FPayLoad = pa7bits;
    FPayLoadLength = 0;
    ClearReadBuffer();
    ClearStream();
    Mask[0] = Mask[1] = Mask[2] = Mask[3] = 0;
  }
  // Clearing keeps the capacity: the next message reuses the memory.
  void ClearStream() { FStream.Data.clear(); }
  void ClearReadBuffer() { FReadBuffer.clear(); }
  TmrvMemoryStream &Stream() { return FStream; }
};

class TmrvWSConnection;
using TmrvWSMessageEvent = std::function<void(TmrvWSConnection *, const std::string &)>;
using TmrvWSBinaryEvent = std::function<void(TmrvWSConnection *, const TmrvMemoryStream &)>;
using TmrvWSFragmentedEvent =
    std::function<void(TmrvWSConnection *, const TmrvMemoryStream &, TOpcode, bool)>;
using TmrvWSSubscriptionEvent = std::function<void(TmrvWSConnection *, const std::string &)>;

/// A WebSocket connection: options, events, outgoing queues, ping and pong times, subscriptions.
class TmrvWSConnection : public TmrvTCPConnection,
                         public std::enable_shared_from_this<TmrvWSConnection> {
public:
  /// Ping and pong times are on the steady clock: a clock set back or forward moves none of them.
  using TimePoint = std::chrono::steady_clock::time_point;
  TmrvWSConnection();
  ~TmrvWSConnection() override;

  // Options (set before the connection is used).
  bool ValidateUTF8 = false;
  bool RaiseDisconnectExceptions = true;
  bool Masked = false;
  bool CleanDisconnect = true;
  TwsFragmentedMessages FragmentedMessages = frgOnlyBuffer;
  TmrvWSQueueOptions QueueOptions;
  TmrvWSExtensions &Extensions() { return FExtensions; }
  virtual void SetExtensions(const TmrvWSExtensions &aValue) { FExtensions = aValue; }

  TmrvWSMessageEvent OnMessage;
  TmrvWSBinaryEvent OnBinary;
  TmrvWSFragmentedEvent OnFragmented;
  TmrvWSSubscriptionEvent OnSubscription, OnUnSubscription;

  bool Enabled() const { return FEnabled.load(std::memory_order_acquire); }
  int32_t CloseCode() const { return FCloseCode.load(); }
  std::string CloseReason() const;
  TimePoint LastPing() const { return TimePoint(std::chrono::milliseconds(FLastPing.load())); }
  TimePoint LastPong() const { return TimePoint(std::chrono::milliseconds(FLastPong.load())); }
  /// When the oldest ping still waiting for its pong was sent; zero when every ping sent has
  /// been answered. The heartbeat time-out measures its age.
  TimePoint FirstPing() const { return TimePoint(std::chrono::milliseconds(FFirstPing.load())); }
  /// Text of the last matched pong.
  std::string Pong() const;

  virtual std::string URL() const { return {}; }
  virtual void Disconnect(int32_t aCode = ccNormal);
  virtual void SendClose(int32_t aCode) = 0;
  virtual void Close(int32_t aCode = ccNormal);
  /// Sends (or queues) a ping.
  virtual void Ping(const std::string &aText);
  /// Sends a ping and waits up to aTimeout ms for the matching pong.
  bool Ping(const std::string &aText, int32_t aTimeout);
  virtual void SendPing(const std::string &aText) = 0;
  virtual void SendText(const std::string &aText, int32_t aSize, TwsStreaming aStreaming) = 0;
  virtual void SendStream(const TmrvMemoryStream &aStream, int32_t aSize,
                          TwsStreaming aStreaming) = 0;
  /// Sends a text message now, or queues it when the text queue level asks for it.
  void WriteData(const std::string &aText, int32_t aSize, TwsStreaming aStreaming);
  void WriteData(const TmrvMemoryStream &aStream, int32_t aSize, TwsStreaming aStreaming);
  /// Sends a text and waits up to aTimeout ms for the next text message; empty on time-out.
  std::string WriteAndWaitData(const std::string &aText, int32_t aTimeout);

  void DoSubscribe(const std::string &aChannels);
  void DoUnSubscribe(const std::string &aChannels);
  bool Subscribed(const std::string &aChannels);
  std::vector<std::string> Subscriptions();

  /// The queue list of a level (created on first use), or nullptr for qmNone.
  TmrvQueueList *QueueList(TwsQueueMsgLevels aLevel);
  /// Moves the items of one level out (empty when the list was never made).
  std::vector<TmrvQueueObject> TakeQueue(TwsQueueMsgLevels aLevel);

protected:
  void DoFirstDisconnected() override;
  void Enqueue(TwsQueueMsgLevels aLevel, TmrvQueueObject aItem);
  /// A write was queued: whoever sends the queues (the reader thread's cycle) is woken.
  virtual void Queued() {}
  static int64_t NowMs();
  void SetEnabled(bool aValue) { FEnabled.store(aValue, std::memory_order_release); }

  TmrvWSExtensions FExtensions;
  std::unique_ptr<TmrvQueueList> FQueueLevel0, FQueueLevel1, FQueueLevel2;
  std::mutex FQueueCreateLock;
  std::atomic<int32_t> FCloseCode{0};
  std::string FCloseReason;
  mutable std::mutex FTextLock; // FCloseReason, FPong
  std::condition_variable FPongArrived;
  std::atomic<int64_t> FLastPing{0}, FLastPong{0}, FFirstPing{0};
  std::string FPong;
  std::atomic<bool> FEnabled{false};
  std::vector<std::string> FSubscriptions;
};

/// One happening of a connection, waiting to reach the handlers. Every kind travels in one
/// queue, so handlers see the happenings in the order they occurred; the payload is moved in
/// and out, never copied on the way.
struct TmrvWSEvent {
  struct Connected {};
  struct Disconnected {
    int32_t Code = 0; // the close code received, 0 when none
  };
  struct Message {
    std::string Text;
  };
  struct Binary {
    TmrvMemoryStream Data;
  };
  struct Fragment {
    TmrvMemoryStream Data;
    TOpcode OpCode = opNone;
    bool Continuation = false;
  };
  struct Error {
    std::string Text;
  };
  struct Exception {
    std::string Text;
    std::exception_ptr E; // a copy owned by this event, or null
  };
  using TKind = std::variant<Connected, Disconnected, Message, Binary, Fragment, Error, Exception>;

  /// Keeps its connection allocated until the event is gone; null only for a stray exception.
  std::shared_ptr<TmrvWSConnection> Connection;
  TKind What;
};

/// Adds the transport primitives: the buffered I/O handler the connection reads and writes.
class TmrvWSConnection_Abstract : public TmrvWSConnection {
public:
  virtual size_t InputBufferSize() { return FIOHandler ? FIOHandler->InputBufferSize() : 0; }
  virtual size_t ReadAvailable(uint8_t *aDest, size_t aCount);
  virtual void WriteRaw(const uint8_t *aData, size_t aSize);
  virtual void WriteLine(const std::string &aLine) { FIOHandler->WriteLn(aLine); }
  virtual void WriteBufferOpen() { FIOHandler->WriteBufferOpen(); }
  virtual void WriteBufferFlush() { FIOHandler->WriteBufferFlush(); }
  virtual void WriteBufferClose() { FIOHandler->WriteBufferClose(); }
  const std::shared_ptr<TmrvIOHandler> &IOHandler() const { return FIOHandler; }

protected:
  void Queued() override {
    if (FIOHandler)
      FIOHandler->Wake();
  }
  std::shared_ptr<TmrvIOHandler> FIOHandler;
};

// ==================================================================== component settings

/// Which protocol versions the component speaks.
struct TmrvWSDrafts {
  bool Hixie76 = false;
};
struct TmrvWSSpecifications {
  TmrvWSDrafts Drafts;
  bool RFC6455 = true;
  bool RFC8441 = false;
};

/// Traffic log settings.
struct TmrvWSLogFile {
  bool Enabled = false;
  std::string FileName;
  bool UnMaskFrames = true;
};

/// Heartbeat: a ping every Interval seconds; with a Timeout, close when pongs stop coming.
struct TmrvWSHeartBeat_Options {
  bool Enabled = false;
  int32_t Interval = 300;
  int32_t Timeout = 0;
};

/// Watchdog: reactivate while disconnected; Attempts 0 = no limit. The first attempt after a
/// loss starts after a random 0 to FirstDelay ms; each following one waits Factor times longer
/// (+-20 % jitter), up to Interval seconds, which stays the gap between attempts from then on. A
/// connection that stayed open for a minute starts the back-off again.
struct TmrvWSWatchDogClient_Options {
  bool Enabled = false;
  int32_t Interval = 10;
  int32_t Attempts = 0;
  int32_t FirstDelay = 500; // ms
  double Factor = 2.0;
};

/// TCP keep-alive of the socket (milliseconds).
struct TmrvTCPKeepAlive {
  bool Enabled = false;
  int32_t Interval = 1000;
  int32_t Time = 7200000;
};

/// Throughput limit of the transport.
struct TmrvWSThrottle {
  bool Enabled = false;
  int32_t BitsPerSec = 0;
};

// ==================================================================== components

class TmrvWSComponent_WSClient;

using TmrvWSConnectEvent = std::function<void(TmrvWSConnection *)>;
using TmrvWSDisconnectEvent = std::function<void(TmrvWSConnection *, int32_t)>;
using TmrvWSErrorEvent = std::function<void(TmrvWSConnection *, const std::string &)>;
using TmrvExceptionEvent = std::function<void(TmrvWSConnection *, const std::exception &)>;
using TmrvWSHandshakeEvent = std::function<void(TmrvWSConnection *, std::vector<std::string> &)>;
using TmrvWSConnectionPtr = std::shared_ptr<TmrvWSConnection>;

/// The seven connection events, the notification modes and lists, held messages and reports.
class TmrvWSComponent_Base : public TmrvSocketComponent_Base {
public:
  TmrvWSComponent_Base();
  ~TmrvWSComponent_Base() override;

  TmrvWSConnectEvent OnConnect;
  TmrvWSDisconnectEvent OnDisconnect;
  TmrvWSMessageEvent OnMessage;
  TmrvWSBinaryEvent OnBinary;
  TmrvWSFragmentedEvent OnFragmented;
  TmrvWSErrorEvent OnError;
  TmrvExceptionEvent OnException;

  virtual void ReleaseConnection(const TmrvWSConnectionPtr &aConnection);
  virtual void DeliverConnect(TmrvWSConnection *aConnection);
  virtual void DeliverDisconnect(TmrvWSConnection *aConnection, int32_t aCode);
  virtual void DeliverMessage(const TmrvWSConnectionPtr &aConnection, const std::string &aText);
  virtual void DeliverBinary(const TmrvWSConnectionPtr &aConnection, const TmrvMemoryStream &aData);
  virtual void DeliverFragmented(const TmrvWSConnectionPtr &aConnection,
                                 const TmrvMemoryStream &aData, TOpcode aOpCode,
                                 bool aContinuation);
  virtual void DeliverError(TmrvWSConnection *aConnection, const std::string &aError);
  virtual void DeliverException(TmrvWSConnection *aConnection, const std::string &aError,
                                std::exception_ptr aE);
  virtual void DispatchConnect(const TmrvWSConnectionPtr &aConnection);
  virtual void DispatchDisconnect(const TmrvWSConnectionPtr &aConnection);
  virtual void DispatchMessage(const TmrvWSConnectionPtr &aConnection, const std::string &aText);
  virtual void DispatchBinary(const TmrvWSConnectionPtr &aConnection,
                              const TmrvMemoryStream &aData);
  virtual void DispatchFragmented(const TmrvWSConnectionPtr &aConnection,
                                  const TmrvMemoryStream &aData, TOpcode aOpCode,
                                  bool aContinuation);
  virtual void DispatchError(const TmrvWSConnectionPtr &aConnection, const std::string &aError);
  virtual void DispatchException(const TmrvWSConnectionPtr &aConnection, const std::string &aError,
                                 std::exception_ptr aE);
  virtual void DispatchStrayException(const std::string &aError, std::exception_ptr aE);
  /// OnError, then the connection is closed; never raises.
  void ReportError(const TmrvWSConnectionPtr &aConnection, const std::string &aError);
  /// OnException, then the connection is closed; never raises.
  virtual void ReportException(const TmrvWSConnectionPtr &aConnection, const std::string &aError,
                               std::exception_ptr aE);

  bool QueueMessages() const { return FQueueMessages.load(); }
  virtual void SetQueueMessages(bool aValue);
  void QueueClear() { ClearHeldMessages(); }
  virtual void ReleaseHeldMessages();
  virtual void ClearHeldMessages();

protected:
  /// Under neNoSync delivers aEvent at once on this thread; otherwise appends it to the one
  /// event queue and posts (neAsynchronous) or runs and waits for (neSynchronous) the drain on
  /// the UI thread.
  void Notify(TmrvWSEvent aEvent);
  /// Delivers the queued events in the order they arrived. A drain already running (a nested
  /// one in a handler, or another thread's when no UI thread is installed) delivers them.
  void Drain();
  /// Hands one event to the delivery operation of its kind.
  void Deliver(TmrvWSEvent &aEvent);
  /// Holds a message while QueueMessages is set (true when held). Built only when held, so
  /// that a message delivered at once is never copied.
  template <class TMake> bool Hold(const TmrvWSConnectionPtr &aConnection, TMake &&aMake) {
    if (!FQueueMessages.load())
      return false;
    FHeld.Add({aConnection, TmrvWSEvent::TKind(aMake())});
    return true;
  }
  /// Runs aCall on the UI thread (posted or waited for by NotifyEvents) while this component lives.
  void HandOver(std::function<void()> aCall, bool aWait);
  /// Stops hand-overs already posted from reaching a component that is going away.
  void KillHandOvers() { FGuard->Kill(); }

  std::atomic<bool> FQueueMessages{false};
  std::atomic<bool> FQueueProcessing{false};
  std::mutex FEventLock;             // FEvents and FDraining
  std::deque<TmrvWSEvent> FEvents;   // waiting for the drain, oldest first
  bool FDraining = false;            // a drain is delivering FEvents
  TmrvThreadList<TmrvWSEvent> FHeld; // messages held while QueueMessages is set, oldest first
  std::shared_ptr<TmrvLifeGuard> FGuard = std::make_shared<TmrvLifeGuard>();
};

enum TwsTLSVersions { tlsUndefined, tls1_0, tls1_1, tls1_2, tls1_3 };
enum TwsTLSIOHandler { iohOpenSSL, iohSChannel };
enum TwsOpenSSLAPI { oslAPI_1_0, oslAPI_1_1 };
enum TwsOpenSSLLibPath { oslpNone, oslpDefaultFolder };
enum TwsProxy { pxyHTTP, pxySocks4, pxySocks4A, pxySocks5 };
enum TwsSSLHandler { sslClient, sslServer, sslSession, sslProxy, sslLoadBalancer };

/// OpenSSL is linked at build time here, so these two choices have nothing left to decide.
struct TmrvOpenSSLClient_Options {
  TwsOpenSSLAPI APIVersion = oslAPI_1_0;
  TwsOpenSSLLibPath LibPath = oslpNone;
};

/// TLS settings.
struct TmrvWSTLS_Options {
  std::string CertFile, KeyFile, Password, RootCertFile;
  bool VerifyCertificate = false;
  int32_t VerifyDepth = 0;
  TwsTLSVersions Version = tlsUndefined;
  std::vector<std::string> ALPNProtocols;
  TwsTLSIOHandler IOHandler = iohOpenSSL;
  TmrvOpenSSLClient_Options OpenSSL_Options;
};

/// Proxy settings.
struct TmrvWSProxy_Options {
  bool Enabled = false;
  std::string Host, Password;
  int32_t Port = 8080;
  TwsProxy ProxyType = pxyHTTP;
  std::string Username;
};

/// What a component needs from the API that rides on it (an exchange feed, say). The API
/// component implements it, so that the component depends only on this, never on the API's own
/// unit: calls go down from an API to its client, and up only through this interface.
class ImrvWSAPI {
public:
  virtual ~ImrvWSAPI() = default;
  /// The API's own event dispatch: each happening the component routes to the API arrives
  /// there, and the API queues and delivers it on its own.
  virtual TmrvWSComponent_Base &Dispatcher() = 0;
  /// True while the API takes the raw texts: it sees each text first (DoRawMessage), and the
  /// component raises its own events as if no API were attached.
  virtual bool RawMode() const = 0;
  virtual void DoRawMessage(const std::string &aText) = 0;
  /// Attaches to (or, with nullptr, detaches from) a client.
  virtual void SetClient(TmrvWSComponent_WSClient *aClient) = 0;
  /// Runs before the client activates.
  virtual void DoBeforeConnect() = 0;
  /// The URL the client connects to; empty leaves the client's own.
  virtual std::string GetURL() = 0;
  /// True when the API kept the connection alive itself instead of the client's ping.
  virtual bool DoHeartBeat() = 0;
};

/// Adds the attached API, specifications, traffic log, heartbeat, watchdog, extensions and the
/// handshake hand-off; routes happenings to an attached API.
class TmrvWSComponent : public TmrvWSComponent_Base {
public:
  TmrvWSComponent();
  ~TmrvWSComponent() override;

  TmrvWSHandshakeEvent OnHandshake;

  virtual void RegisterAPI(TmrvComponent_Base *aObject);
  virtual void UnRegisterAPI(TmrvComponent_Base *aObject);
  /// The attached API, or null.
  ImrvWSAPI *API() const {
    std::lock_guard<std::mutex> lock(FAPILock);
    return FAPI;
  }
  virtual TmrvWSSpecifications &Specifications() { return FSpecifications; }
  virtual void SetSpecifications(const TmrvWSSpecifications &aValue) { FSpecifications = aValue; }
  TmrvWSLogFile &LogFile() { return FLogFile; }
  virtual void SetLogFile(const TmrvWSLogFile &aValue) { FLogFile = aValue; }
  TmrvWSHeartBeat_Options &HeartBeat() { return FHeartBeat; }
  virtual void SetHeartBeat(const TmrvWSHeartBeat_Options &aValue) { FHeartBeat = aValue; }
  TmrvTCPKeepAlive &TCPKeepAlive() { return FTCPKeepAlive; }
  TmrvWSExtensions &Extensions() { return FExtensions; }
  virtual void SetExtensions(const TmrvWSExtensions &aValue) { FExtensions = aValue; }
  int32_t WatchDogAttempts() const { return FWatchDogAttempts.load(); }
  void ResetWatchDogAttempts() { FWatchDogAttempts.store(0); }

  void DispatchConnect(const TmrvWSConnectionPtr &aConnection) override;
  void DispatchDisconnect(const TmrvWSConnectionPtr &aConnection) override;
  void DispatchMessage(const TmrvWSConnectionPtr &aConnection, const std::string &aText) override;
  void DispatchBinary(const TmrvWSConnectionPtr &aConnection,
                      const TmrvMemoryStream &aData) override;
  void DispatchFragmented(const TmrvWSConnectionPtr &aConnection, const TmrvMemoryStream &aData,
                          TOpcode aOpCode, bool aContinuation) override;
  void DispatchError(const TmrvWSConnectionPtr &aConnection, const std::string &aError) override;
  void DispatchException(const TmrvWSConnectionPtr &aConnection, const std::string &aError,
                         std::exception_ptr aE) override;

  virtual void ArmHeartBeat() {}
  virtual void DisarmHeartBeat() {}
  virtual void ArmHeartBeatTimeout() {}
  virtual void DisarmHeartBeatTimeout() {}
  virtual void ArmWatchDog() {}
  virtual void DropWatchDog() {}
  /// Sends the queued writes of levels 0, 1, 2 on an open connection.
  virtual void FlushQueuedWrites(const TmrvWSConnectionPtr &aConnection);
  virtual void DeliverHandshake(TmrvWSConnection *aConnection, std::vector<std::string> &aHeaders);
  /// OnHandshake: at once under neNoSync, else on the UI thread while this thread waits.
  virtual void DispatchHandshake(TmrvWSConnection *aConnection, std::vector<std::string> &aHeaders);

protected:
  /// The attached API for the calls of one happening: while it lives, UnRegisterAPI waits, so
  /// that no thread calls into an API that has been detached (and may be going away).
  class TAPIRef {
  public:
    /// aOwned false: the API is held by someone else (a read batch) and not let go here.
    TAPIRef(TmrvWSComponent *aOwner, ImrvWSAPI *aAPI, bool aOwned = true)
        : FOwner(aOwner), FAPI(aAPI), FOwned(aOwned) {}
    TAPIRef(const TAPIRef &) = delete;
    TAPIRef &operator=(const TAPIRef &) = delete;
    ~TAPIRef() {
      if (FAPI && FOwned)
        FOwner->ReleaseAPI();
    }
    explicit operator bool() const { return FAPI != nullptr; }
    ImrvWSAPI *operator->() const { return FAPI; }

  private:
    TmrvWSComponent *FOwner;
    ImrvWSAPI *FAPI;
    bool FOwned;
  };
  /// The attached API (empty when none), held for the caller's use.
  TAPIRef UseAPI();
  /// The attached API for one received message: the hold of the current read batch when this
  /// thread runs one for this component (taken at its first message), else as UseAPI.
  TAPIRef UseAPIForMessage();

  /// One read batch of a reader thread, from the reader's data callback to its return: the
  /// messages of a batch share one hold of the attached API (taken at the first message, let
  /// go by End at the end of each batch of buffered bytes) and the reader's reference to the
  /// connection.
  class TReadBatch {
  public:
    TReadBatch(TmrvWSComponent *aOwner, const TmrvWSConnectionPtr &aConnection)
        : FOwner(aOwner), FConnection(aConnection), FPrevious(tReadBatch) {
      tReadBatch = this;
    }
    ~TReadBatch() {
      End();
      tReadBatch = FPrevious;
    }
    TReadBatch(const TReadBatch &) = delete;
    TReadBatch &operator=(const TReadBatch &) = delete;
    /// Lets go of the API held; a later message of the batch takes it again.
    void End() {
      if (!FHeld)
        return;
      FHeld = false;
      if (FAPI) {
        FAPI = nullptr;
        FOwner->ReleaseAPI();
      }
    }

  private:
    friend class TmrvWSComponent;
    TmrvWSComponent *FOwner;
    const TmrvWSConnectionPtr &FConnection;
    TReadBatch *FPrevious;
    ImrvWSAPI *FAPI = nullptr;
    uint64_t FAPIChanges = 0; // the component's count of attachments when the hold was taken
    bool FHeld = false;
  };
  /// Ends the batch of buffered bytes that this thread reads for this component, if any.
  void EndReadBatch() {
    if (tReadBatch && tReadBatch->FOwner == this)
      tReadBatch->End();
  }
  /// The reference to aConnection that this thread's read batch for this component keeps, or
  /// null.
  const TmrvWSConnectionPtr *ReadBatchConnection(const TmrvWSConnection *aConnection) const {
    if (tReadBatch && tReadBatch->FOwner == this && tReadBatch->FConnection.get() == aConnection)
      return &tReadBatch->FConnection;
    return nullptr;
  }
  /// Attaches aAPI, set up completely, for the calls that follow.
  void AttachAPI(ImrvWSAPI *aAPI);

  TmrvWSSpecifications FSpecifications;
  TmrvWSLogFile FLogFile;
  TmrvWSHeartBeat_Options FHeartBeat;
  TmrvTCPKeepAlive FTCPKeepAlive;
  TmrvWSExtensions FExtensions;
  std::atomic<int32_t> FWatchDogAttempts{0};
  std::atomic<bool> FWatchDogEnabled{false};
  TmrvCriticalSection FSyncHandshake;

private:
  static inline thread_local TReadBatch *tReadBatch = nullptr;
  /// Registers the calling thread as a user of the attached API (if any) and returns it, with
  /// the count of attachments and detachments so far in aChanges.
  ImrvWSAPI *HoldAPI(uint64_t *aChanges = nullptr);
  void ReleaseAPI();
  // The attached API and the threads using it now, under FAPILock.
  mutable std::mutex FAPILock;
  std::condition_variable FAPIReleased;
  ImrvWSAPI *FAPI = nullptr;
  std::atomic<uint64_t> FAPIChanges{0}; // raised (under FAPILock) whenever FAPI changes
  std::vector<std::thread::id> FAPIUsers;
};

/// Adds connection release (delayed under neNoSync), the watchdog settings and the abstract
/// writes of a client.
class TmrvWSComponent_Client : public TmrvWSComponent {
public:
  TmrvWSComponent_Client();
  bool FreeConnectionOnDestroy() const { return FFreeConnectionOnDestroy.load(); }
  void SetNotifyEvents(TwsNotifyEvent aValue) override;
  void ReleaseConnection(const TmrvWSConnectionPtr &aConnection) override;
  void DeliverConnect(TmrvWSConnection *aConnection) override;
  TmrvWSWatchDogClient_Options &WatchDog() { return FWatchDog; }
  virtual void SetWatchDog(const TmrvWSWatchDogClient_Options &aValue) { FWatchDog = aValue; }
  virtual void WriteData(const std::string &aText, int32_t aSize = 0,
                         TwsStreaming aStreaming = stmNone) = 0;
  virtual void WriteData(const TmrvMemoryStream &aStream, int32_t aSize = 0,
                         TwsStreaming aStreaming = stmNone) = 0;
  virtual std::string WriteAndWaitData(const std::string &aText, int32_t aTimeout) = 0;
  virtual void SetURL(const std::string &aURL) = 0;

protected:
  std::atomic<bool> FFreeConnectionOnDestroy{false};
  TmrvWSConnectionPtr FDelayedFreeConnection;
  std::mutex FDelayedLock;
  TmrvWSWatchDogClient_Options FWatchDog;
};

/// Adds host, port, TLS and the active state.
class TmrvWSComponent_WSClient : public TmrvWSComponent_Client {
public:
  std::string Host;
  int32_t Port = 80;
  bool TLS = false;
  TmrvWSTLS_Options &TLSOptions() { return FTLSOptions; }
  virtual void SetTLSOptions(const TmrvWSTLS_Options &aValue) { FTLSOptions = aValue; }
  virtual bool Active() = 0;
  virtual void SetActive(bool aValue) = 0;

protected:
  TmrvWSTLS_Options FTLSOptions;
};
