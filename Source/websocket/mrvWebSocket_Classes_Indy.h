// The RFC 6455 frame reader and writer of a connection bound to a buffered transport.
#pragma once

#include "mrvSocket_Intercepts.h"
#include "mrvWebSocket_Classes.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

/// Frame reader and writer, close handling and the ping list.
class TmrvWSConnection_Base_Indy : public TmrvWSConnection_Abstract {
public:
  TmrvWSConnection_Base_Indy();
  ~TmrvWSConnection_Base_Indy() override;

  /// Largest payload chunk taken per read step.
  int32_t FReadBufferSize = 16384;
  /// How long the read routine waits for more data once the buffer is empty (ms). 0: it returns
  /// at once, and the reader thread waits on the socket (woken for its end) until more comes.
  int32_t FReadTimeOut = 0;
  /// Largest message (all its frames together) that is read; a larger one fails the
  /// connection with 1009. 0 = no limit but the frame format's.
  int64_t MaxMessageSize = int64_t(64) << 20;

  virtual bool TransportAttached() const { return FIOHandler != nullptr; }
  /// Ends the connection: optional close frame, transport closed; raises aText when given.
  virtual void DoDisconnect(const std::string &aText, int32_t aCode);
  /// Closes the transport without notice to the peer.
  virtual void DisconnectPeer();
  virtual void InputBufferClear();
  void Disconnect(int32_t aCode = ccNormal) override;
  void SendClose(int32_t aCode) override;
  /// Records the ping and queues it; it is written at once when the write lock is free, else
  /// by the thread that holds it, when that thread lets it go. Never waits for the lock.
  void SendPing(const std::string &aText) override;
  /// Records the ping and hands it to the reader thread, which writes it: the calling thread
  /// (the heartbeat's) never waits for the lock nor for a peer that does not read.
  void PostPing(const std::string &aText);
  /// Writes the queued pongs and pings if the write lock is free; never waits for it.
  void FlushControls();
  void SendText(const std::string &aText, int32_t aSize, TwsStreaming aStreaming) override;
  void SendStream(const TmrvMemoryStream &aStream, int32_t aSize, TwsStreaming aStreaming) override;
  void AbortConnection() override;
  /// The read routine: consumes what is buffered (waiting at most FReadTimeOut for more).
  virtual void DoReadData(bool aMaskRequired);
  /// Stops the read loop at its next check.
  void SetMustDisconnect() { FMustDisconnect.store(true); }
  bool MustDisconnect() const { return FMustDisconnect.load(); }
  bool DoDisconnectStarted() const { return FDoDisconnect.load(); }
  /// Number of pings still waiting for their pong.
  size_t OutstandingPings() { return FQueuePingList.Count(); }

  /// The traffic log of the transport, or null; frames are logged in readable form through it.
  TmrvWSIdLogFileClient *FLogFile = nullptr;
  /// Whether received messages are logged whole and readable (inflated) by the connection,
  /// instead of as the raw bytes the log's transport reads; set with an offered compression.
  bool FLogReceived = false;
  /// Raised (on the reader thread) with the reason when a message over MaxMessageSize fails
  /// the connection, before it is closed with 1009; without it the reason is raised as an
  /// exception from the read routine.
  std::function<void(TmrvWSConnection *, const std::string &)> OnMessageTooBig;
  /// Raised on the reader thread when the read routine has consumed what was buffered (before
  /// it waits for more, and when it returns): what the messages of one batch share, such as
  /// the attached API, is let go here.
  std::function<void()> OnReadBatchEnd;

protected:
  /// Reads the opening-handshake response while the connection is not enabled; the client's
  /// connection overrides it.
  virtual void DoReadHandshake() {}
  void WriteFrame(const std::string &aText, TOpcode aOpCode, bool aMore);
  void WriteFrame(const uint8_t *aData, size_t aSize, TOpcode aOpCode, bool aMore);
  void WriteFragments(const std::string &aData, TOpcode aOpCode, bool aContinuationOnly,
                      int32_t aSize);
  /// Writes one frame as given; aCompressed marks it with RSV1 through the extension set.
  void WriteFrameRaw(const uint8_t *aData, size_t aSize, TOpcode aOpCode, bool aMore,
                     bool aCompressed);
  /// Passes an incoming payload through the extension set; on failure fails the connection
  /// (1009 past the size limit, else 1007) and returns false.
  bool Inflate(std::string &aData);
  virtual void DoFrameComplete();
  /// Checks a text payload (RFC 3629 when ValidateUTF8) and returns it.
  virtual const std::string &ReadText(const TmrvMemoryStream &aStream);
  /// The frames of one message (`aOpCode` opText or opBinary) in `aSize` fragments, as the
  /// streaming step says: a whole message, its first part, a part after it, or its last.
  void SendFrames(const std::string &aData, TOpcode aOpCode, int32_t aSize,
                  TwsStreaming aStreaming);
  /// False (the connection failed with 1009) when the frame just announced would make its
  /// message larger than MaxMessageSize.
  bool MessageSizeAllowed(TmrvWSMsg *aMsg);
  void DoDeliverMessage();
  void DoDeliverFragment();
  void DoReadFrame(bool aMaskRequired);
  /// Gathers the bytes of a frame header; once all are there, starts the frame they describe.
  void ReadHeader(bool aMaskRequired);
  /// Checks a complete header against the connection's state and sets up its frame.
  void StartFrame(const TwsFrameHeader &aHeader, uint8_t aFirstByte, bool aMaskRequired);
  /// A protocol failure: DoDisconnect with the text and close code, which is the code the loss
  /// reports.
  void Fail(const std::string &aText, int32_t aCode);
  TmrvWSMsg *WSMessage();
  TmrvWSMsg *WSControlCode();

  std::unique_ptr<TmrvWSMsg> FWSMessage, FWSControlCode;
  TmrvWSMsg *FWSMSG = nullptr;
  std::atomic<bool> FDoDisconnect{false};
  std::atomic<bool> FMustDisconnect{false};
  TmrvThreadListQueuePings FQueuePingList;

  /// The frame write lock: letting it go sends the pongs and pings queued meanwhile.
  class TWriteLock {
  public:
    explicit TWriteLock(TmrvWSConnection_Base_Indy &aOwner) : FOwner(aOwner) {
      FOwner.FCS.Acquire();
    }
    ~TWriteLock();
    TWriteLock(const TWriteLock &) = delete;
    TWriteLock &operator=(const TWriteLock &) = delete;

  private:
    TmrvWSConnection_Base_Indy &FOwner;
  };

private:
  /// Publishes the last text and raises OnReadBatchEnd.
  void EndReadBatch() noexcept;
  static void ResetFrame(TmrvWSMsg *aMsg);
  /// Logs a received message (or control frame) in its readable form, when FLogReceived.
  void LogReceived(TOpcode aOpCode, const std::string &aPayload);
  /// Records a ping in the list the heartbeat time-out measures.
  void RecordPing(const std::string &aText);
  /// Writes the queued control frames; under FCS.
  void WriteControls();
  // Control frames waiting for the write lock, under FControlLock: the answer to the latest
  // ping (an earlier unanswered one needs none, RFC 6455 5.5.3) and the pings to send.
  std::mutex FControlLock;
  bool FPongWaiting = false;
  std::string FPongText;
  std::vector<std::string> FPingsWaiting;
  std::atomic<bool> FControlsWaiting{false};
  void FinishPayload(TmrvWSMsg *aMsg, const uint8_t *aTail, size_t aTailSize);
  std::string FFrameBuffer;   // frame being written, under FCS
  bool FLogQuiet = false;     // under FCS: the message being written is logged whole, not by frame
  TmrvMemoryStream FFragment; // payload of one frame handed to OnFragmented
  size_t FFrameStart = 0;     // where the current frame's payload begins in the message stream
  uint8_t FHeader[KMaxFrameHeaderSize] = {}; // the header being gathered (reader thread)
  size_t FHeaderRead = 0;                    // its bytes so far
};

/// Binds the connection to one transport (its buffered I/O handler).
class TmrvWSConnection_Indy : public TmrvWSConnection_Base_Indy {
public:
  void SetIOHandler(std::shared_ptr<TmrvIOHandler> aHandler) { FIOHandler = std::move(aHandler); }
};

/// Adds the throughput limit of the transport.
class TmrvWSComponent_Client_Indy : public TmrvWSComponent_WSClient {
public:
  TmrvWSThrottle &Throttle() { return FThrottle; }
  virtual void SetThrottle(const TmrvWSThrottle &aValue) { FThrottle = aValue; }

protected:
  TmrvWSThrottle FThrottle;
};
