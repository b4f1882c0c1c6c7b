/*
 * Validates UTF-8 and implements the parts of a connection that do not depend on a particular
 * transport. Outgoing text, binary data and pings are sent at once or put in one of three queues,
 * as the options for their kind say. Channel subscriptions live in a list under its own lock, with
 * events raised outside it. The abstract class at the end moves raw bytes through the I/O handler
 * and counts them.
 */
#include "mrvWebSocket_Classes.h"

#include "mrvBase_Helpers.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <thread>

// The lead byte fixes how many continuation bytes follow and the range of the first one. E2 82 AC,
// for instance, needs two, both within 80 to BF, and moves the index by 3. Empty input is valid.
bool IsValidUTF8(const uint8_t *aData, size_t aSize) {
  size_t i = 0;
  while (i < aSize) {
    // Plain ASCII runs are checked eight bytes at a time.
    if (i + 8 <= aSize) {
      uint64_t word;
      std::memcpy(&word, aData + i, 8);
      // A set top bit in any of the eight bytes means non-ASCII, and the byte order of the word
      // does not matter.
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    uint8_t c = aData[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t need;
    uint8_t lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out: they could only encode values that fit in one byte.
    if (c >= 0xC2 && c <= 0xDF)
      need = 1;
    else if (c == 0xE0) {
      need = 2;
      // Below A0 the sequence would be overlong: E0 9F BF is U+07FF, which fits in two bytes.
      lo = 0xA0;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
      need = 2;
    else if (c == 0xED) {
      need = 2;
      // ED A0 80 would be U+D800, the first surrogate, which UTF-8 forbids.
      hi = 0x9F;
    } else if (c == 0xF0) {
      need = 3;
      // Overlong again below 90: F0 8F BF BF is U+FFFF, which fits in three bytes.
      lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3)
      need = 3;
    else if (c == 0xF4) {
      need = 3;
      // F4 90 80 80 would be U+110000, just past the last code point.
      hi = 0x8F;
    } else
      return false;
    if (i + need >= aSize) // truncated sequence
      return false;
    if (aData[i + 1] < lo || aData[i + 1] > hi)
      return false;
    for (size_t k = 2; k <= need; ++k)
      if (aData[i + k] < 0x80 || aData[i + k] > 0xBF)
        return false;
    i += need + 1;
  }
  return true;
}

// ---------------------------------------------------------------- connection

TmrvWSConnection::TmrvWSConnection() = default;
TmrvWSConnection::~TmrvWSConnection() = default;

// Steady time, unaffected by changes to the system clock; good for intervals, not for dates.
int64_t TmrvWSConnection::NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string TmrvWSConnection::CloseReason() const {
  std::lock_guard<std::mutex> lock(FTextLock);
  return FCloseReason;
}

std::string TmrvWSConnection::Pong() const {
  std::lock_guard<std::mutex> lock(FTextLock);
  return FPong;
}

void TmrvWSConnection::DoFirstDisconnected() {
  // Writes still waiting never go out on a connection that is closing.
  for (auto level : {qmLevel0, qmLevel1, qmLevel2})
    TakeQueue(level);
}

TmrvQueueList *TmrvWSConnection::QueueList(TwsQueueMsgLevels aLevel) {
  std::unique_ptr<TmrvQueueList> *slot = nullptr;
  switch (aLevel) {
  case qmLevel0:
    slot = &FQueueLevel0;
    break;
  case qmLevel1:
    slot = &FQueueLevel1;
    break;
  case qmLevel2:
    slot = &FQueueLevel2;
    break;
  default:
    return nullptr;
  }
  // Guards the creation on first use, so two threads cannot each make a list for the same level.
  std::lock_guard<std::mutex> lock(FQueueCreateLock);
  if (!*slot)
    *slot = std::make_unique<TmrvQueueList>();
  return slot->get();
}

std::vector<TmrvQueueObject> TmrvWSConnection::TakeQueue(TwsQueueMsgLevels aLevel) {
  std::vector<TmrvQueueObject> items;
  TmrvQueueList *list = QueueList(aLevel);
  if (!list)
    return items;
  // The swap takes the whole queue in one step and leaves it empty, so no item is handed out
  // twice.
  items.swap(*list->Locked());
  return items;
}

// The level must not be qmNone, for which QueueList returns null; the callers test that first.
// Items for a disconnected connection are dropped silently.
void TmrvWSConnection::Enqueue(TwsQueueMsgLevels aLevel, TmrvQueueObject aItem) {
  if (Disconnected())
    return;
  QueueList(aLevel)->Add(std::move(aItem));
  Queued();
}

void TmrvWSConnection::WriteData(const std::string &aText, int32_t aSize, TwsStreaming aStreaming) {
  if (QueueOptions.Text.Level != qmNone)
    Enqueue(QueueOptions.Text.Level, {aSize, aStreaming, aText, opText, {}});
  else
    SendText(aText, aSize, aStreaming);
}

void TmrvWSConnection::WriteData(const TmrvMemoryStream &aStream, int32_t aSize,
                                 TwsStreaming aStreaming) {
  if (QueueOptions.Binary.Level != qmNone)
    Enqueue(QueueOptions.Binary.Level, {aSize, aStreaming, {}, opBinary, aStream.Data});
  else
    SendStream(aStream, aSize, aStreaming);
}

std::string TmrvWSConnection::WriteAndWaitData(const std::string &aText, int32_t aTimeout) {
  // Cleared before the write, since clearing afterwards could erase a quick reply.
  SetMsgReceived({});
  WriteData(aText, 0, stmNone);
  if (aTimeout <= 0)
    return {};
  return WaitMsgReceived(aTimeout);
}

void TmrvWSConnection::Ping(const std::string &aText) {
  if (QueueOptions.Ping.Level != qmNone)
    Enqueue(QueueOptions.Ping.Level, {0, stmNone, aText, opPing, {}});
  else
    SendPing(aText);
}

bool TmrvWSConnection::Ping(const std::string &aText, int32_t aTimeout) {
  Ping(aText);
  if (aTimeout <= 0)
    return false;
  std::unique_lock<std::mutex> lock(FTextLock);
  // The condition is tested before the first wait, so a pong that arrived before the lock was
  // taken still counts. A pong with another text does not end the wait.
  return FPongArrived.wait_for(lock, std::chrono::milliseconds(aTimeout),
                               [&] { return FPong == aText; });
}

void TmrvWSConnection::Close(int32_t aCode) {
  SetDisconnected();
  SendClose(aCode);
}

void TmrvWSConnection::Disconnect(int32_t aCode) {
  SetDisconnected();
  // The transport-bound classes override this with the full disconnect procedure.
  (void)aCode;
}

namespace {
// Empty items are skipped and spaces are kept: "a,,b" gives "a" and "b", and an empty string gives
// nothing.
std::vector<std::string> SplitChannels(const std::string &aChannels) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= aChannels.size()) {
    size_t comma = aChannels.find(',', start);
    if (comma == std::string::npos)
      comma = aChannels.size();
    std::string item = aChannels.substr(start, comma - start);
    if (!item.empty())
      out.push_back(item);
    start = comma + 1;
  }
  return out;
}
} // namespace

void TmrvWSConnection::DoSubscribe(const std::string &aChannels) {
  for (const auto &channel : SplitChannels(aChannels)) {
    bool added = false;
    {
      std::lock_guard<TmrvCriticalSection> lock(FSubscriptionsLock);
      auto it = std::find_if(FSubscriptions.begin(), FSubscriptions.end(),
                             [&](const std::string &s) { return SameText(s, channel); });
      if (it == FSubscriptions.end()) {
        FSubscriptions.push_back(channel);
        added = true;
      }
    }
    // Raised with the lock released, so a slow handler does not hold up other users of the list. A
    // channel already listed raises nothing.
    if (added && OnSubscription)
      OnSubscription(this, channel);
  }
}

void TmrvWSConnection::DoUnSubscribe(const std::string &aChannels) {
  for (const auto &channel : SplitChannels(aChannels)) {
    bool removed = false;
    {
      std::lock_guard<TmrvCriticalSection> lock(FSubscriptionsLock);
      auto it = std::find_if(FSubscriptions.begin(), FSubscriptions.end(),
                             [&](const std::string &s) { return SameText(s, channel); });
      if (it != FSubscriptions.end()) {
        // DoSubscribe adds a channel only once, so one erase is enough.
        FSubscriptions.erase(it);
        removed = true;
      }
    }
    if (removed && OnUnSubscription)
      OnUnSubscription(this, channel);
  }
}

// One match suffices: "a,b" is true when only "b" is subscribed.
bool TmrvWSConnection::Subscribed(const std::string &aChannels) {
  std::lock_guard<TmrvCriticalSection> lock(FSubscriptionsLock);
  for (const auto &channel : SplitChannels(aChannels))
    for (const auto &s : FSubscriptions)
      if (SameText(s, channel))
        return true;
  return false;
}

std::vector<std::string> TmrvWSConnection::Subscriptions() {
  std::lock_guard<TmrvCriticalSection> lock(FSubscriptionsLock);
  return FSubscriptions;
}

size_t TmrvWSConnection_Abstract::ReadAvailable(uint8_t *aDest, size_t aCount) {
  size_t n = FIOHandler ? FIOHandler->ReadAvailable(aDest, aCount) : 0;
  FRecBytes.fetch_add(n, std::memory_order_relaxed);
  return n;
}

void TmrvWSConnection_Abstract::WriteRaw(const uint8_t *aData, size_t aSize) {
  if (!FIOHandler)
    throw TmrvClosedSocket();
  FIOHandler->Write(aData, aSize);
  // Counted after Write returns, so a write that raises adds nothing. Relaxed order is enough for
  // a plain total.
  FSendBytes.fetch_add(aSize, std::memory_order_relaxed);
}
