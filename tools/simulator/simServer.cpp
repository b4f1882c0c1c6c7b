/*
 * Runs the simulated exchange on a single I/O thread. RunSimulator builds the exchange, the REST
 * and feed protocol objects and one shared TContext, opens three listeners on them and then runs
 * the loop. Each accepted socket becomes a session on that context. Trades and order messages
 * leave the exchange through callbacks, which pass them to the live feed sessions by subscription,
 * while one timer drives the market and another heartbeats and order expiry. Control lines are
 * read by a second thread but posted to the loop, so handlers run one at a time and share their
 * state without locks.
 */
#include "simServer.h"

#include "simAdvanced.h"
#include "simNet.h"

#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

namespace qdsim {

namespace {

// ---------------------------------------------------------------------------------------------
// Listeners. The feed listener can close its socket for a while so that connection attempts
// are refused by the system, as with an exchange that is down.

template <class TSession> class TListener {
public:
  TListener(TContext &aCtx, const tcp::endpoint &aEndpoint, const char *aName,
            bool aAdvanced = false)
      : FCtx(aCtx), FAcceptor(aCtx.Io), FReopen(aCtx.Io), FName(aName), FAdvanced(aAdvanced) {
    Open(aEndpoint);
    // Read back from the socket, so that with port 0 this holds the port the system chose, and a
    // reopening after Refuse returns to the same one.
    FEndpoint = FAcceptor.local_endpoint();
  }

  uint16_t Port() const { return FEndpoint.port(); }

  void Refuse(double aSeconds) {
    // Announced only once the socket is closed, so that a client reading the log is refused.
    beast::error_code ignored;
    // Closing also ends the pending accept, whose handler then returns without starting another;
    // Open begins the next chain.
    FAcceptor.close(ignored);
    Log({{"event", "listener_refusing"}, {"listener", FName}, {"seconds", aSeconds}});
    // Setting a new time cancels a wait still pending, so a second call replaces the first one's
    // duration.
    FReopen.expires_after(Seconds(aSeconds));
    FReopen.async_wait([this](beast::error_code ec) {
      if (ec)
        return;
      try {
        Open(FEndpoint);
        Log({{"event", "listener_accepting"}, {"listener", FName}});
      } catch (const std::exception &e) {
        // A failed bind leaves the acceptor open; the close at the start of Refuse lets the next
        // attempt open it again.
        Log({{"event", "listener_error"}, {"listener", FName}, {"error", e.what()}});
        Refuse(0.1); // try again shortly; someone else may hold the port for a moment
      }
    });
  }

private:
  // Uses the throwing forms throughout: a port that cannot be bound ends the constructor with an
  // exception, while Refuse catches it and retries. The acceptor must be closed on entry.
  void Open(const tcp::endpoint &aEndpoint) {
    FAcceptor.open(aEndpoint.protocol());
    // Connections accepted before a refusal may still occupy the port; without this option they
    // could make the bind fail on reopening.
    FAcceptor.set_option(asio::socket_base::reuse_address(true));
    FAcceptor.bind(aEndpoint);
    FAcceptor.listen(asio::socket_base::max_listen_connections);
    Accept();
  }

  // Keeps one accept outstanding; its handler starts the next.
  void Accept() {
    FAcceptor.async_accept([this](beast::error_code ec, tcp::socket aSocket) {
      // An accept may have completed just before the socket was closed, with its handler still
      // queued. The open check drops that connection too.
      if (ec == asio::error::operation_aborted || !FAcceptor.is_open())
        return;
      if (!ec) {
        // As an exchange's servers do: each small message goes out at once, not held back
        // until the peer acknowledges the one before (Nagle's algorithm).
        beast::error_code ignored;
        aSocket.set_option(tcp::no_delay(true), ignored);
        // The listener keeps no reference, so the session lives only as long as something started
        // by Run holds on to it.
        std::make_shared<TSession>(std::move(aSocket), FCtx, FAdvanced)->Run();
      }
      Accept();
    });
  }

  TContext &FCtx;
  tcp::acceptor FAcceptor;
  asio::steady_timer FReopen;
  // Kept apart from the acceptor, which cannot report its address once closed.
  tcp::endpoint FEndpoint;
  // Not owned: the text must outlive the listener, as a string literal does.
  const char *FName;
  bool FAdvanced;
};

// Takes shared ownership of the live sessions before calling aFn, so that a session which closes
// or leaves the table during a call neither disturbs the iteration nor is destroyed under it.
// Expired entries are skipped, not erased.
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
  // Each branch adds its fields or an error to this record.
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
    // Logged before the price is set, so that this line precedes anything the change itself logs.
    Log(log);
    aCtx.Exchange.SetPrice(*p, price);
  } else if (command == "refuse-feed") {
    // A missing number leaves 0: the socket closes and is reopened as soon as the loop runs the
    // timer.
    double seconds = 0;
    in >> seconds;
    Log(log);
    aFeed.Refuse(seconds);
  } else if (command == "reject-upgrades") {
    int count = 0;
    in >> count;
    // Replaces the remaining count instead of adding to it.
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
    // Only the price is exchanged in an otherwise regular ticker. The text goes in as a JSON
    // string, so the message still parses and the client meets the bad value itself; the
    // exchange's own price stays as it was.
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
    // No control command takes a product off these lists again.
    aCtx.Feed.Refused.insert(id);
    aCtx.AtFeed.Refused.insert(id);
    log["product_id"] = id;
    Log(log);
  } else if (command == "external-order") {
    // An order placed on the demo account from elsewhere (the web, another program).
    std::string id, side, size, price;
    in >> id >> side >> size >> price;
    // The words are read in order, so a missing size also leaves the price empty; testing the last
    // one covers both.
    if (!aCtx.Exchange.FindProduct(id) || (side != "buy" && side != "sell") || price.empty()) {
      log["error"] = "usage: external-order PRODUCT buy|sell SIZE PRICE";
      return Log(log);
    }
    const TReply r = aCtx.Exchange.ExternalOrder(id, side, size, price);
    log["product_id"] = id;
    log["side"] = side;
    log["status"] = r.Status;
    // Copied last, so a reply field with the same name as one above replaces it.
    for (auto it = r.Info.begin(); it != r.Info.end(); ++it)
      log[it.key()] = it.value();
    Log(log);
  } else if (command == "drop-feed") {
    Log(log);
    ForEachSession(aCtx, [&](TFeedSession &s) {
      // With CloseWithoutFrame configured, this passes the same arguments as
      // drop-feed-without-frame.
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
    // A missing number leaves -1 and so brings the usage line, while 0 remains a valid setting.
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
  } else if (command == "refuse-cancels") {
    int count = -1;
    // Text that is not a number fails the extraction and gets the usage line, as does -3.
    if (!(in >> count) || count < 0) {
      log["error"] = "usage: refuse-cancels N";
      return Log(log);
    }
    aCtx.Exchange.RefuseCancels(count);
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

// Throws if the certificate or key cannot be loaded, the host is not loopback or a port cannot be
// bound. Once the loop ends, the process exits from here.
int RunSimulator(const TConfig &aConfig, const TTlsFiles &aTls) {
  // The hint of 1 tells Asio that a single thread runs the loop; posting from the input thread is
  // still allowed.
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
  // The values follow the member order of TContext. The upgrade rejections and REST delay are
  // starting values, which control commands change later.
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
  // Gives code that holds only the context a way to refuse connections. The refuse-feed command
  // reaches just the first of these two listeners.
  ctx.RefuseFeed = [&](double aSeconds) { feedListener.Refuse(aSeconds); };
  ctx.RefuseAtFeed = [&](double aSeconds) { atFeedListener.Refuse(aSeconds); };

  exchange.OnEvent = [](const TJson &aEvent) { Log(aEvent); };
  // The plain ticker and match are the same for every subscriber and are built once; the advanced
  // ticker is built for each session from its own state. A session subscribed to both matches and
  // full gets the match once.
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
    // The advanced form of the message; without one, only the plain user channel hears of it.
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
    // With a step of 100 ms and the last expiry at 1000, a call at 1030 sets 1100, so the lateness
    // is made up. A call at 1250 finds 1100 already past and sets 1350.
    walk.expires_at(walk.expiry() + step < now ? now + step : walk.expiry() + step);
    walk.async_wait([&](beast::error_code ec) {
      if (ec)
        return;
      exchange.WalkStep();
      walkTick();
    });
  };
  // A rate of 0 means no random trades, and also keeps the division in walkTick from being
  // reached.
  if (aConfig.TickerRate > 0)
    walkTick();
  // The interval is counted anew after each tick's work. Both expiry calls run on this timer, so
  // its interval also sets how often they are made.
  std::function<void()> heartbeatTick = [&] {
    heartbeat.expires_after(Seconds(aConfig.HeartbeatInterval));
    heartbeat.async_wait([&](beast::error_code ec) {
      if (ec)
        return;
      exchange.ExpireOrders();
      atRest.ExpireOrders();
      // An advanced session either gets its heartbeat or, without that channel, is tested for
      // having been idle too long.
      ForEachSession(ctx, [&](TFeedSession &s) {
        if (!s.Advanced())
          return;
        if (s.At().HasChannel("heartbeats"))
          s.Send(TAdvancedFeed::Heartbeat(s.At()));
        else if (TAdvancedFeed::IdleWithoutHeartbeats(s.At(), aConfig.AtIdleClose))
          s.Close(websocket::close_code::policy_error, "channels closed without heartbeats",
                  !aConfig.CloseWithoutFrame);
      });
      // The plain feed's heartbeats are per product: a session subscribed for three products gets
      // three messages.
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
  // Runs as an ordinary handler in the loop, not in signal context, so logging is allowed here.
  // Handlers still queued after the stop are abandoned.
  signals.async_wait([&](beast::error_code, int aSignal) {
    Log({{"event", "stop"}, {"signal", aSignal}});
    io.stop();
  });

  // A URL needs brackets around an IPv6 address to set its colons apart from the port's, as in
  // [::1]:8080.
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
  // Comes last, so that a program waiting for this line has already been given the addresses and
  // credentials.
  Announce("READY");

  // Control commands arrive on standard input, read by a thread of their own and handed to
  // the I/O thread; at end of input the simulator simply keeps running.
  std::thread([&io, &ctx, &feedListener] {
    // Reused for each read, hence the copy in every posted handler.
    std::string line;
    while (std::getline(std::cin, line))
      asio::post(io, [&ctx, &feedListener, line] { Control(ctx, feedListener, line); });
  }).detach();

  io.run();
  // The input thread may still be blocked in a read and holds references into this frame, so
  // the process ends here instead of unwinding under it.
  std::fflush(stdout);
  // Runs no destructors and need not flush stdio, hence the flush before it.
  std::_Exit(0);
}

} // namespace qdsim
