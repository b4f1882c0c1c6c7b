"""The market-data feed driven by python3-websockets: subscriptions, tickers, heartbeats,
errors, authenticated subscriptions, pings and the subscribe-in-time rule."""

import asyncio
import json
import time

import websockets

import simtest
from simtest import SimTestCase, Simulator, receive, run, subscribe

TICKER_FIELDS = ["type", "sequence", "product_id", "price", "open_24h", "volume_24h", "low_24h",
                 "high_24h", "volume_30d", "best_bid", "best_bid_size", "best_ask",
                 "best_ask_size", "side", "time", "trade_id", "last_size"]


class Feed(SimTestCase):
    ARGS = ("--ticker-rate", "0", "--price", "BTC-USD=40000.00", "--subscribe-timeout", "3")

    def move(self, price):
        self.sim.control("price BTC-USD %s" % price)

    def test_subscribe_answers_subscriptions_and_tickers_carry_every_field(self):
        async def go():
            async with self.sim.connect() as ws:
                answer = await subscribe(ws, [{"name": "ticker", "product_ids": ["BTC-USD"]}])
                self.assertEqual(answer, {"type": "subscriptions", "channels": [
                    {"name": "ticker", "product_ids": ["BTC-USD"]}]})
                first = await receive(ws, type_="ticker")  # the latest ticker comes at once
                self.assertEqual(list(first), TICKER_FIELDS)
                rest = await asyncio.to_thread(self.sim.public, "/products/BTC-USD/ticker")
                self.assertEqual(first["price"], rest[1]["price"])
                for name in TICKER_FIELDS:
                    if name not in ("sequence", "trade_id"):
                        self.assertIsInstance(first[name], str, name)
                self.move("40123.45")
                moved = await receive(ws, type_="ticker")
                self.assertEqual((moved["product_id"], moved["price"]), ("BTC-USD", "40123.45"))
                self.assertGreater(moved["trade_id"], first["trade_id"])
                self.assertGreater(moved["sequence"], first["sequence"])
        run(go())

    def test_bad_ticker_control_sends_the_given_price_text_to_subscribers(self):
        async def go():
            async with self.sim.connect() as ws:
                await subscribe(ws, [{"name": "ticker", "product_ids": ["BTC-USD"]}])
                first = await receive(ws, type_="ticker")
                self.sim.control("bad-ticker BTC-USD abc")
                bad = await receive(ws, type_="ticker")
                self.assertEqual((bad["product_id"], bad["price"]), ("BTC-USD", "abc"))
                self.assertEqual(list(bad), TICKER_FIELDS)
                self.move("40001.00")  # the market itself is untouched and goes on
                moved = await receive(ws, type_="ticker")
                self.assertEqual(moved["price"], "40001.00")
                self.assertGreater(moved["sequence"], first["sequence"])
        run(go())

    def test_channel_names_with_top_level_products_and_unsubscribe(self):
        async def go():
            async with self.sim.connect() as ws:
                answer = await subscribe(ws, ["heartbeat", "ticker"],
                                         product_ids=["ETH-USD", "BTC-USD"])
                self.assertEqual(answer["channels"], [
                    {"name": "heartbeat", "product_ids": ["BTC-USD", "ETH-USD"]},
                    {"name": "ticker", "product_ids": ["BTC-USD", "ETH-USD"]}])
                beat = await receive(ws, timeout=5, type_="heartbeat")
                self.assertEqual(list(beat), ["type", "last_trade_id", "product_id", "sequence",
                                              "time"])
                await ws.send(json.dumps({"type": "unsubscribe", "channels": [
                    {"name": "ticker", "product_ids": ["BTC-USD", "ETH-USD"]}]}))
                answer = await receive(ws, type_="subscriptions")
                self.assertEqual(answer["channels"], [
                    {"name": "heartbeat", "product_ids": ["BTC-USD", "ETH-USD"]}])
                # After the unsubscribe a trade brings no ticker: the next heartbeat of BTC-USD
                # (sent after the trade) arrives with no ticker before it.
                self.move("39000.00")
                self.sim.wait_event(event="control", command="price")
                while True:
                    message = json.loads(await asyncio.wait_for(ws.recv(), 5))
                    self.assertNotEqual(message["type"], "ticker")
                    if message["type"] == "heartbeat" and message["product_id"] == "BTC-USD":
                        break
        run(go())

    def test_a_usdc_product_is_carried_under_its_usd_product_and_one_product_moves(self):
        async def go():
            async with self.sim.connect() as ws:
                answer = await subscribe(ws, [{"name": "ticker", "product_ids": ["BTC-USDC"]}])
                self.assertEqual(answer["channels"], [
                    {"name": "ticker", "product_ids": ["BTC-USD"]}])
                first = await receive(ws, type_="ticker")
                self.assertEqual(first["product_id"], "BTC-USD")
                # The USDC book follows the USD market.
                self.move("40100.00")
                moved = await receive(ws, type_="ticker")
                self.assertEqual(moved["price"], "40100.00")
                status, usdc = await asyncio.to_thread(self.sim.public, "/products/BTC-USDC/ticker")
                self.assertEqual((status, usdc["price"]), (200, "40100.00"))
                # One product out, another in, on the same connection; each message recorded.
                await ws.send(json.dumps({"type": "unsubscribe", "channels": [
                    {"name": "ticker", "product_ids": ["BTC-USDC"]}]}))
                answer = await receive(ws, type_="subscriptions")
                self.assertEqual(answer["channels"], [])
                answer = await subscribe(ws, [{"name": "ticker", "product_ids": ["ETH-USD"]}])
                self.assertEqual(answer["channels"], [
                    {"name": "ticker", "product_ids": ["ETH-USD"]}])
                self.assertEqual((await receive(ws, type_="ticker"))["product_id"], "ETH-USD")
            for kind, asked in (("unsubscribe", "BTC-USDC"), ("subscribe", "ETH-USD")):
                while {"name": "ticker", "product_ids": [asked]} not in self.sim.wait_event(
                        event="feed_message", type=kind).get("asked", []):
                    pass  # an earlier message of this kind
        run(go())

    def test_the_listing_names_an_offline_product(self):
        status, products = self.sim.public("/products")
        self.assertEqual(status, 200)
        by_id = {p["id"]: p for p in products}
        self.assertEqual((by_id["LTC-BTC"]["status"], by_id["LTC-BTC"]["trading_disabled"]),
                         ("offline", True))
        self.assertEqual((by_id["BTC-USDC"]["status"], by_id["BTC-USDC"]["quote_currency"]),
                         ("online", "USDC"))

    def test_invalid_subscriptions_answer_errors(self):
        cases = [
            ({"type": "subscribe", "channels": [{"name": "ticker", "product_ids": ["XYZ-USD"]}]},
             "Failed to subscribe", "XYZ-USD is not a valid product"),
            ({"type": "subscribe", "channels": ["tickers"], "product_ids": ["BTC-USD"]},
             "Failed to subscribe", "tickers is not a valid channel"),
            ({"type": "subscribe", "channels": ["ticker"]},
             "Failed to subscribe", "ticker channel requires product ids"),
            ({"type": "subscribe", "channels": [{"name": "user", "product_ids": ["BTC-USD"]}]},
             "Failed to subscribe", "user channel requires authentication"),
            ({"type": "listen", "channels": ["ticker"]},
             "Failed to subscribe", "Type has to be either subscribe or unsubscribe"),
        ]

        async def go():
            async with self.sim.connect() as ws:
                await subscribe(ws, [{"name": "heartbeat", "product_ids": ["ETH-USD"]}])
                for request, message, reason in cases:
                    with self.subTest(request=request):
                        await ws.send(json.dumps(request))
                        self.assertEqual(await receive(ws), {"type": "error", "message": message,
                                                             "reason": reason})
                await ws.send("{nonsense")
                self.assertEqual((await receive(ws))["type"], "error")
                # A failed request changes nothing: the valid product was not subscribed either.
                answer = await subscribe(ws, [{"name": "heartbeat",
                                               "product_ids": ["BTC-USD", "NOPE-USD"]}])
                self.assertEqual(answer["reason"], "NOPE-USD is not a valid product")
                answer = await subscribe(ws, [{"name": "heartbeat", "product_ids": ["ETH-USD"]}])
                self.assertEqual(answer["channels"], [{"name": "heartbeat",
                                                       "product_ids": ["ETH-USD"]}])
        run(go())

    def test_authenticated_subscriptions_are_checked_like_rest(self):
        def signed(**override):
            ts = str(int(time.time()))
            auth = {"signature": self.sim.sign(ts, "GET", "/users/self/verify"),
                    "key": self.sim.key, "passphrase": self.sim.passphrase, "timestamp": ts}
            auth.update(override)
            auth = {name: value for name, value in auth.items() if value is not None}
            return {"type": "subscribe",
                    "channels": [{"name": "user", "product_ids": ["BTC-USD"]}], **auth}

        async def go():
            async with self.sim.connect() as ws:
                await subscribe(ws, [{"name": "heartbeat", "product_ids": ["ETH-USD"]}])
                for override, reason in (
                        (dict(signature=self.sim.sign("1", "GET", "/accounts")),
                         "invalid signature"),
                        (dict(key="nobody"), "Invalid API Key"),
                        (dict(passphrase="guess"), "Invalid Passphrase"),
                        (dict(timestamp=str(int(time.time()) - 600)), "timestamp expired"),
                        # What is missing or malformed in the message itself: the feed's words
                        # for it, never a REST header's name.
                        (dict(timestamp=None), "timestamp expired"),
                        (dict(timestamp="soon"), "timestamp expired"),
                        (dict(key=""), "Invalid API Key"),
                        (dict(key=None), "Invalid API Key"),
                        (dict(signature=""), "invalid signature"),
                        (dict(passphrase=None), "Invalid Passphrase")):
                    with self.subTest(reason=reason):
                        await ws.send(json.dumps(signed(**override)))
                        self.assertEqual(await receive(ws), {
                            "type": "error", "message": "Authentication Failed",
                            "reason": reason})
                await ws.send(json.dumps(signed()))
                answer = await receive(ws)
                self.assertEqual(answer["channels"], [
                    {"name": "heartbeat", "product_ids": ["ETH-USD"]},
                    {"name": "user", "product_ids": ["BTC-USD"]}])
        run(go())
        event = self.sim.wait_event(event="feed_message", auth="ok")
        self.assertEqual(event["type"], "subscribe")

    def test_the_user_channel_follows_the_accounts_own_orders(self):
        def signed():
            ts = str(int(time.time()))
            return {"signature": self.sim.sign(ts, "GET", "/users/self/verify"),
                    "key": self.sim.key, "passphrase": self.sim.passphrase, "timestamp": ts}

        async def next_user(ws):
            while True:
                message = await receive(ws)
                if message["type"] in ("activate", "received", "open", "match", "done"):
                    return message

        async def go():
            async with self.sim.connect() as ws:
                await subscribe(ws, [{"name": "user", "product_ids": ["BTC-USD"]}], **signed())
                oid = "1b5c6a9e-3f1d-4c2b-8e7a-0d9f8c7b6a54"
                status, order = await asyncio.to_thread(
                    self.sim.order, type="limit", side="buy", product_id="BTC-USD",
                    price="39000.00", size="0.01", client_oid=oid)
                self.assertEqual(status, 200, order)
                received = await next_user(ws)
                self.assertEqual((received["type"], received["order_id"], received["client_oid"]),
                                 ("received", order["id"], oid))
                opened = await next_user(ws)
                self.assertEqual((opened["type"], opened["remaining_size"]), ("open", "0.01000000"))
                # An order of another product does not show on this subscription.
                await asyncio.to_thread(self.sim.order, type="limit", side="buy",
                                        product_id="ETH-USD", price="1.00", size="0.01")
                await asyncio.to_thread(self.move, "38900.00")
                match = await next_user(ws)
                self.assertEqual((match["type"], match["maker_order_id"], match["price"],
                                  match["size"]),
                                 ("match", order["id"], "39000.00000000", "0.01000000"))
                done = await next_user(ws)
                self.assertEqual((done["type"], done["reason"], done["order_id"]),
                                 ("done", "filled", order["id"]))
                # A stop is announced when placed and received when it triggers.
                status, stop = await asyncio.to_thread(
                    self.sim.order, type="limit", side="sell", product_id="BTC-USD",
                    price="38000.00", size="0.01", stop="loss", stop_price="38500.00")
                self.assertEqual(status, 200, stop)
                self.assertEqual((await next_user(ws))["type"], "activate")
                await asyncio.to_thread(self.sim.private, "DELETE", "/orders?product_id=BTC-USD")
                done = await next_user(ws)
                self.assertEqual((done["type"], done["reason"], done["order_id"]),
                                 ("done", "canceled", stop["id"]))
        run(go())
        self.sim.private("DELETE", "/orders")

    def test_pings_are_answered(self):
        async def go():
            async with self.sim.connect() as ws:
                await subscribe(ws, [{"name": "heartbeat", "product_ids": ["BTC-USD"]}])
                for _ in range(3):
                    await asyncio.wait_for(await ws.ping(), 5)
        run(go())

    def test_fills_of_simulated_orders_move_the_ticker(self):
        async def go():
            async with self.sim.connect() as ws:
                await subscribe(ws, [{"name": "ticker", "product_ids": ["ETH-USD"]}])
                before = await receive(ws, type_="ticker")
                status, order = await asyncio.to_thread(
                    self.sim.order, type="market", side="buy", product_id="ETH-USD",
                    size="1.25")
                self.assertEqual(status, 200, order)
                after = await receive(ws, type_="ticker")
                self.assertEqual((after["side"], after["last_size"], after["price"]),
                                 ("buy", "1.25000000", before["price"]))
                self.assertEqual(after["trade_id"], before["trade_id"] + 1)
                self.assertGreater(float(after["volume_24h"]), float(before["volume_24h"]))
        run(go())

    def test_a_connection_that_does_not_subscribe_in_time_is_closed(self):
        async def go():
            async with self.sim.connect() as silent, self.sim.connect() as active:
                await subscribe(active, [{"name": "heartbeat", "product_ids": ["BTC-USD"]}])
                started = time.monotonic()
                with self.assertRaises(websockets.ConnectionClosed) as closed:
                    await asyncio.wait_for(silent.recv(), 10)
                self.assertEqual(closed.exception.rcvd.code, 1008)
                self.assertLess(time.monotonic() - started, 8)
                # The subscribed connection outlives the rule: it still gets heartbeats after
                # the silent one was closed.
                await receive(active, timeout=5, type_="heartbeat")
                await receive(active, timeout=5, type_="heartbeat")
                self.assertEqual(active.close_code, None)
        run(go())
        event = self.sim.wait_event(event="feed_close", reason="no subscription in time")
        self.assertTrue(event["close_frame"])


class TickerRate(simtest.unittest.TestCase):
    def test_the_random_walk_sends_tickers_at_the_configured_rate(self):
        sim = Simulator("--ticker-rate", "20")
        try:
            async def go():
                async with sim.connect() as ws:
                    await subscribe(ws, [{"name": "ticker", "product_ids": ["BTC-USD"]}])
                    started = time.monotonic()
                    tickers = [await receive(ws, type_="ticker") for _ in range(21)]
                    elapsed = time.monotonic() - started
                    self.assertGreater(elapsed, 0.5)  # 20 trades at 20 per second: about 1 s
                    self.assertLess(elapsed, 10)
                    self.assertGreater(len({t["price"] for t in tickers}), 1)
                    ids = [t["trade_id"] for t in tickers]
                    self.assertEqual(ids, sorted(ids))
            run(go())
        finally:
            sim.stop()


if __name__ == "__main__":
    simtest.main()
