/*
 * Keeps the counts by which a soak run is judged and reads the process's own resources from /proc.
 * Reports of connections, tickers, prices, errors and REST results all update one state under a
 * lock. Connected marks a new run, by which the next TickerMessage tells trades missed while
 * disconnected from trades lost on a live connection. Connections, prices and REST results also
 * notify waiters, and Snapshot returns a copy.
 */
#include "soakProbe.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

TSoakResources ReadResources() {
  TSoakResources r;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++r.Threads;
  // The iterator's own descriptor is open while it lists the folder: not counted.
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++r.FileDescriptors;
  --r.FileDescriptors;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0)
      r.RssKiB = std::strtol(line.c_str() + 6, nullptr, 10);
  return r;
}

// Searches the text without parsing the JSON and takes the number bare or quoted: 42 and "42" both
// give 42. A missing name or a value without digits gives -1.
int64_t JsonInteger(const std::string &aText, const std::string &aName) {
  const std::string key = "\"" + aName + "\":";
  const size_t at = aText.find(key);
  if (at == std::string::npos)
    return -1;
  size_t p = at + key.size();
  while (p < aText.size() && (aText[p] == ' ' || aText[p] == '"'))
    ++p;
  char *end = nullptr;
  const long long v = std::strtoll(aText.c_str() + p, &end, 10);
  return end == aText.c_str() + p ? -1 : v;
}

void TSoakProbe::Connected() {
  std::lock_guard lock(FLock);
  ++FState.Connects;
  FState.PricesSinceConnect = 0;
  FNewRun = true;
  FChanged.notify_all();
}

void TSoakProbe::TickerMessage(const std::string &aRaw) {
  const int64_t trade = JsonInteger(aRaw, "trade_id");
  const int64_t sequence = JsonInteger(aRaw, "sequence");
  std::lock_guard lock(FLock);
  ++FState.Tickers;
  // A new subscription's first ticker is the exchange's last one: after a quick reconnection
  // in a quiet market it is the very trade seen last before the loss, sent again, not repeated.
  const bool snapshot = FNewRun && trade >= 0 && trade == FLastTrade;
  // After trade 100, trade 104 adds 104 - 100 - 1 = 3 missing trades, while 100 or less counts as
  // one duplicate.
  if (FLastTrade >= 0 && !snapshot) {
    if (trade <= FLastTrade)
      ++FState.Duplicated; // a trade shown twice, or an older one after a newer one
    else if (trade > FLastTrade + 1)
      (FNewRun ? FState.MissedWhileDown : FState.Lost) += trade - FLastTrade - 1;
  }
  if (FLastSequence >= 0 && sequence <= FLastSequence && !snapshot)
    ++FState.OutOfOrder;
  FNewRun = false;
  // Keeps the highest values, so that an older ticker arriving late does not make the next regular
  // one look like a gap.
  FLastTrade = std::max(FLastTrade, trade);
  FLastSequence = std::max(FLastSequence, sequence);
}

void TSoakProbe::Price() {
  const auto now = TClock::now();
  std::lock_guard lock(FLock);
  ++FState.Prices;
  ++FState.PricesSinceConnect;
  // Connected leaves the last price time alone, so a gap spans the reconnection. It is charged to
  // the phase in force when the price that ends it arrives.
  if (FHavePrice) {
    const double gap = std::chrono::duration<double>(now - FLastPrice).count();
    if (gap > FState.LongestGap) {
      FState.LongestGap = gap;
      FState.LongestGapPhase = FPhase;
    }
  }
  FHavePrice = true;
  FLastPrice = now;
  FChanged.notify_all();
}

void TSoakProbe::FeedException(const std::string &aWhat) {
  std::lock_guard lock(FLock);
  ++FState.Exceptions[FPhase + ": " + aWhat.substr(0, 120)];
}

void TSoakProbe::RestAnswer(std::chrono::duration<double> aTook) {
  std::lock_guard lock(FLock);
  ++FState.RestAnswers;
  FState.LastRest = aTook.count();
  FState.LongestRest = std::max(FState.LongestRest, aTook.count());
  FChanged.notify_all();
}

void TSoakProbe::RestFailure(const std::string &aWhat) {
  std::lock_guard lock(FLock);
  ++FState.RestFailures;
  ++FState.RestErrors[aWhat.substr(0, 120)];
  FChanged.notify_all();
}

void TSoakProbe::SetPhase(const std::string &aName) {
  std::lock_guard lock(FLock);
  FPhase = aName;
}

TSoakProbe::TSnapshot TSoakProbe::Snapshot() {
  std::lock_guard lock(FLock);
  return FState;
}
