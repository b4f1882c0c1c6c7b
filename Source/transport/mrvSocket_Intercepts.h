// Intercepts of the transport: the throughput limiter and the traffic log.
#pragma once

#include "mrvTCP_Classes.h"

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>

/// Limits the throughput to BitsPerSec in each direction by pausing after each block.
class TmrvThrottleLayer : public TmrvIOFilter {
public:
  TmrvThrottleLayer(std::unique_ptr<TmrvIOLayer> aLower, int32_t aBitsPerSec)
      : TmrvIOFilter(std::move(aLower)), FBitsPerSec(aBitsPerSec) {}
  size_t Recv(uint8_t *aBuffer, size_t aSize) override;
  void Send(const uint8_t *aData, size_t aSize) override;

private:
  void Pause(size_t aBytes) const;
  int32_t FBitsPerSec;
};

/// Masks the values of the credential members of a JSON text ("key", "passphrase", "signature",
/// "jwt" and the CB-ACCESS-KEY/-PASSPHRASE/-SIGN names); true when any was found.
bool MaskCredentials(std::string &aText);

/// The traffic log: "Sent " and "Recv " entries with the local time, written under its lock.
class TmrvWSIdLogFileClient : public TmrvIOFilter {
public:
  TmrvWSIdLogFileClient(std::unique_ptr<TmrvIOLayer> aLower, const std::string &aFileName,
                        bool aUnMaskFrames);
  size_t Recv(uint8_t *aBuffer, size_t aSize) override;
  void Send(const uint8_t *aData, size_t aSize) override;
  bool UnMaskFrames() const { return FUnMaskFrames; }
  /// While cleared, raw sent bytes are left out (a frame is logged in its readable form instead).
  void SetLogSent(bool aValue) { FLogSent.store(aValue); }
  /// Logs one written frame as "[opcode] payload", credentials masked.
  void LogFrame(const std::string &aOpcodeName, const std::string &aPayload);
  /// From now on, raw received bytes are logged only up to the end of the HTTP head (the
  /// empty line); the connection logs each message it reads through LogReceived instead.
  void SetLogReceivedHeadOnly() { FRecvHeadOnly.store(true); }
  /// Logs one received message or control frame as "[opcode] payload", credentials masked.
  void LogReceived(const std::string &aOpcodeName, const std::string &aPayload);
  void Log(const char *aPrefix, const std::string &aData);

private:
  std::mutex FLock;
  std::ofstream FFile;
  bool FUnMaskFrames;
  std::atomic<bool> FLogSent{true};
  std::atomic<bool> FRecvHeadOnly{false};
  // Reader thread only: whether the head has ended, and how much of "\r\n\r\n" was seen.
  bool FRecvHeadDone = false;
  int FRecvHeadMatch = 0;
};
