// Settings of one simulator run, filled from the command line.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qdsim {

struct TConfig {
  std::string Host = "127.0.0.1"; // loopback only: the demo credentials are public knowledge
  uint16_t RestPort = 0;          // 0 picks a free port
  uint16_t FeedPort = 0;
  std::string StateDir;          // CA and server certificate live here
  double TickerRate = 2.0;       // random-walk trades per second and product; 0 stops the walk
  double TimestampWindow = 30.0; // seconds a signed request's time stamp may differ from ours
  double SubscribeTimeout = 5.0; // a feed connection must subscribe within this many seconds
  double HeartbeatInterval = 1.0;
  std::string Key = "5f3d0c6a9b2e4f7183a6d9c0b1e2f3a4";
  std::string Secret =
      "oMF6MfiysEB2Uyr4vtENr6NZO21FcPeDOrC3F1Xu4hxNofO23kaLz76r1VD8p3+Vw4iCJi81uXNaRM8bYkDW8Q==";
  std::string Passphrase = "quickdesk-demo";
  std::string FeeRate = "0.005"; // charged on every fill, in the quote currency
  // The book and its fees: a maker's rate (empty: the same as FeeRate, which takers pay),
  // and the half-width of the spread in price increments. 0 keeps the narrow book that
  // trades at the last price; above 0, bid and ask sit this many increments around the last
  // trade, takers trade at them and a limit order fills as taker when it crosses the book.
  std::string MakerFeeRate;
  int SpreadTicks = 0;
  double PrivateRate = 15, PrivateBurst = 30; // requests per second per key
  double PublicRate = 10, PublicBurst = 15;   // requests per second per address
  uint64_t Seed = 0;
  bool SeedGiven = false;
  std::vector<std::pair<std::string, std::string>> Prices; // starting prices by product id

  // The Advanced Trade dialect (REST under /api/v3/brokerage/ and a feed port of its own).
  uint16_t AtFeedPort = 0;
  std::string CdpKeyName;       // empty: a demo name "organizations/<uuid>/apiKeys/<uuid>"
  std::string CdpPublicKeyFile; // empty: a demo key pair made at start
  double JwtSkew = 5;           // seconds a token's nbf/exp may be off our clock
  double AtIdleClose = 75;      // a feed connection without heartbeats closes after this silence

  // Fault injection for reliability tests (0 / false = off).
  double DropFeedEvery = 0;       // close each feed connection this many seconds after it opened
  bool CloseWithoutFrame = false; // the simulator's own closes drop TCP without a close frame
  double StallFeedAfter = 0;      // stop reading and writing a feed connection after this time
  double StallHold = 60;          // how long a stalled connection is kept before it is dropped
  double RefuseFeedFor = 0;       // after a dropped connection, refuse new feed connections
  int RejectUpgrades = 0;         // answer this many upgrade requests with 503
  double MalformedFrameAfter = 0; // send a frame with a reserved opcode after this time
  int RestDelayMs = 0;            // delay every REST answer
  int AtPendingMs = 0;            // a new Advanced Trade order shows PENDING this long
  int AtAuthFailures = 0;         // refuse this many Advanced Trade feed connections' tokens
};

} // namespace qdsim
