#include "simServer.h"

#include "simAdvanced.h"
#include "simAdvancedFeed.h"
#include "simExchange.h"
#include "simFeed.h"
#include "simRest.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <csignal>
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

namespace qdsim {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

std::chrono::microseconds Seconds(double aSeconds) {
  return std::chrono::microseconds(static_cast<int64_t>(aSeconds * 1e6));
}

std::string RemoteOf(const tcp::socket &aSocket) {
  beast::error_code ec;
  const tcp::endpoint ep = aSocket.remote_endpoint(ec);
  return ec ? std::string("?") : ep.address().to_string();
}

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
  THttpSession(tcp::socket &&aSocket, TContext &aCtx, bool)
      : FRemote(RemoteOf(aSocket)), FStream(std::move(aSocket), aCtx.Tls), FCtx(aCtx),
        FDelay(aCtx.Io) {}

  void Run() {
    beast::get_lowest_layer(FStream).expires_after(10s);
    FStream.async_handshake(ssl::stream_base::server,
                            [self = shared_from_this()](beast::error_code ec) {
                              if (!ec)
                                self->Read();
                            });
  }

private:
  void Read() {
    FParser.emplace();
    FParser->body_limit(1024 * 1024);
    beast::get_lowest_layer(FStream).expires_after(120s);
    http::async_read(
        FStream, FBuffer, *FParser,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (ec == http::error::end_of_stream)
      return Shutdown();
    if (ec && ec.category() == http::make_error_code(http::error::bad_target).category())
      return RefuseMalformed(ec.message());
    if (ec)
      return;
    const auto &req = FParser->get();
    TRestRequest request;
    request.Method = std::string(req.method_string());
    request.Target = std::string(req.target());
    request.Body = req.body();
    request.Remote = FRemote;
    for (const auto &field : req) {
      std::string name(field.name_string());
      for (char &c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      request.Headers[name] = std::string(field.value());
    }
    const TReply reply = FCtx.Rest.Handle(request);
    FResponse = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(reply.Status), req.version());
    FResponse->set(http::field::server, "qd-exchange-sim");
    FResponse->set(http::field::content_type, reply.ContentType.empty()
                                                  ? "application/json; charset=utf-8"
                                                  : reply.ContentType);
    for (const auto &[name, value] : reply.Headers)
      FResponse->set(name, value);
    FResponse->keep_alive(req.keep_alive());
    FResponse->body() = reply.Body;
    FResponse->prepare_payload();
    if (FCtx.RestDelayMs > 0) {
      FDelay.expires_after(std::chrono::milliseconds(FCtx.RestDelayMs));
      FDelay.async_wait([self = shared_from_this()](beast::error_code) { self->Write(); });
    } else {
      Write();
    }
  }

  // A request that is not HTTP, or too large, gets 400 and the connection ends.
  void RefuseMalformed(const std::string &aWhy) {
    Log({{"event", "rest"}, {"remote", FRemote}, {"status", 400}, {"error", aWhy}});
    FResponse = std::make_shared<http::response<http::string_body>>(http::status::bad_request, 11);
    FResponse->set(http::field::server, "qd-exchange-sim");
    FResponse->set(http::field::content_type, "application/json; charset=utf-8");
    FResponse->keep_alive(false);
    FResponse->body() = R"({"message":"Bad Request"})";
    FResponse->prepare_payload();
    Write();
  }

  void Write() {
    beast::get_lowest_layer(FStream).expires_after(30s);
    http::async_write(FStream, *FResponse,
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        if (ec)
                          return;
                        if (!self->FResponse->keep_alive())
                          return self->Shutdown();
                        self->Read();
                      });
  }

  void Shutdown() {
    beast::get_lowest_layer(FStream).expires_after(5s);
    FStream.async_shutdown([self = shared_from_this()](beast::error_code) {});
  }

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
  TFeedSession(tcp::socket &&aSocket, TContext &aCtx, bool aAdvanced)
      : FRemote(RemoteOf(aSocket)), FWs(std::move(aSocket), aCtx.Tls), FCtx(aCtx),
        FSubscribeTimer(aCtx.Io), FDropTimer(aCtx.Io), FStallTimer(aCtx.Io),
        FMalformedTimer(aCtx.Io), FId(aCtx.NextSession++), FAdvanced(aAdvanced) {}

  void Run() {
    beast::get_lowest_layer(FWs).expires_after(10s);
    FWs.next_layer().async_handshake(ssl::stream_base::server,
                                     [self = shared_from_this()](beast::error_code ec) {
                                       if (!ec)
                                         self->ReadUpgrade();
                                     });
  }

  const TFeedSubscriptions &Subscriptions() const { return FSubs; }
  bool Advanced() const { return FAdvanced; }
  TAtFeedState &At() { return FAt; }
  bool Live() const { return FOpen && !FClosing && !FStalled; }

  // Queues one text message; a client that stops reading is dropped once far behind.
  void Send(const std::string &aText) {
    if (!Live())
      return;
    if (FQueue.size() > 10000) {
      Log({{"event", "feed_close"}, {"conn", FId}, {"reason", "slow consumer"}});
      return Abort();
    }
    FQueue.push_back({TOut::Text, aText});
    Pump();
  }

  // Closes the connection as the simulator's own decision (rule, fault or control command).
  void Close(websocket::close_code aCode, const std::string &aReason, bool aWithFrame) {
    if (!FOpen || FClosing)
      return;
    FClosing = true;
    CancelTimers();
    Log({{"event", "feed_close"}, {"conn", FId}, {"reason", aReason}, {"close_frame", aWithFrame}});
    if (!aWithFrame)
      return Abort();
    // Nothing more goes out after the close frame; a write in flight keeps its buffer.
    FQueue.erase(FWriting ? FQueue.begin() + 1 : FQueue.begin(), FQueue.end());
    FQueue.push_back({TOut::Close, aReason, aCode});
    Pump();
  }

  // Stops reading and writing but keeps the socket open: pings go unanswered and data piles up
  // in the peer's send buffer, as with an exchange that hangs.
  void Stall() {
    if (!Live())
      return;
    FStalled = true;
    Log({{"event", "feed_fault"}, {"conn", FId}, {"fault", "stall"}});
    beast::get_lowest_layer(FWs).cancel();
    FStallTimer.expires_after(Seconds(FCtx.Config.StallHold));
    FStallTimer.async_wait([self = shared_from_this()](beast::error_code) {
      self->FStalled = false;
      self->Abort();
      self->Finish("stall ended");
    });
  }

  // A frame no client may accept: FIN with the reserved data opcode 0x3 and two payload bytes.
  void SendMalformedFrame() {
    if (!Live())
      return;
    Log({{"event", "feed_fault"}, {"conn", FId}, {"fault", "malformed frame"}});
    FQueue.push_back({TOut::Raw, std::string("\x83\x02xx", 4)});
    Pump();
  }

private:
  struct TOut {
    enum TKind { Text, Raw, Close } Kind;
    std::string Data;
    websocket::close_code Code = websocket::close_code::normal;
  };

  void ReadUpgrade() {
    beast::get_lowest_layer(FWs).expires_after(10s);
    http::async_read(FWs.next_layer(), FBuffer, FUpgrade,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (!ec)
                         self->OnUpgrade();
                     });
  }

  void RefuseUpgrade(http::status aStatus, const std::string &aBody) {
    auto res = std::make_shared<http::response<http::string_body>>(aStatus, FUpgrade.version());
    res->set(http::field::server, "qd-exchange-sim");
    res->set(http::field::content_type, "text/plain");
    res->keep_alive(false);
    res->body() = aBody;
    res->prepare_payload();
    http::async_write(FWs.next_layer(), *res,
                      [self = shared_from_this(), res](beast::error_code ec, size_t) {
                        if (ec)
                          return;
                        beast::get_lowest_layer(self->FWs).expires_after(5s);
                        self->FWs.next_layer().async_shutdown([self](beast::error_code) {});
                      });
  }

  void OnUpgrade() {
    if (!websocket::is_upgrade(FUpgrade)) {
      Log({{"event", "feed_upgrade"}, {"conn", FId}, {"remote", FRemote}, {"status", 400}});
      return RefuseUpgrade(http::status::bad_request, "This is a WebSocket endpoint.\n");
    }
    if (FCtx.RejectUpgradesLeft > 0) {
      --FCtx.RejectUpgradesLeft;
      Log({{"event", "feed_upgrade"},
           {"conn", FId},
           {"remote", FRemote},
           {"status", 503},
           {"fault", "reject upgrade"}});
      return RefuseUpgrade(http::status::service_unavailable, "Service Unavailable\n");
    }
    beast::get_lowest_layer(FWs).expires_never(); // the WebSocket stream keeps its own time
    websocket::stream_base::timeout timeouts{10s, websocket::stream_base::none(), false};
    FWs.set_option(timeouts);
    FWs.set_option(websocket::stream_base::decorator(
        [](websocket::response_type &aRes) { aRes.set(http::field::server, "qd-exchange-sim"); }));
    FWs.async_accept(FUpgrade, [self = shared_from_this()](beast::error_code ec) {
      if (!ec)
        self->OnOpen();
    });
  }

  void OnOpen() {
    FOpen = true;
    FCtx.Sessions[FId] = weak_from_this();
    Log({{"event", "feed_open"}, {"conn", FId}, {"remote", FRemote}});
    if (FAdvanced)
      FAt.LastSent = EpochSeconds();
    const TConfig &c = FCtx.Config;
    const bool frame = !c.CloseWithoutFrame;
    auto self = shared_from_this();
    FSubscribeTimer.expires_after(Seconds(c.SubscribeTimeout));
    FSubscribeTimer.async_wait([self, frame](beast::error_code ec) {
      if (!ec && !self->FEverSubscribed)
        self->Close(websocket::close_code::policy_error, "no subscription in time", frame);
    });
    if (c.DropFeedEvery > 0) {
      FDropTimer.expires_after(Seconds(c.DropFeedEvery));
      FDropTimer.async_wait([self, frame](beast::error_code ec) {
        if (ec)
          return;
        self->Close(websocket::close_code::going_away, "fault: drop", frame);
        if (self->FCtx.Config.RefuseFeedFor > 0)
          (self->FAdvanced ? self->FCtx.RefuseAtFeed
                           : self->FCtx.RefuseFeed)(self->FCtx.Config.RefuseFeedFor);
      });
    }
    if (c.StallFeedAfter > 0) {
      FStallTimer.expires_after(Seconds(c.StallFeedAfter));
      FStallTimer.async_wait([self](beast::error_code ec) {
        if (!ec)
          self->Stall();
      });
    }
    if (c.MalformedFrameAfter > 0) {
      FMalformedTimer.expires_after(Seconds(c.MalformedFrameAfter));
      FMalformedTimer.async_wait([self](beast::error_code ec) {
        if (!ec)
          self->SendMalformedFrame();
      });
    }
    Read();
  }

  void Read() {
    FWs.async_read(FBuffer,
                   [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (FStalled)
      return; // the connection is held silent; the stall timer ends it
    if (ec) {
      // A client that sends its close frame and then drops the socket at once (allowed) makes
      // the reply fail; the frame it sent still counts as a close by the client.
      const bool closeFrame = ec == websocket::error::closed || FWs.reason().code != 0;
      Finish(closeFrame ? "closed by client" : ec.message());
      return;
    }
    const std::string text = beast::buffers_to_string(FBuffer.data());
    FBuffer.consume(FBuffer.size());
    if (!FClosing) {
      TJson log = {{"event", "feed_message"}, {"conn", FId}};
      bool subscribed = false;
      if (FAdvanced)
        log["dialect"] = "advanced";
      const auto replies = FAdvanced ? FCtx.AtFeed.Handle(FAt, text, log, subscribed)
                                     : FCtx.Feed.Handle(FSubs, text, log, subscribed);
      Log(log);
      if (subscribed && !FEverSubscribed) {
        FEverSubscribed = true;
        FSubscribeTimer.cancel();
      }
      for (const std::string &reply : replies)
        Send(reply);
    }
    Read();
  }

  void Pump() {
    if (FWriting || FQueue.empty() || FStalled)
      return;
    FWriting = true;
    TOut &out = FQueue.front();
    auto self = shared_from_this();
    auto done = [self](beast::error_code ec, size_t = 0) {
      self->FWriting = false;
      if (ec) {
        self->FClosing = true; // nothing more can go out; the read side reports the loss
        return;
      }
      if (!self->FQueue.empty())
        self->FQueue.pop_front();
      self->Pump();
    };
    switch (out.Kind) {
    case TOut::Text:
      FWs.text(true);
      FWs.async_write(asio::buffer(out.Data), done);
      break;
    case TOut::Raw:
      asio::async_write(FWs.next_layer(), asio::buffer(out.Data), done);
      break;
    case TOut::Close:
      FWs.async_close(websocket::close_reason(out.Code, out.Data),
                      [done](beast::error_code ec) { done(ec); });
      break;
    }
  }

  // Drops the TCP connection without a close frame or TLS close_notify.
  void Abort() {
    beast::error_code ignored;
    beast::get_lowest_layer(FWs).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(FWs).close();
  }

  void CancelTimers() {
    FSubscribeTimer.cancel();
    FDropTimer.cancel();
    FMalformedTimer.cancel();
    if (!FStalled)
      FStallTimer.cancel();
  }

  void Finish(const std::string &aReason) {
    if (FFinished)
      return;
    FFinished = true;
    CancelTimers();
    FCtx.Sessions.erase(FId);
    if (FOpen)
      Log({{"event", "feed_end"}, {"conn", FId}, {"reason", aReason}});
    FOpen = false;
  }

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

// ---------------------------------------------------------------------------------------------
// Listeners. The feed listener can close its socket for a while so that connection attempts
// are refused by the system, as with an exchange that is down.

template <class TSession> class TListener {
public:
  TListener(TContext &aCtx, const tcp::endpoint &aEndpoint, const char *aName,
            bool aAdvanced = false)
      : FCtx(aCtx), FAcceptor(aCtx.Io), FReopen(aCtx.Io), FName(aName), FAdvanced(aAdvanced) {
    Open(aEndpoint);
    FEndpoint = FAcceptor.local_endpoint();
  }

  uint16_t Port() const { return FEndpoint.port(); }

  void Refuse(double aSeconds) {
    // Announced only once the socket is closed, so that a client reading the log is refused.
    beast::error_code ignored;
    FAcceptor.close(ignored);
    Log({{"event", "listener_refusing"}, {"listener", FName}, {"seconds", aSeconds}});
    FReopen.expires_after(Seconds(aSeconds));
    FReopen.async_wait([this](beast::error_code ec) {
      if (ec)
        return;
      try {
        Open(FEndpoint);
        Log({{"event", "listener_accepting"}, {"listener", FName}});
      } catch (const std::exception &e) {
        Log({{"event", "listener_error"}, {"listener", FName}, {"error", e.what()}});
        Refuse(0.1); // try again shortly; someone else may hold the port for a moment
      }
    });
  }

private:
  void Open(const tcp::endpoint &aEndpoint) {
    FAcceptor.open(aEndpoint.protocol());
    FAcceptor.set_option(asio::socket_base::reuse_address(true));
    FAcceptor.bind(aEndpoint);
    FAcceptor.listen(asio::socket_base::max_listen_connections);
    Accept();
  }

  void Accept() {
    FAcceptor.async_accept([this](beast::error_code ec, tcp::socket aSocket) {
      if (ec == asio::error::operation_aborted || !FAcceptor.is_open())
        return;
      if (!ec) {
        // As an exchange's servers do: each small message goes out at once, not held back
        // until the peer acknowledges the one before (Nagle's algorithm).
        beast::error_code ignored;
        aSocket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<TSession>(std::move(aSocket), FCtx, FAdvanced)->Run();
      }
      Accept();
    });
  }

  TContext &FCtx;
  tcp::acceptor FAcceptor;
  asio::steady_timer FReopen;
  tcp::endpoint FEndpoint;
  const char *FName;
  bool FAdvanced;
};

template <class TFn> void ForEachSession(TContext &aCtx, TFn aFn) {
  std::vector<std::shared_ptr<TFeedSession>> live;
  for (auto &[id, weak] : aCtx.Sessions)
    if (auto s = weak.lock())
      live.push_back(s);
  for (auto &s : live)
    aFn(*s);
}

// One line of the control language read from standard input.
void Control(TContext &aCtx, TListener<TFeedSession> &aFeed, const std::string &aLine) {
  std::istringstream in(aLine);
  std::string command;
  in >> command;
  if (command.empty())
    return;
  TJson log = {{"event", "control"}, {"command", command}};
  if (command == "price") {
    std::string id, text;
    in >> id >> text;
    TDec price;
    TProduct *p = aCtx.Exchange.FindProduct(id);
    if (!p || !TDec::Parse(text, price) || price.U <= 0) {
      log["error"] = "usage: price PRODUCT PRICE";
      return Log(log);
    }
    log["product_id"] = id;
    log["price"] = text;
    Log(log);
    aCtx.Exchange.SetPrice(*p, price);
  } else if (command == "refuse-feed") {
    double seconds = 0;
    in >> seconds;
    Log(log);
    aFeed.Refuse(seconds);
  } else if (command == "reject-upgrades") {
    int count = 0;
    in >> count;
    aCtx.RejectUpgradesLeft = count;
    log["count"] = count;
    Log(log);
  } else if (command == "bad-ticker") {
    // A ticker whose price is the given text, for clients that must survive bad data.
    std::string id, text;
    in >> id >> text;
    const TProduct *p = aCtx.Exchange.FindProduct(id);
    if (!p || text.empty()) {
      log["error"] = "usage: bad-ticker PRODUCT PRICE-TEXT";
      return Log(log);
    }
    TJson ticker = TJson::parse(TFeedProtocol::Ticker(*p));
    ticker["price"] = text;
    log["product_id"] = id;
    log["price"] = text;
    Log(log);
    const std::string message = ticker.dump();
    ForEachSession(aCtx, [&](TFeedSession &s) {
      if (s.Subscriptions().Has("ticker", id))
        s.Send(message);
    });
  } else if (command == "refuse-product") {
    // From now on both feeds refuse subscriptions of the product; data of subscriptions
    // already held keeps flowing.
    std::string id;
    in >> id;
    if (!aCtx.Exchange.FindProduct(id)) {
      log["error"] = "usage: refuse-product PRODUCT";
      return Log(log);
    }
    aCtx.Feed.Refused.insert(id);
    aCtx.AtFeed.Refused.insert(id);
    log["product_id"] = id;
    Log(log);
  } else if (command == "external-order") {
    // An order placed on the demo account from elsewhere (the web, another program).
    std::string id, side, size, price;
    in >> id >> side >> size >> price;
    if (!aCtx.Exchange.FindProduct(id) || (side != "buy" && side != "sell") || price.empty()) {
      log["error"] = "usage: external-order PRODUCT buy|sell SIZE PRICE";
      return Log(log);
    }
    const TReply r = aCtx.Exchange.ExternalOrder(id, side, size, price);
    log["product_id"] = id;
    log["side"] = side;
    log["status"] = r.Status;
    for (auto it = r.Info.begin(); it != r.Info.end(); ++it)
      log[it.key()] = it.value();
    Log(log);
  } else if (command == "drop-feed") {
    Log(log);
    ForEachSession(aCtx, [&](TFeedSession &s) {
      s.Close(websocket::close_code::going_away, "control: drop", !aCtx.Config.CloseWithoutFrame);
    });
  } else if (command == "drop-feed-without-frame") {
    Log(log);
    ForEachSession(aCtx, [&](TFeedSession &s) {
      s.Close(websocket::close_code::going_away, "control: drop", false);
    });
  } else if (command == "stall-feed") {
    Log(log);
    ForEachSession(aCtx, [](TFeedSession &s) { s.Stall(); });
  } else if (command == "malformed-frame") {
    Log(log);
    ForEachSession(aCtx, [](TFeedSession &s) { s.SendMalformedFrame(); });
  } else if (command == "at-pending") {
    int ms = -1;
    in >> ms;
    if (ms < 0) {
      log["error"] = "usage: at-pending MS";
      return Log(log);
    }
    aCtx.AtFeed.Api().PendingMs = ms;
    log["ms"] = ms;
    Log(log);
  } else if (command == "auth-failures") {
    int count = -1;
    in >> count;
    if (count < 0) {
      log["error"] = "usage: auth-failures N";
      return Log(log);
    }
    aCtx.AtFeed.AuthFailuresLeft = count;
    log["count"] = count;
    Log(log);
  } else if (command == "rest-delay") {
    int ms = -1;
    in >> ms;
    if (ms < 0) {
      log["error"] = "usage: rest-delay MS";
      return Log(log);
    }
    aCtx.RestDelayMs = ms;
    log["ms"] = ms;
    Log(log);
  } else {
    log["error"] = "unknown command";
    Log(log);
  }
}

} // namespace

int RunSimulator(const TConfig &aConfig, const TTlsFiles &aTls) {
  asio::io_context io{1};
  ssl::context tls{ssl::context::tls_server};
  tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                  ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  tls.use_certificate_chain_file(aTls.CertFile);
  tls.use_private_key_file(aTls.KeyFile, ssl::context::pem);

  TExchange exchange(aConfig);
  TAuth auth(aConfig);
  TCdpKey cdpKey(aConfig, aConfig.StateDir);
  TAdvancedApi atRest(aConfig, exchange, cdpKey);
  TRestApi rest(aConfig, exchange, auth);
  rest.SetAdvanced(&atRest);
  TFeedProtocol feed(exchange, auth);
  TAdvancedFeed atFeed(exchange, atRest, cdpKey);
  atFeed.AuthFailuresLeft = aConfig.AtAuthFailures;
  TContext ctx{io,
               tls,
               aConfig,
               exchange,
               rest,
               feed,
               atFeed,
               {},
               1,
               aConfig.RejectUpgrades,
               aConfig.RestDelayMs,
               {},
               {}};

  const auto address = asio::ip::make_address(aConfig.Host);
  if (!address.is_loopback())
    throw std::invalid_argument("--host must be a loopback address: the demo credentials are "
                                "printed for anyone to read");
  TListener<THttpSession> restListener(ctx, {address, aConfig.RestPort}, "rest");
  TListener<TFeedSession> feedListener(ctx, {address, aConfig.FeedPort}, "feed");
  TListener<TFeedSession> atFeedListener(ctx, {address, aConfig.AtFeedPort}, "at-feed", true);
  ctx.RefuseFeed = [&](double aSeconds) { feedListener.Refuse(aSeconds); };
  ctx.RefuseAtFeed = [&](double aSeconds) { atFeedListener.Refuse(aSeconds); };

  exchange.OnEvent = [](const TJson &aEvent) { Log(aEvent); };
  exchange.OnTrade = [&](const TProduct &aProduct) {
    const std::string ticker = TFeedProtocol::Ticker(aProduct);
    const std::string match = TFeedProtocol::Match(aProduct);
    ForEachSession(ctx, [&](TFeedSession &s) {
      if (s.Subscriptions().Has("ticker", aProduct.Id))
        s.Send(ticker);
      if (s.Subscriptions().Has("matches", aProduct.Id) ||
          s.Subscriptions().Has("full", aProduct.Id))
        s.Send(match);
      if (s.Advanced() && s.At().Has("ticker", aProduct.Id))
        s.Send(TAdvancedFeed::Ticker(s.At(), aProduct, "update"));
    });
  };

  exchange.OnUserMessage = [&](const TJson &aMessage) {
    const std::string product = aMessage.value("product_id", std::string());
    const std::string text = aMessage.dump();
    ForEachSession(ctx, [&](TFeedSession &s) {
      if (s.Subscriptions().Has("user", product))
        s.Send(text);
    });
    const std::optional<TJson> order = atRest.UserOrder(aMessage);
    if (!order)
      return;
    const TJson orders = TJson::array({*order});
    ForEachSession(ctx, [&](TFeedSession &s) {
      if (s.Advanced() && s.At().Has("user", product))
        s.Send(TAdvancedFeed::User(s.At(), "update", orders));
    });
  };

  // The market: random-walk trades at the configured rate, heartbeats once a second.
  asio::steady_timer walk(io), heartbeat(io);
  // On a fixed schedule, so that the rate holds however long each step takes; after a pause
  // of more than a step (a busy machine) the schedule starts again from now, without a burst.
  walk.expires_after(std::chrono::steady_clock::duration::zero());
  std::function<void()> walkTick = [&] {
    const auto step = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        Seconds(1.0 / aConfig.TickerRate));
    const auto now = std::chrono::steady_clock::now();
    walk.expires_at(walk.expiry() + step < now ? now + step : walk.expiry() + step);
    walk.async_wait([&](beast::error_code ec) {
      if (ec)
        return;
      exchange.WalkStep();
      walkTick();
    });
  };
  if (aConfig.TickerRate > 0)
    walkTick();
  std::function<void()> heartbeatTick = [&] {
    heartbeat.expires_after(Seconds(aConfig.HeartbeatInterval));
    heartbeat.async_wait([&](beast::error_code ec) {
      if (ec)
        return;
      exchange.ExpireOrders();
      atRest.ExpireOrders();
      ForEachSession(ctx, [&](TFeedSession &s) {
        if (!s.Advanced())
          return;
        if (s.At().HasChannel("heartbeats"))
          s.Send(TAdvancedFeed::Heartbeat(s.At()));
        else if (TAdvancedFeed::IdleWithoutHeartbeats(s.At(), aConfig.AtIdleClose))
          s.Close(websocket::close_code::policy_error, "channels closed without heartbeats",
                  !aConfig.CloseWithoutFrame);
      });
      ForEachSession(ctx, [&](TFeedSession &s) {
        auto it = s.Subscriptions().Channels.find("heartbeat");
        if (it == s.Subscriptions().Channels.end())
          return;
        for (const std::string &id : it->second)
          if (const TProduct *p = exchange.FindProduct(id))
            s.Send(TFeedProtocol::Heartbeat(*p));
      });
      heartbeatTick();
    });
  };
  heartbeatTick();

  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](beast::error_code, int aSignal) {
    Log({{"event", "stop"}, {"signal", aSignal}});
    io.stop();
  });

  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  Announce("REST https://" + host + ":" + std::to_string(restListener.Port()));
  Announce("FEED wss://" + host + ":" + std::to_string(feedListener.Port()));
  Announce("AT-FEED wss://" + host + ":" + std::to_string(atFeedListener.Port()));
  Announce("CA " + aTls.CAFile);
  Announce("KEY " + aConfig.Key);
  Announce("SECRET " + aConfig.Secret);
  Announce("PASSPHRASE " + aConfig.Passphrase);
  Announce("CDP-KEY-NAME " + cdpKey.Name());
  if (!cdpKey.PrivateKeyFile().empty())
    Announce("CDP-KEY-FILE " + cdpKey.PrivateKeyFile());
  Announce("READY");

  // Control commands arrive on standard input, read by a thread of their own and handed to
  // the I/O thread; at end of input the simulator simply keeps running.
  std::thread([&io, &ctx, &feedListener] {
    std::string line;
    while (std::getline(std::cin, line))
      asio::post(io, [&ctx, &feedListener, line] { Control(ctx, feedListener, line); });
  }).detach();

  io.run();
  // The input thread may still be blocked in a read and holds references into this frame, so
  // the process ends here instead of unwinding under it.
  std::fflush(stdout);
  std::_Exit(0);
}

} // namespace qdsim
