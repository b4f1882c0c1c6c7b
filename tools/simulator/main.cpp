// qd-exchange-sim: a local stand-in for the Coinbase Exchange (REST over HTTPS, market-data
// feed over WSS) and for Coinbase Advanced Trade (same REST port, a feed port of its own) with
// paper trading on one book, for users without an account and for end-to-end tests.

#include "simCerts.h"
#include "simCommon.h"
#include "simConfig.h"
#include "simRest.h"
#include "simServer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <map>
#include <signal.h>
#include <stdexcept>
#include <string>

namespace {

// Only --help prints this text. It is kept by hand beside the option table in ParseArgs, so a new
// option or a changed default needs an edit here as well; the defaults quoted are plain words, not
// read from TConfig. The raw string ends at the first closing parenthesis followed directly by a
// double quote, so the text must not contain that pair.
const char *const Usage = R"(Usage: qd-exchange-sim [options]

A local Coinbase Exchange for the Quick Desk: signed REST over HTTPS and the market-data feed
over WSS, both on loopback, with paper trading on demo credentials. It also speaks Coinbase
Advanced Trade (JWT-signed REST under /api/v3/brokerage/ and a second feed) on the same book. On start it prints
  REST https://HOST:PORT      the REST base URL
  FEED wss://HOST:PORT        the feed URL
  CA PATH                     the CA certificate a client must trust
  AT-FEED wss://HOST:PORT     the Advanced Trade feed URL (its REST shares the REST port,
                              under /api/v3/brokerage/)
  KEY / SECRET / PASSPHRASE   the demo credentials
  CDP-KEY-NAME NAME           the Advanced Trade demo key name
  CDP-KEY-FILE PATH           its EC private key (PEM, made at start; not with --cdp-public-key)
  READY
and then one JSON line per request and feed event.

Options:
  --host ADDR                 listen address, 127.0.0.1 (default) or ::1
  --rest-port N               REST port (default 0: pick a free one)
  --feed-port N               feed port (default 0: pick a free one)
  --at-feed-port N            Advanced Trade feed port (default 0: pick a free one)
  --state-dir DIR             where the CA and server certificate are kept and reused
                              (default $XDG_STATE_HOME/qd-exchange-sim or
                              ~/.local/state/qd-exchange-sim)
  --key TEXT                  demo API key
  --secret BASE64             demo API secret
  --passphrase TEXT           demo passphrase
  --cdp-key-name NAME         Advanced Trade key name (default: a new demo name)
  --cdp-public-key PEM-FILE   verify Advanced Trade tokens with this P-256 public key instead
                              of a demo key pair made at start
  --jwt-skew S                allowed clock difference of a token's nbf/exp (default 5)
  --at-idle-close S           an Advanced Trade feed connection without a heartbeats
                              subscription closes after S seconds without a message (75)
  --ticker-rate R             random-walk trades per second and product (default 2, 0: none)
  --price PRODUCT=PRICE       starting price of a product (repeatable)
  --seed N                    seed of the random walk
  --fee-rate F                fee charged on every fill (default 0.005); a taker's fee when
                              --maker-fee-rate is given
  --maker-fee-rate F          fee charged on a resting order's fill (default: --fee-rate)
  --spread N                  bid and ask N price increments below and above the last trade
                              (default 0: the side that traded last is at the last price, the
                              other one increment away, and orders fill at the last price);
                              above 0, a market buy takes the ask, a sell the bid, and a limit
                              order that crosses the book fills at once at the touch
  --timestamp-window S        allowed clock difference of signed requests (default 30)
  --subscribe-timeout S       a feed connection must subscribe within S seconds (default 5)
  --private-rate R, --private-burst N   private rate limit per key (default 15/s, burst 30)
  --public-rate R, --public-burst N     public rate limit per address (default 10/s, burst 15)
Fault injection:
  --drop-feed-every S         close each feed connection S seconds after it opened
  --close-without-frame       the simulator's own closes drop TCP without a close frame
  --stall-feed-after S        S seconds after opening, stop reading and writing a connection
  --stall-hold S              keep a stalled connection this long before dropping it (60)
  --refuse-feed-for S         after each dropped feed connection, refuse new ones for S seconds
  --reject-upgrades N         answer the next N feed upgrade requests with 503
  --malformed-frame-after S   S seconds after opening, send a frame with a reserved opcode
  --rest-delay MS             delay every REST answer by MS milliseconds
  --at-pending-ms MS          a new Advanced Trade order shows PENDING for MS milliseconds
  --at-auth-failures N        answer the tokens of the next N Advanced Trade feed connections
                              with "authentication failure"
  --help                      show this text

Control commands on standard input, one per line:
  price PRODUCT PRICE         trade at PRICE now (moves the ticker, triggers and fills orders)
  refuse-feed S               refuse new feed connections for S seconds
  reject-upgrades N           answer the next N upgrade requests with 503
  drop-feed                   close every feed connection now
  drop-feed-without-frame     drop every feed connection now without a close frame
  stall-feed                  stall every feed connection now (dropped after --stall-hold)
  malformed-frame             send a frame with a reserved opcode on every feed connection
  rest-delay MS               delay every REST answer by MS milliseconds from now on
  refuse-cancels N            refuse the next N cancel requests (Exchange: 503; Advanced
                              Trade: every order of the batch COMMANDER_REJECTED_CANCEL_ORDER)
  at-pending MS               new Advanced Trade orders show PENDING for MS milliseconds
  auth-failures N             answer the tokens of the next N Advanced Trade feed connections
                              with "authentication failure" (every subscription of each)
  bad-ticker PRODUCT TEXT     send subscribers a ticker whose price is TEXT (bad data)
  refuse-product PRODUCT      refuse new subscriptions of PRODUCT on both feeds, as if it
                              were not listed
  external-order PRODUCT SIDE SIZE PRICE
                              place a limit order (GTC, no client id) on the demo account as
                              if from elsewhere: worked, listed and announced on the user
                              channels like any other (e.g. external-order BTC-USD buy 0.01
                              44000)
)";

// Converts the whole of aText to a number of at least aMin, or throws a message that starts with
// the option's name. A partial match is refused: "5s" leaves end at the "s", which is not the
// terminator.
double Number(const std::string &aName, const std::string &aText, double aMin) {
  char *end = nullptr;
  const double v = std::strtod(aText.c_str(), &end);
  // For an empty text strtod converts nothing and leaves end at the terminator with a result of 0,
  // so emptiness needs its own test. The comparison is negated because NaN compares false with
  // everything: v < aMin would let "nan" through.
  if (aText.empty() || *end != '\0' || !(v >= aMin))
    throw std::invalid_argument(aName + " needs a number of at least " + std::to_string(aMin));
  return v;
}

// Builds on Number for syntax and the lower bound, then adds the upper bound and the whole-number
// rule: 8443 passes, 80.5 fails because the cast gives 80, and 70000 is too large. 0 is allowed
// and asks for a free port.
uint16_t Port(const std::string &aName, const std::string &aText) {
  const double v = Number(aName, aText, 0);
  // The range test must stay first. Converting a double that does not fit an int is undefined, and
  // the short circuit keeps such values away from the cast.
  if (v > 65535 || v != static_cast<int>(v))
    throw std::invalid_argument(aName + " needs a port number");
  return static_cast<uint16_t>(v);
}

// Builds the configuration from the command line, starting from TConfig's defaults. Any bad option
// throws std::invalid_argument, which main turns into a message and exit code 2. Options are
// applied in order, so the last of a repeated option wins, except --price, which collects. With
// aHelp set, the returned configuration is incomplete and has not been checked.
qdsim::TConfig ParseArgs(int argc, char **argv, bool &aHelp) {
  qdsim::TConfig c;
  using TSetter = std::function<void(const std::string &, const std::string &)>;
  // Maps each option that takes a value to the code that stores it. A setter receives the option's
  // name for its error messages and the value as text. The setters hold a reference to the local
  // c, so the table must not outlive this call.
  const std::map<std::string, TSetter> withValue = {
      {"--host", [&](auto &, auto &v) { c.Host = v; }},
      {"--rest-port", [&](auto &n, auto &v) { c.RestPort = Port(n, v); }},
      {"--feed-port", [&](auto &n, auto &v) { c.FeedPort = Port(n, v); }},
      {"--at-feed-port", [&](auto &n, auto &v) { c.AtFeedPort = Port(n, v); }},
      {"--cdp-key-name", [&](auto &, auto &v) { c.CdpKeyName = v; }},
      {"--cdp-public-key", [&](auto &, auto &v) { c.CdpPublicKeyFile = v; }},
      {"--jwt-skew", [&](auto &n, auto &v) { c.JwtSkew = Number(n, v, 0); }},
      {"--at-idle-close", [&](auto &n, auto &v) { c.AtIdleClose = Number(n, v, 0.01); }},
      {"--state-dir", [&](auto &, auto &v) { c.StateDir = v; }},
      {"--key", [&](auto &, auto &v) { c.Key = v; }},
      {"--secret", [&](auto &, auto &v) { c.Secret = v; }},
      {"--passphrase", [&](auto &, auto &v) { c.Passphrase = v; }},
      {"--ticker-rate",
       [&](auto &n, auto &v) {
         // The value is stored before its upper limit is tested. That is harmless because the
         // exception abandons the whole configuration.
         c.TickerRate = Number(n, v, 0);
         if (c.TickerRate > 1000)
           throw std::invalid_argument(n + " allows at most 1000 trades per second");
       }},
      {"--price",
       [&](auto &n, auto &v) {
         // Splits at the first equals sign, so "BTC-USD=50000" gives the product "BTC-USD" and the
         // price "50000". The form --price=BTC-USD=50000 works too: the argument loop cuts at its
         // first sign and leaves the second for this one. Both halves are stored as text, and only
         // the presence of the sign is checked here.
         const size_t eq = v.find('=');
         if (eq == std::string::npos)
           throw std::invalid_argument(n + " needs PRODUCT=PRICE");
         c.Prices.emplace_back(v.substr(0, eq), v.substr(eq + 1));
       }},
      {"--seed",
       [&](auto &n, auto &v) {
         // A fraction is cut off by the cast. SeedGiven is set separately so that an explicit seed
         // of 0 can be told from no seed at all.
         c.Seed = static_cast<uint64_t>(Number(n, v, 0));
         c.SeedGiven = true;
       }},
      {"--fee-rate",
       [&](auto &n, auto &v) {
         // The decimal is parsed only to check the range; the configuration keeps the text as
         // typed, so nothing is rounded through a double. The rate is a fraction, both ends
         // included: 0.005 is half a percent, 1 is the full value, and 1.2 is refused.
         qdsim::TDec d;
         if (!qdsim::TDec::Parse(v, d) || d.U < 0 || d > qdsim::TDec::FromInt(1))
           throw std::invalid_argument(n + " needs a rate between 0 and 1");
         c.FeeRate = v;
       }},
      {"--maker-fee-rate",
       [&](auto &n, auto &v) {
         // The same check as for --fee-rate. The two options are checked independently, so a maker
         // rate above the taker rate is accepted.
         qdsim::TDec d;
         if (!qdsim::TDec::Parse(v, d) || d.U < 0 || d > qdsim::TDec::FromInt(1))
           throw std::invalid_argument(n + " needs a rate between 0 and 1");
         c.MakerFeeRate = v;
       }},
      {"--spread",
       [&](auto &n, auto &v) {
         // As in Port, the upper limit is tested before the cast to int, which would be undefined
         // for a huge value. 2.5 is refused because the cast gives 2.
         const double ticks = Number(n, v, 0);
         if (ticks > 1000000 || ticks != static_cast<int>(ticks))
           throw std::invalid_argument(n + " needs a whole number of increments up to 1000000");
         c.SpreadTicks = static_cast<int>(ticks);
       }},
      {"--timestamp-window", [&](auto &n, auto &v) { c.TimestampWindow = Number(n, v, 0); }},
      {"--subscribe-timeout", [&](auto &n, auto &v) { c.SubscribeTimeout = Number(n, v, 0.01); }},
      {"--private-rate", [&](auto &n, auto &v) { c.PrivateRate = Number(n, v, 0); }},
      {"--private-burst", [&](auto &n, auto &v) { c.PrivateBurst = Number(n, v, 1); }},
      {"--public-rate", [&](auto &n, auto &v) { c.PublicRate = Number(n, v, 0); }},
      {"--public-burst", [&](auto &n, auto &v) { c.PublicBurst = Number(n, v, 1); }},
      {"--drop-feed-every", [&](auto &n, auto &v) { c.DropFeedEvery = Number(n, v, 0); }},
      {"--stall-feed-after", [&](auto &n, auto &v) { c.StallFeedAfter = Number(n, v, 0); }},
      {"--stall-hold", [&](auto &n, auto &v) { c.StallHold = Number(n, v, 0); }},
      {"--refuse-feed-for", [&](auto &n, auto &v) { c.RefuseFeedFor = Number(n, v, 0); }},
      {"--reject-upgrades",
       [&](auto &n, auto &v) { c.RejectUpgrades = static_cast<int>(Number(n, v, 0)); }},
      {"--malformed-frame-after",
       [&](auto &n, auto &v) { c.MalformedFrameAfter = Number(n, v, 0); }},
      {"--rest-delay",
       [&](auto &n, auto &v) { c.RestDelayMs = static_cast<int>(Number(n, v, 0)); }},
      {"--at-pending-ms",
       [&](auto &n, auto &v) { c.AtPendingMs = static_cast<int>(Number(n, v, 0)); }},
      {"--at-auth-failures",
       [&](auto &n, auto &v) { c.AtAuthFailures = static_cast<int>(Number(n, v, 0)); }},
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Help ends the parsing at once, so later arguments are not looked at and the credential check
    // below is skipped. An error in an earlier argument still throws first.
    if (arg == "--help" || arg == "-h") {
      aHelp = true;
      return c;
    }
    // This flag takes no value, so it is handled before the equals sign is looked for and is
    // absent from the table. Written with a value, as in --close-without-frame=1, it ends up as an
    // unknown option.
    if (arg == "--close-without-frame") {
      c.CloseWithoutFrame = true;
      continue;
    }
    std::string value;
    // Accepts --rest-port=8443 as well as --rest-port 8443. The value has to be copied out before
    // arg is cut down to the name.
    const size_t eq = arg.find('=');
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    // The name is looked up before a value is fetched, so a misspelt last option is reported as
    // unknown and not as lacking a value.
    auto it = withValue.find(arg);
    if (it == withValue.end())
      throw std::invalid_argument("unknown option " + arg + " (see --help)");
    // Tests for the equals sign and not for an empty value: "--key=" means an explicitly empty key
    // and must not swallow the next argument. Without the sign the next argument is taken as it
    // stands, even when it begins with dashes, so "--key --seed" sets the key to "--seed".
    if (eq == std::string::npos) {
      if (i + 1 >= argc)
        throw std::invalid_argument(arg + " needs a value");
      value = argv[++i];
    }
    it->second(arg, value);
  }
  // Checked after the loop so that defaults and given values are covered alike, in whatever order
  // they came. The decoded bytes serve only this check; the configuration keeps the Base64 text.
  // They are tested for emptiness separately from the decoder's own result.
  std::string secretBytes;
  if (c.Key.empty() || c.Passphrase.empty() || !qdsim::TAuth::DecodeBase64(c.Secret, secretBytes) ||
      secretBytes.empty())
    throw std::invalid_argument("the key and passphrase must not be empty and the secret must be "
                                "Base64");
  return c;
}

} // namespace

// Exit codes: 0 after --help, 2 for any std::exception, be it a bad option or a failure while
// preparing certificates, and otherwise whatever RunSimulator returns.
int main(int argc, char **argv) {
  signal(SIGPIPE, SIG_IGN); // a vanished reader of the log must not end the exchange
  // Standard output is fully buffered by default when it is not a terminal, which would hold back
  // READY and the log lines from a program reading them through a pipe. Line buffering passes each
  // line on as it ends. It has to be set before anything is written to the stream.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  try {
    bool help = false;
    qdsim::TConfig config = ParseArgs(argc, argv, help);
    // Help leaves before certificates are prepared, so asking for it does not touch the state
    // directory.
    if (help) {
      std::fputs(Usage, stdout);
      return 0;
    }
    // The certificates must be ready first because RunSimulator is handed the result. Both config
    // and tls live in this frame until it returns.
    const qdsim::TTlsFiles tls = qdsim::PrepareCertificates(config);
    return qdsim::RunSimulator(config, tls);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "qd-exchange-sim: %s\n", e.what());
    return 2;
  }
}
