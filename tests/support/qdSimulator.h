// The exchange simulator as the peer of a test: started on free loopback ports with a fresh
// state folder, its addresses and demo credentials read from what it prints.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "qdTestSupport.h"

#ifndef QD_SIMULATOR
#error "QD_SIMULATOR (the simulator's path) must be defined for this test"
#endif

namespace qdtest {

class TSimulator {
public:
  /// Starts it with `aArgs` added to its command line; throws when it does not come up.
  explicit TSimulator(std::vector<std::string> aArgs = {}) {
    std::vector<std::string> argv = {QD_SIMULATOR, "--state-dir", FState.Path().string()};
    argv.insert(argv.end(), aArgs.begin(), aArgs.end());
    FProcess.Start(argv, {}, true);
    if (!FProcess.WaitForLine("READY", std::chrono::seconds(20)))
      throw std::runtime_error("the simulator did not start:\n" + FProcess.Output());
    RestURL = Field("REST ");
    FeedURL = Field("FEED ");
    CAFile = Field("CA ");
    Key = Field("KEY ");
    Secret = Field("SECRET ");
    Passphrase = Field("PASSPHRASE ");
    AtFeedURL = Field("AT-FEED ");
    CdpKeyName = Field("CDP-KEY-NAME ");
    for (const std::string &line : Lines()) // not printed when a public key was given
      if (line.rfind("CDP-KEY-FILE ", 0) == 0)
        CdpKeyFile = line.substr(13);
  }

  std::string RestURL, FeedURL, CAFile, Key, Secret, Passphrase;
  /// The Advanced Trade dialect: its feed (its REST shares RestURL), the demo key's name and
  /// the file of its EC private key (SEC1 PEM).
  std::string AtFeedURL, CdpKeyName, CdpKeyFile;

  /// Waits until a log line holding every one of `aParts` has been printed.
  bool WaitForLog(const std::vector<std::string> &aParts, std::chrono::milliseconds aTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + aTimeout;
    for (;;) {
      for (const std::string &line : Lines())
        if (Holds(line, aParts))
          return true;
      if (std::chrono::steady_clock::now() >= deadline)
        return false;
      FProcess.WaitForLine("\x01", std::chrono::milliseconds(50)); // reads what came meanwhile
    }
  }
  /// Waits until `aCount` log lines hold every one of `aParts`.
  bool WaitForLogCount(const std::vector<std::string> &aParts, size_t aCount,
                       std::chrono::milliseconds aTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + aTimeout;
    while (CountLog(aParts) < aCount) {
      if (std::chrono::steady_clock::now() >= deadline)
        return false;
      FProcess.WaitForLine("\x01", std::chrono::milliseconds(50)); // reads what came meanwhile
    }
    return true;
  }
  /// How many log lines so far hold every one of `aParts`.
  size_t CountLog(const std::vector<std::string> &aParts) {
    size_t n = 0;
    for (const std::string &line : Lines())
      n += Holds(line, aParts);
    return n;
  }
  std::string Output() { return FProcess.Output(); }
  /// Sends one control command ("price BTC-USD 44000") and waits until the simulator has
  /// carried it out (its log line).
  bool Control(const std::string &aCommand,
               std::chrono::milliseconds aTimeout = std::chrono::seconds(5)) {
    const size_t before = CountLog({"\"event\":\"control\""});
    if (!FProcess.WriteLine(aCommand))
      return false;
    const auto deadline = std::chrono::steady_clock::now() + aTimeout;
    while (CountLog({"\"event\":\"control\""}) == before) {
      if (std::chrono::steady_clock::now() >= deadline)
        return false;
      FProcess.WaitForLine("\x01", std::chrono::milliseconds(50));
    }
    return true;
  }

private:
  static bool Holds(const std::string &aLine, const std::vector<std::string> &aParts) {
    for (const std::string &p : aParts)
      if (aLine.find(p) == std::string::npos)
        return false;
    return true;
  }
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    const std::string all = FProcess.Output();
    size_t start = 0, nl;
    while ((nl = all.find('\n', start)) != std::string::npos) {
      lines.push_back(all.substr(start, nl - start));
      start = nl + 1;
    }
    return lines;
  }
  std::string Field(const std::string &aPrefix) {
    auto line = FProcess.WaitForLine(aPrefix, std::chrono::seconds(1));
    if (!line)
      throw std::runtime_error("the simulator printed no " + aPrefix);
    return line->substr(aPrefix.size());
  }

  TTempDir FState;
  TChildProcess FProcess;
};

/// A member of a simulator log line, as text: "size":"0.0250000000" -> 0.0250000000 (empty
/// when the line has none).
inline std::string LogMember(const std::string &aLine, const std::string &aName) {
  const std::string key = "\"" + aName + "\":\"";
  const size_t at = aLine.find(key);
  if (at == std::string::npos)
    return {};
  const size_t from = at + key.size();
  return aLine.substr(from, aLine.find('"', from) - from);
}

} // namespace qdtest
