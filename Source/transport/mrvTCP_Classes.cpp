/*
 * Moves bytes between a connection and its reader and writers. TmrvSocketLayer works on a socket,
 * TmrvMemoryLayer on strings in a shared state, and TmrvIOHandler adds buffering on top of either.
 * The reader calls CheckForDataOnSource, which waits and lets FillInput append to the buffer
 * between FInHead and FInTail, then takes bytes out with ReadAvailable. Writers go through Write
 * under a recursive lock, at once or collected between WriteBufferOpen and WriteBufferClose. Close
 * shuts the layer down without destroying it, so a blocked reader wakes up and gets an exception.
 */
#include "mrvTCP_Classes.h"

#include "mrvBase_Helpers.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// One read takes up to this much; large reads keep the system calls per message low.
constexpr size_t KReadChunk = 256 * 1024;
// A read at least this large marks the stream busy: the next read is tried before a wait.
constexpr size_t KBusyRead = 16 * 1024;

std::string ErrnoText(const char *aWhat, int aErr) {
  return std::string(aWhat) + ": " + SystemErrorText(aErr);
}
} // namespace

// ---------------------------------------------------------------- socket layer

TmrvSocketLayer::TmrvSocketLayer(int aSocket) : FSocket(aSocket) {}

// The descriptor is closed only here and not in Shutdown, so its number cannot be reused while
// another thread still polls or reads it.
TmrvSocketLayer::~TmrvSocketLayer() {
  if (FSocket >= 0)
    ::close(FSocket);
}

// Does not block: 0 means nothing is there yet, and waiting is left to WaitReadable. aSize must
// not be 0, because recv would then return 0, which is taken for a close by the peer.
size_t TmrvSocketLayer::Recv(uint8_t *aBuffer, size_t aSize) {
  if (FShut.load())
    throw TmrvClosedSocket();
  for (;;) {
    ssize_t n = ::recv(FSocket, aBuffer, aSize, MSG_DONTWAIT);
    if (n > 0)
      return size_t(n);
    if (n == 0) {
      // The own Shutdown also makes recv return 0; the flag tells it from a close by the peer.
      if (FShut.load())
        throw TmrvClosedSocket();
      throw TmrvConnClosedGracefully();
    }
    if (errno == EINTR)
      continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      return 0;
    if (FShut.load())
      throw TmrvClosedSocket();
    if (errno == ECONNRESET)
      throw TmrvSocketError(SystemErrorText(ECONNRESET));
    throw TmrvSocketError(ErrnoText("Socket read failed", errno));
  }
}

bool TmrvSocketLayer::WaitReadable(int aMs) {
  if (FShut.load())
    throw TmrvClosedSocket();
  pollfd p{FSocket, POLLIN, 0};
  // A negative aMs waits without limit and 0 only looks. A hang-up or socket error counts as
  // readable too, so that the next Recv reports it.
  int r = ::poll(&p, 1, aMs < 0 ? -1 : aMs);
  if (r < 0) {
    if (errno == EINTR)
      return false;
    throw TmrvSocketError(ErrnoText("Socket poll failed", errno));
  }
  return r > 0;
}

bool TmrvSocketLayer::WaitReadableOrWoken(int aMs, int aWakeFd) {
  if (aWakeFd < 0)
    return WaitReadable(aMs);
  if (FShut.load())
    throw TmrvClosedSocket();
  pollfd p[2] = {{FSocket, POLLIN, 0}, {aWakeFd, POLLIN, 0}};
  int r = ::poll(p, 2, aMs < 0 ? -1 : aMs);
  if (r < 0) {
    if (errno == EINTR)
      return false;
    throw TmrvSocketError(ErrnoText("Socket poll failed", errno));
  }
  // A wake alone gives false, just like a timeout. The wake stays pending here;
  // CheckForDataOnSource consumes it.
  return p[0].revents != 0;
}

void TmrvSocketLayer::Send(const uint8_t *aData, size_t aSize) {
  while (aSize > 0) {
    if (FShut.load())
      throw TmrvClosedSocket();
    // MSG_NOSIGNAL turns a write to a broken connection into an error instead of a SIGPIPE, which
    // would end the process by default.
    ssize_t n = ::send(FSocket, aData, aSize, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      // On a blocking socket this means that its send timeout has passed.
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        throw TmrvSocketError("Socket write timed out");
      throw TmrvSocketError(ErrnoText("Socket write failed", errno));
    }
    // send may take only a part: of 10000 bytes with 6000 taken, the next round sends the other
    // 4000.
    aData += n;
    aSize -= size_t(n);
  }
}

void TmrvSocketLayer::Shutdown() {
  // Only the first call acts. The flag is set before shutdown wakes a waiting thread, so that this
  // thread finds it and throws TmrvClosedSocket.
  if (!FShut.exchange(true))
    ::shutdown(FSocket, SHUT_RDWR);
}

// ---------------------------------------------------------------- memory layer

void TmrvMemoryLayer::Feed(TShared &aShared, const std::string &aBytes) {
  std::lock_guard<std::mutex> lock(aShared.Lock);
  aShared.Input.append(aBytes);
  aShared.Signal.notify_all();
}

// Input fed before stays readable; Recv reports the close once it is used up.
void TmrvMemoryLayer::EndInput(TShared &aShared) {
  std::lock_guard<std::mutex> lock(aShared.Lock);
  aShared.InputEnded = true;
  aShared.Signal.notify_all();
}

std::string TmrvMemoryLayer::TakeOutput(TShared &aShared) {
  std::lock_guard<std::mutex> lock(aShared.Lock);
  std::string out;
  // The swap empties Output, so each sent byte is handed out once.
  out.swap(aShared.Output);
  return out;
}

size_t TmrvMemoryLayer::Recv(uint8_t *aBuffer, size_t aSize) {
  std::lock_guard<std::mutex> lock(FShared->Lock);
  if (FShared->Shut)
    throw TmrvClosedSocket();
  size_t avail = FShared->Input.size() - FShared->InputPos;
  if (avail == 0) {
    if (FShared->InputEnded)
      throw TmrvConnClosedGracefully();
    return 0;
  }
  size_t n = std::min(avail, aSize);
  std::memcpy(aBuffer, FShared->Input.data() + FShared->InputPos, n);
  // Consumed input is not erased, only passed over; InputPos stays at or below the size of Input.
  FShared->InputPos += n;
  return n;
}

bool TmrvMemoryLayer::WaitReadable(int aMs) {
  std::unique_lock<std::mutex> lock(FShared->Lock);
  // Shutdown and the end of input count as ready as well, or a waiting reader would sleep through
  // them.
  auto ready = [this] {
    return FShared->Shut || FShared->InputEnded || FShared->Input.size() > FShared->InputPos;
  };
  // A zero wait only looks: a timed wait of zero would still go to sleep in the kernel.
  if (aMs < 0)
    FShared->Signal.wait(lock, ready);
  else if (aMs > 0)
    FShared->Signal.wait_for(lock, std::chrono::milliseconds(aMs), ready);
  if (FShared->Shut)
    throw TmrvClosedSocket();
  return ready();
}

void TmrvMemoryLayer::Send(const uint8_t *aData, size_t aSize) {
  std::lock_guard<std::mutex> lock(FShared->Lock);
  if (FShared->Shut)
    throw TmrvClosedSocket();
  // Counts down the writes that still succeed: with 2, two sends pass and the third throws. A
  // negative value never fails.
  if (FShared->FailWritesAfter == 0)
    throw TmrvSocketError("Injected write failure");
  if (FShared->FailWritesAfter > 0)
    --FShared->FailWritesAfter;
  FShared->Output.append(reinterpret_cast<const char *>(aData), aSize);
}

void TmrvMemoryLayer::Shutdown() {
  std::lock_guard<std::mutex> lock(FShared->Lock);
  FShared->Shut = true;
  FShared->Signal.notify_all();
}

bool TmrvMemoryLayer::IsOpen() const {
  std::lock_guard<std::mutex> lock(FShared->Lock);
  return !FShared->Shut;
}

// ---------------------------------------------------------------- I/O handler

TmrvIOHandler::TmrvIOHandler(std::unique_ptr<TmrvIOLayer> aLayer)
    : FLayer(std::move(aLayer)), FWakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TmrvIOHandler::~TmrvIOHandler() {
  if (FWakeFd >= 0)
    ::close(FWakeFd);
}

// May be called from another thread to end a wait early. Wakes that arrive before the reader
// consumes them add up in the counter and end one wait together.
void TmrvIOHandler::Wake() {
  if (FWakeFd >= 0)
    (void)!::eventfd_write(FWakeFd, 1);
}

// Bytes already in the input buffer stay there and are read before those of the new layer.
void TmrvIOHandler::SetLayer(std::unique_ptr<TmrvIOLayer> aLayer) {
  FLayer = std::move(aLayer);
}

size_t TmrvIOHandler::ReadAvailable(uint8_t *aDest, size_t aCount) {
  size_t n = std::min(aCount, InputBufferSize());
  std::memcpy(aDest, FIn.get() + FInHead, n);
  FInHead += n;
  return n;
}

// Gives the offset from the first unread byte, or npos: "\r\n" in the unread text "abc\r\n" is
// found at 3. Nothing is consumed.
size_t TmrvIOHandler::FindInput(const std::string &aPattern) {
  size_t size = InputBufferSize();
  std::string_view view(reinterpret_cast<const char *>(FIn.get() + FInHead), size);
  return view.find(aPattern);
}

// Tells whether unread bytes are buffered, after waiting up to aMs for more. Bytes left from
// earlier count too, so the result can be true although the wait brought nothing.
bool TmrvIOHandler::CheckForDataOnSource(int aMs) {
  DiscardIfAsked();
  if (!FLayer)
    throw TmrvClosedSocket();
  if (FEnded) {
    if (FInTail > FInHead)
      return true;
    throw TmrvConnClosedGracefully();
  }
  // A busy stream (the last read brought a lot) most likely has its next bytes there already:
  // they are read at once, without a wait (and its system call) first. A quiet one waits first,
  // so that it does not pay a read that finds nothing at every message.
  if (aMs != 0 && FWakeFd >= 0 && FBusy && FillInput())
    return true;
  // A zero wait only looks, so there is nothing to wake.
  if (aMs != 0 && FWakeFd >= 0) {
    if (!FLayer->WaitReadableOrWoken(aMs, FWakeFd)) {
      eventfd_t wakes;
      (void)!::eventfd_read(FWakeFd, &wakes); // woken (or interrupted): consumed, look again
      return FInTail > FInHead;
    }
  } else if (!FLayer->WaitReadable(aMs)) {
    return FInTail > FInHead;
  }
  // A readable layer may still yield no bytes, for example when a TLS record is incomplete; hence
  // the buffer decides and not the wait.
  FillInput();
  return FInTail > FInHead;
}

bool TmrvIOHandler::FillInput() {
  // Make room: move the unread rest to the front, grow when a chunk would not fit.
  if (FInHead == FInTail)
    FInHead = FInTail = 0;
  // Keeps room for a whole chunk behind the unread bytes. With a capacity of 262144 and 4000
  // unread bytes from 1000 to 5000, only 257144 are free, so the buffer grows to 4000 + 262144 =
  // 266144. Later calls with no more than 4000 unread bytes only move them to the front.
  if (FInCap - FInTail < KReadChunk) {
    size_t used = FInTail - FInHead;
    size_t cap = std::max(FInCap, used + KReadChunk);
    if (cap != FInCap) {
      std::unique_ptr<uint8_t[]> grown(new uint8_t[cap]);
      if (used)
        std::memcpy(grown.get(), FIn.get() + FInHead, used);
      FIn.swap(grown);
      FInCap = cap;
    } else if (used) {
      // The old and the new place may overlap, which memcpy does not allow.
      std::memmove(FIn.get(), FIn.get() + FInHead, used);
    }
    FInHead = 0;
    FInTail = used;
  }
  size_t n;
  try {
    n = FLayer->Recv(FIn.get() + FInTail, FInCap - FInTail);
  } catch (const TmrvConnClosedGracefully &) {
    // Bytes still buffered are read first; the close is reported once they are gone.
    FEnded = true;
    if (FInTail > FInHead)
      return true;
    throw;
  }
  FInTail += n;
  RecBytes.fetch_add(n, std::memory_order_relaxed);
  // A read that finds nothing clears the mark as well, so the next call goes back to waiting
  // first.
  FBusy = n >= KBusyRead;
  return n > 0;
}

void TmrvIOHandler::SendNow(const uint8_t *aData, size_t aSize) {
  if (!FLayer)
    throw TmrvClosedSocket();
  FLayer->Send(aData, aSize);
  // Counted only after the layer took everything; a send that throws adds nothing.
  SendBytes.fetch_add(aSize, std::memory_order_relaxed);
}

void TmrvIOHandler::Write(const uint8_t *aData, size_t aSize) {
  std::lock_guard<std::recursive_mutex> lock(FWriteLock);
  if (FWriteBufferDepth > 0)
    FWriteBuffer.append(reinterpret_cast<const char *>(aData), aSize);
  else
    SendNow(aData, aSize);
}

// Keeps FWriteLock until WriteBufferClose, so writes of other threads wait and cannot mix into the
// buffer. The same thread must close it; its own writes pass because the lock is recursive.
void TmrvIOHandler::WriteBufferOpen() {
  FWriteLock.lock();
  ++FWriteBufferDepth;
}

void TmrvIOHandler::WriteBufferFlush() {
  std::lock_guard<std::recursive_mutex> lock(FWriteLock);
  if (FWriteBuffer.empty())
    return;
  std::string data;
  // Taken out before sending, so that a send that throws does not leave the data behind to be sent
  // twice.
  data.swap(FWriteBuffer);
  SendNow(reinterpret_cast<const uint8_t *>(data.data()), data.size());
}

void TmrvIOHandler::WriteBufferClose() {
  // Closing without a flush drops what was not flushed, as a failed write would.
  if (FWriteBufferDepth > 0 && --FWriteBufferDepth == 0)
    FWriteBuffer.clear();
  // Releases the one level taken by WriteBufferOpen. With nested opens, the lock and the buffer
  // stay until the outermost close.
  FWriteLock.unlock();
}

void TmrvIOHandler::WriteBufferClear() {
  // Does not wait for a thread that is writing; in that case the buffer is left as it is.
  std::unique_lock<std::recursive_mutex> lock(FWriteLock, std::try_to_lock);
  if (lock.owns_lock())
    FWriteBuffer.clear();
}

void TmrvIOHandler::Close() {
  std::function<void()> handler;
  {
    std::lock_guard<std::mutex> lock(FCloseLock);
    if (FClosed || !FLayer)
      return;
    FClosed = true;
    FLayer->Shutdown();
    // Copied and called after the lock is released, so that the handler may call Close again
    // without a deadlock. FClosed makes it run at most once.
    handler = FOnClosed;
  }
  if (handler)
    handler();
}
