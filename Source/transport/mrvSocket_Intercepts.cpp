#include "mrvSocket_Intercepts.h"

#include "mrvBase_Helpers.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

void TmrvThrottleLayer::Pause(size_t aBytes) const {
  if (FBitsPerSec <= 0 || aBytes == 0)
    return;
  auto us = std::chrono::microseconds(int64_t(aBytes) * 8 * 1000000 / FBitsPerSec);
  std::this_thread::sleep_for(us);
}

size_t TmrvThrottleLayer::Recv(uint8_t *aBuffer, size_t aSize) {
  // Small reads keep the pauses short and the rate even.
  size_t cap = FBitsPerSec > 0 ? std::max<size_t>(1, size_t(FBitsPerSec) / 8 / 10) : aSize;
  size_t n = FLower->Recv(aBuffer, std::min(aSize, cap));
  Pause(n);
  return n;
}

void TmrvThrottleLayer::Send(const uint8_t *aData, size_t aSize) {
  FLower->Send(aData, aSize);
  Pause(aSize);
}

bool MaskCredentials(std::string &aText) {
  bool found = false;
  // The signature and the token are short-lived, but while they live they are as good as the
  // secret: a token lets its reader subscribe as the account.
  for (const char *name : {"\"key\"", "\"passphrase\"", "\"signature\"", "\"jwt\"",
                           "\"CB-ACCESS-SIGN\"", "\"CB-ACCESS-KEY\"", "\"CB-ACCESS-PASSPHRASE\""}) {
    size_t pos = 0;
    while ((pos = aText.find(name, pos)) != std::string::npos) {
      size_t p = pos + std::strlen(name);
      while (p < aText.size() && (aText[p] == ' ' || aText[p] == '\t'))
        ++p;
      if (p >= aText.size() || aText[p] != ':') {
        pos = p;
        continue;
      }
      ++p;
      while (p < aText.size() && (aText[p] == ' ' || aText[p] == '\t'))
        ++p;
      if (p >= aText.size() || aText[p] != '"') {
        pos = p;
        continue;
      }
      size_t start = ++p;
      while (p < aText.size() && aText[p] != '"')
        p += aText[p] == '\\' ? 2 : 1;
      p = std::min(p, aText.size());
      aText.replace(start, p - start, "********");
      found = true;
      pos = start + 8;
    }
  }
  return found;
}

TmrvWSIdLogFileClient::TmrvWSIdLogFileClient(std::unique_ptr<TmrvIOLayer> aLower,
                                             const std::string &aFileName, bool aUnMaskFrames)
    : TmrvIOFilter(std::move(aLower)), FUnMaskFrames(aUnMaskFrames) {
  // Created readable by the user alone: even masked, the traffic shows what the user trades.
  int fd = ::open(aFileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600); // one left by an earlier version may be readable by others
    ::close(fd);
  }
  FFile.open(aFileName, std::ios::app | std::ios::binary);
  if (fd < 0 || !FFile)
    throw TmrvSocketError("Cannot open the log file " + aFileName);
}

void TmrvWSIdLogFileClient::Log(const char *aPrefix, const std::string &aData) {
  const std::string stamp = FormatLocalTimestamp(NowLocal());
  std::string data = aData;
  MaskCredentials(data);
  std::lock_guard<std::mutex> lock(FLock);
  FFile << aPrefix << stamp << ": " << data << "\n";
  FFile.flush();
}

size_t TmrvWSIdLogFileClient::Recv(uint8_t *aBuffer, size_t aSize) {
  size_t n = FLower->Recv(aBuffer, aSize);
  if (n == 0)
    return n;
  size_t logged = n;
  if (FRecvHeadOnly.load()) {
    if (FRecvHeadDone)
      return n;
    // Up to the head's empty line, which may arrive split over reads; what follows it are
    // frames (compressed, perhaps), logged by the connection as the messages they carry.
    static const char KEnd[] = "\r\n\r\n";
    for (size_t i = 0; i < n && !FRecvHeadDone; ++i) {
      const char c = char(aBuffer[i]);
      FRecvHeadMatch = c == KEnd[FRecvHeadMatch] ? FRecvHeadMatch + 1 : (c == '\r' ? 1 : 0);
      if (FRecvHeadMatch == 4) {
        FRecvHeadDone = true;
        logged = i + 1;
      }
    }
  }
  Log("Recv ", std::string(reinterpret_cast<char *>(aBuffer), logged));
  return n;
}

void TmrvWSIdLogFileClient::Send(const uint8_t *aData, size_t aSize) {
  FLower->Send(aData, aSize);
  if (FLogSent.load())
    Log("Sent ", std::string(reinterpret_cast<const char *>(aData), aSize));
}

void TmrvWSIdLogFileClient::LogFrame(const std::string &aOpcodeName, const std::string &aPayload) {
  Log("Sent ", "[" + aOpcodeName + "] " + aPayload);
}

void TmrvWSIdLogFileClient::LogReceived(const std::string &aOpcodeName,
                                        const std::string &aPayload) {
  Log("Recv ", "[" + aOpcodeName + "] " + aPayload);
}
