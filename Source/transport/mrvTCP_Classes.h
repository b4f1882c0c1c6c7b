// The byte transport under a connection: a stack of small I/O layers and the buffered handler on
// top.
#pragma once

#include "mrvBase_Classes.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

/// A transport failure (connect, read or write on the socket, proxy or TLS negotiation).
class TmrvSocketError : public TmrvException {
public:
  using TmrvException::TmrvException;
};

/// The peer closed the connection gracefully: the "silent" kind of transport error.
class TmrvConnClosedGracefully : public TmrvSocketError {
public:
  TmrvConnClosedGracefully() : TmrvSocketError("Connection Closed Gracefully.") {}
};

/// An operation on a socket that this side has already closed.
class TmrvClosedSocket : public TmrvSocketError {
public:
  TmrvClosedSocket() : TmrvSocketError("Socket is closed.") {}
};

/// One filter of the transport stack (socket, proxy tunnel, TLS, intercept); knows only the one
/// below it.
class TmrvIOLayer {
public:
  virtual ~TmrvIOLayer() = default;
  /// Reads what is available now, at most aSize bytes; 0 when nothing is there yet. Raises
  /// TmrvConnClosedGracefully at the end of the stream.
  virtual size_t Recv(uint8_t *aBuffer, size_t aSize) = 0;
  /// Waits up to aMs milliseconds until Recv has something (data or the end); true then.
  virtual bool WaitReadable(int aMs) = 0;
  /// As WaitReadable (aMs -1: without limit), but also ends, false, as soon as the descriptor
  /// aWakeFd becomes readable. A layer that cannot watch it (a test's) waits as WaitReadable.
  virtual bool WaitReadableOrWoken(int aMs, int aWakeFd) {
    (void)aWakeFd;
    return WaitReadable(aMs);
  }
  /// Writes all of aData or raises.
  virtual void Send(const uint8_t *aData, size_t aSize) = 0;
  /// Ends the conversation and wakes a waiting reader; the layer stays valid until destroyed.
  virtual void Shutdown() = 0;
  virtual bool IsOpen() const = 0;
  /// The socket under the stack (for socket options), or -1.
  virtual int Handle() const { return -1; }
};

/// A layer that passes everything to the one below it; filters derive from it.
class TmrvIOFilter : public TmrvIOLayer {
public:
  explicit TmrvIOFilter(std::unique_ptr<TmrvIOLayer> aLower) : FLower(std::move(aLower)) {}
  size_t Recv(uint8_t *aBuffer, size_t aSize) override { return FLower->Recv(aBuffer, aSize); }
  bool WaitReadable(int aMs) override { return FLower->WaitReadable(aMs); }
  bool WaitReadableOrWoken(int aMs, int aWakeFd) override {
    return FLower->WaitReadableOrWoken(aMs, aWakeFd);
  }
  void Send(const uint8_t *aData, size_t aSize) override { FLower->Send(aData, aSize); }
  void Shutdown() override { FLower->Shutdown(); }
  bool IsOpen() const override { return FLower->IsOpen(); }
  int Handle() const override { return FLower->Handle(); }
  TmrvIOLayer *Lower() const { return FLower.get(); }

protected:
  std::unique_ptr<TmrvIOLayer> FLower;
};

/// A connected POSIX socket; owns the descriptor, closed only on destruction so a reader that
/// still polls it never sees a reused number.
class TmrvSocketLayer : public TmrvIOLayer {
public:
  explicit TmrvSocketLayer(int aSocket);
  ~TmrvSocketLayer() override;
  size_t Recv(uint8_t *aBuffer, size_t aSize) override;
  bool WaitReadable(int aMs) override;
  bool WaitReadableOrWoken(int aMs, int aWakeFd) override;
  void Send(const uint8_t *aData, size_t aSize) override;
  void Shutdown() override;
  bool IsOpen() const override { return !FShut.load(); }
  int Handle() const override { return FSocket; }

private:
  int FSocket;
  std::atomic<bool> FShut{false};
};

/// An in-memory peer for tests: bytes fed by the test are read, bytes written are collected.
class TmrvMemoryLayer : public TmrvIOLayer {
public:
  struct TShared {
    std::mutex Lock;
    std::condition_variable Signal;
    std::string Input;
    size_t InputPos = 0;
    std::string Output;
    bool InputEnded = false;
    bool Shut = false;
    int FailWritesAfter = -1; // number of writes that succeed before writes fail; -1 = never
  };
  TmrvMemoryLayer() : FShared(std::make_shared<TShared>()) {}
  /// The state a test keeps to feed and inspect the layer after handing it over.
  std::shared_ptr<TShared> Shared() const { return FShared; }
  static void Feed(TShared &aShared, const std::string &aBytes);
  static void EndInput(TShared &aShared);
  static std::string TakeOutput(TShared &aShared);

  size_t Recv(uint8_t *aBuffer, size_t aSize) override;
  bool WaitReadable(int aMs) override;
  void Send(const uint8_t *aData, size_t aSize) override;
  void Shutdown() override;
  bool IsOpen() const override;

private:
  std::shared_ptr<TShared> FShared;
};

/// The buffered I/O handler on top of the layer stack: an input buffer filled in large reads and
/// consumed in place by the reader thread, and a write path that any thread may use.
class TmrvIOHandler {
public:
  explicit TmrvIOHandler(std::unique_ptr<TmrvIOLayer> aLayer = nullptr);
  ~TmrvIOHandler();
  void SetLayer(std::unique_ptr<TmrvIOLayer> aLayer);
  TmrvIOLayer *Layer() const { return FLayer.get(); }
  bool Connected() const { return FLayer && FLayer->IsOpen(); }

  // --- reading: the reader thread only ---
  size_t InputBufferSize() {
    DiscardIfAsked();
    return FInTail - FInHead;
  }
  bool InputBufferIsEmpty() { return InputBufferSize() == 0; }
  /// The buffered bytes, valid until the next fill or consume.
  const uint8_t *InputData() const { return FIn.get() + FInHead; }
  void Consume(size_t aCount) { FInHead += aCount; }
  /// Copies up to aCount buffered bytes into aDest (appending nothing else); returns the count.
  size_t ReadAvailable(uint8_t *aDest, size_t aCount);
  /// Finds aPattern in the buffered bytes; the offset, or npos.
  size_t FindInput(const std::string &aPattern);
  /// Waits up to aMs (-1: without limit) for data and moves what arrived into the input buffer;
  /// true when the buffer holds data afterwards. A Wake from another thread ends the wait early.
  /// Raises TmrvConnClosedGracefully when the peer has closed and nothing is buffered,
  /// TmrvClosedSocket when this side has closed.
  bool CheckForDataOnSource(int aMs);
  /// Ends a CheckForDataOnSource that is waiting (or the next one) at once. Any thread.
  void Wake();
  /// Empties the input buffer; from another thread the reader drops the bytes at its next look.
  void InputBufferClear() { FDiscard.store(true, std::memory_order_release); }

  // --- writing: any thread ---
  /// Writes at once, or into the write buffer while it is open.
  void Write(const uint8_t *aData, size_t aSize);
  void Write(const std::string &aText) {
    Write(reinterpret_cast<const uint8_t *>(aText.data()), aText.size());
  }
  void WriteLn(const std::string &aLine) { Write(aLine + "\r\n"); }
  /// Opens the write buffer for the calling thread (other writers wait until it is closed).
  void WriteBufferOpen();
  void WriteBufferFlush();
  void WriteBufferClose();
  void WriteBufferClear();

  /// Ends the conversation without notice; the layers stay allocated until destruction. The
  /// first close that ends an open conversation calls OnClosed in the closing thread.
  void Close();
  void SetOnClosed(std::function<void()> aHandler) {
    std::lock_guard<std::mutex> lock(FCloseLock);
    FOnClosed = std::move(aHandler);
  }
  std::atomic<uint64_t> RecBytes{0};
  std::atomic<uint64_t> SendBytes{0};

private:
  void DiscardIfAsked() {
    if (FDiscard.load(std::memory_order_acquire)) {
      FDiscard.store(false);
      FInHead = FInTail = 0;
    }
  }
  void SendNow(const uint8_t *aData, size_t aSize);
  /// Reads what the layer has now into the input buffer (never waits); true when it read
  /// bytes, or the stream ended with bytes still buffered. Raises as CheckForDataOnSource.
  bool FillInput();
  std::unique_ptr<TmrvIOLayer> FLayer;
  std::unique_ptr<uint8_t[]> FIn;
  size_t FInCap = 0, FInHead = 0, FInTail = 0;
  std::atomic<bool> FDiscard{false};
  bool FEnded = false;
  bool FBusy = false; // the last read brought much: the reader is likely behind the stream
  std::mutex FCloseLock;
  std::function<void()> FOnClosed;
  bool FClosed = false;
  std::recursive_mutex FWriteLock;
  int FWriteBufferDepth = 0;
  std::string FWriteBuffer;
  int FWakeFd = -1; // an eventfd: the reader waits on it beside the socket
};
