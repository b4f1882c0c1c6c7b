// What the soak watches: the tickers' continuity and timing, the reconnections, the REST
// answers, and the process's threads, file descriptors and resident memory.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

/// The process's resources at one moment, read from /proc/self.
struct TSoakResources {
  int Threads = 0;
  int FileDescriptors = 0;
  long RssKiB = 0;
};
TSoakResources ReadResources();

/// The number after `"aName":` in a flat JSON text, or -1 when absent.
int64_t JsonInteger(const std::string &aText, const std::string &aName);

/// Counters filled from the feed's reading thread and the REST worker; read from the main
/// thread, which waits on `Changed` for the next event.
class TSoakProbe {
public:
  using TClock = std::chrono::steady_clock;

  /// A new feed connection: the next ticker starts a new run of consecutive trade ids.
  void Connected();
  /// One raw ticker message of the feed, checked for continuity before the bar sees it.
  void TickerMessage(const std::string &aRaw);
  /// One price the bar would show.
  void Price();
  /// A failure the feed reported (the watchdog's business), counted by phase and text.
  void FeedException(const std::string &aWhat);
  void RestAnswer(std::chrono::duration<double> aTook);
  void RestFailure(const std::string &aWhat);
  /// The name of the fault now injected; the longest price gap is attributed to it.
  void SetPhase(const std::string &aName);

  struct TSnapshot {
    uint64_t Connects = 0, Prices = 0, Tickers = 0;
    uint64_t Lost = 0, Duplicated = 0, OutOfOrder = 0, MissedWhileDown = 0;
    uint64_t RestAnswers = 0, RestFailures = 0;
    double LongestRest = 0, LastRest = 0;
    double LongestGap = 0;
    std::string LongestGapPhase;
    uint64_t PricesSinceConnect = 0;
    std::map<std::string, uint64_t> Exceptions, RestErrors;
  };
  TSnapshot Snapshot();
  /// Waits until `aDone(snapshot)` holds, at most `aTimeout`; false on time-out.
  template <class TPred> bool WaitFor(TPred aDone, std::chrono::duration<double> aTimeout) {
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, aTimeout, [&] { return aDone(FState); });
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  TSnapshot FState;
  bool FNewRun = true;
  int64_t FLastTrade = -1, FLastSequence = -1;
  TClock::time_point FLastPrice{};
  bool FHavePrice = false;
  std::string FPhase = "start";
};
