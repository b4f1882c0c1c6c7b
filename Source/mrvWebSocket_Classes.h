// The WebSocket connection: options, events, queues and pings shared by every transport of it.
#pragma once

#include "mrvBase_Classes.h"
#include "mrvSocket_Classes.h"
#include "mrvWebSocket_Classes_Queues.h"
#include "mrvWebSocket_Extensions.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

/// The networking library's exception; what() is one of its fixed English texts.
class TmrvWSException : public TmrvException {
public:
  using TmrvException::TmrvException;
};

/// Form of the length field of the frame being read.
enum TPayload { pa7bits, pa16bits, pa64bits };

/// How fragmented messages are reported.
enum TwsFragmentedMessages { frgOnlyBuffer, frgOnlyFragmented, frgAll };

/// The wire value of an opcode, and back.
uint8_t OpcodeToByte(TOpcode aOpCode);
/// "continuation", "text", "binary", "close", "ping", "pong", else "none".
std::string OpcodeName(TOpcode aOpCode);
/// True for close, ping and pong.
inline bool IsControlOpcode(TOpcode aOpCode) {
  return aOpCode == opClose || aOpCode == opPing || aOpCode == opPong;
}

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
  uint32_t FMaskIndex;
  TOpcode FOpCode;
  TPayload FPayLoad;
  int64_t FPayLoadLength; // bytes still to read, later the payload size
  uint32_t FPLState;
  std::string FReadBuffer;
  bool FReadMasked;
  uint32_t FState;
  TmrvMemoryStream FStream;
  uint8_t Mask[4];
  void Clear() {
    FContinuation = FFragmented = FReadMasked = false;
    FMaskIndex = FPLState = FState = 0;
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
class TmrvWSConnection : public TmrvTCPConnection {
public:
  using TimePoint = std::chrono::system_clock::time_point;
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
  TimePoint FirstPing() const { return TimePoint(std::chrono::milliseconds(FFirstPing.load())); }
  void ResetFirstPing() { FFirstPing.store(0); }
  /// Text of the last matched pong.
  std::string Pong() const;

  virtual std::string URL() const { return {}; }
  virtual void Disconnect(int32_t aCode = 1000);
  virtual void SendClose(int32_t aCode) = 0;
  virtual void Close(int32_t aCode = 1000);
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
  static int64_t NowMs();
  void SetEnabled(bool aValue) { FEnabled.store(aValue, std::memory_order_release); }

  TmrvWSExtensions FExtensions;
  std::unique_ptr<TmrvQueueList> FQueueLevel0, FQueueLevel1, FQueueLevel2;
  std::mutex FQueueCreateLock;
  std::atomic<int32_t> FCloseCode{0};
  std::string FCloseReason;
  mutable std::mutex FTextLock; // FCloseReason, FPong
  std::atomic<int64_t> FLastPing{0}, FLastPong{0}, FFirstPing{0};
  std::string FPong;
  std::atomic<bool> FEnabled{false};
  std::vector<std::string> FSubscriptions;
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
  std::shared_ptr<TmrvIOHandler> FIOHandler;
};
