// Inside the simulator's network side: the Asio and Beast names, what the sessions share, and
// the two kinds of session. Each asynchronous operation of Beast costs much compile time and
// memory where it is instantiated, so the members that start one are defined in a unit per role,
// and no unit compiles them all:
//   simRestSession.cpp  REST over HTTPS: handshake, request, reply, shutdown
//   simFeedUpgrade.cpp  the feed's TLS handshake, the upgrade request and its refusals
//   simFeedAccept.cpp   the feed's WebSocket accept
//   simFeedRead.cpp     the open feed connection's timers and the client's requests
//   simFeedSession.cpp  queueing, closing and the per-connection faults
//   simFeedWrite.cpp    the writes of the queue
//   simServer.cpp       the listeners, the market's timers and the control commands
#pragma once

#include "simAdvancedFeed.h"
#include "simConfig.h"
#include "simExchange.h"
#include "simFeed.h"
#include "simRest.h"

// Only the headers the declarations need: every unit of the network side includes this one.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace qdsim {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using namespace std::chrono_literals;

inline std::chrono::microseconds Seconds(double aSeconds) {
  return std::chrono::microseconds(static_cast<int64_t>(aSeconds * 1e6));
}

// The peer's address as text, "?" once the socket has none.
std::string RemoteOf(const tcp::socket &aSocket);

class TFeedSession;

// Everything the sessions share; lives for the whole run on the one I/O thread.
struct TContext {
  asio::io_context &Io;
  ssl::context &Tls;
  const TConfig &Config;
  TExchange &Exchange;
  TRestApi &Rest;
  TFeedProtocol &Feed;
  TAdvancedFeed &AtFeed;
  std::map<uint64_t, std::weak_ptr<TFeedSession>> Sessions;
  uint64_t NextSession = 1;
  int RejectUpgradesLeft = 0;
  int RestDelayMs = 0; // from the command line, changed by the control command "rest-delay"
  std::function<void(double)> RefuseFeed; // starts a period of refused feed connections
  std::function<void(double)> RefuseAtFeed;
};

// ---------------------------------------------------------------------------------------------
// REST over HTTPS: one session per connection, keep-alive, one request at a time.

class THttpSession : public std::enable_shared_from_this<THttpSession> {
public:
  THttpSession(tcp::socket &&aSocket, TContext &aCtx, bool);
  ~THttpSession();

  void Run();

private:
  void Read();
  void OnRead(beast::error_code ec);

  // A request that is not HTTP, or too large, gets 400 and the connection ends.
  void RefuseMalformed(const std::string &aWhy);
  void Write();
  void Shutdown();

  std::string FRemote;
  beast::ssl_stream<beast::tcp_stream> FStream;
  TContext &FCtx;
  asio::steady_timer FDelay;
  beast::flat_buffer FBuffer;
  std::optional<http::request_parser<http::string_body>> FParser;
  std::shared_ptr<http::response<http::string_body>> FResponse;
};

// ---------------------------------------------------------------------------------------------
// The feed over WSS: one session per connection with a write queue, the subscription rule and
// the per-connection faults. A session speaks the Exchange dialect or, on the second feed port,
// the Advanced Trade one.

class TFeedSession : public std::enable_shared_from_this<TFeedSession> {
public:
  TFeedSession(tcp::socket &&aSocket, TContext &aCtx, bool aAdvanced);
  ~TFeedSession();

  void Run();

  const TFeedSubscriptions &Subscriptions() const { return FSubs; }
  bool Advanced() const { return FAdvanced; }
  TAtFeedState &At() { return FAt; }
  bool Live() const { return FOpen && !FClosing && !FStalled; }

  // Queues one text message; a client that stops reading is dropped once far behind.
  void Send(const std::string &aText);

  // Closes the connection as the simulator's own decision (rule, fault or control command).
  void Close(websocket::close_code aCode, const std::string &aReason, bool aWithFrame);

  // Stops reading and writing but keeps the socket open: pings go unanswered and data piles up
  // in the peer's send buffer, as with an exchange that hangs.
  void Stall();

  // A frame no client may accept: FIN with the reserved data opcode 0x3 and two payload bytes.
  void SendMalformedFrame();

private:
  struct TOut {
    enum TKind { Text, Raw, Close } Kind;
    std::string Data;
    websocket::close_code Code = websocket::close_code::normal;
  };

  void ReadUpgrade();                                                 // simFeedUpgrade.cpp
  void RefuseUpgrade(http::status aStatus, const std::string &aBody); // simFeedUpgrade.cpp
  void OnUpgrade();                                                   // simFeedAccept.cpp
  void OnOpen();                                                      // simFeedRead.cpp
  void Read();                                                        // simFeedRead.cpp
  void OnRead(beast::error_code ec);                                  // simFeedRead.cpp
  void Pump();                                                        // simFeedWrite.cpp

  // Drops the TCP connection without a close frame or TLS close_notify.
  void Abort();
  void CancelTimers();
  void Finish(const std::string &aReason);

  std::string FRemote;
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> FWs;
  TContext &FCtx;
  asio::steady_timer FSubscribeTimer, FDropTimer, FStallTimer, FMalformedTimer;
  uint64_t FId;
  beast::flat_buffer FBuffer;
  http::request<http::string_body> FUpgrade;
  std::deque<TOut> FQueue;
  TFeedSubscriptions FSubs;
  const bool FAdvanced;
  TAtFeedState FAt;
  bool FOpen = false, FClosing = false, FStalled = false, FWriting = false;
  bool FEverSubscribed = false, FFinished = false;
};

} // namespace qdsim
