"""The Advanced Trade feed driven by python3-websockets: one channel per subscription with a
JWT, the envelope and its per-connection sequence, ticker, heartbeats, user, errors, and the
rules that close connections without a subscription or without heartbeats."""

import asyncio
import json
import time

import websockets

import simtest
from attest import DROP, Advanced
from simtest import SimTestCase, Simulator, run

ENVELOPE = ["channel", "client_id", "timestamp", "sequence_num", "events"]


async def receive(ws, channel=None, timeout=5):
    """The next message (of `channel`, skipping others) as parsed JSON, within `timeout`."""
    deadline = time.monotonic() + timeout
    while True:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise AssertionError("no %s message within %s s" % (channel or "", timeout))
        message = json.loads(await asyncio.wait_for(ws.recv(), remaining))
        if channel is None or message.get("channel") == channel:
            return message


async def closed_within(ws, seconds):
    """Reads until the server ends the connection; fails if it is still open after `seconds`."""
    async def drain():
        try:
            while True:
                await ws.recv()
        except websockets.ConnectionClosed:
            return
    await asyncio.wait_for(drain(), seconds)


class AdvancedFeed(SimTestCase):
    ARGS = ("--ticker-rate", "0", "--price", "BTC-USD=40000.00", "--subscribe-timeout", "1",
            "--at-idle-close", "1.5")

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.at = Advanced(cls.sim)

    async def subscribe(self, ws, channel, products=None, jwt=True, type_="subscribe"):
        message = {"type": type_, "channel": channel}
        if products is not None:
            message["product_ids"] = products
        if jwt:
            message["jwt"] = self.at.ws_jwt()
        await ws.send(json.dumps(message))
        return await receive(ws)

    def test_ticker_envelope_sequence_and_unsubscribe(self):
        async def go():
            async with self.at.connect() as ws:
                ack = await self.subscribe(ws, "ticker", ["BTC-USD"])
                self.assertEqual(list(ack), ENVELOPE)
                self.assertEqual((ack["channel"], ack["client_id"], ack["sequence_num"]),
                                 ("subscriptions", "", 0))
                self.assertEqual(ack["events"], [{"subscriptions": {"ticker": ["BTC-USD"]}}])
                snap = await receive(ws)
                self.assertEqual((snap["channel"], snap["sequence_num"]), ("ticker", 1))
                event = snap["events"][0]
                self.assertEqual(event["type"], "snapshot")
                self.assertEqual(event["tickers"][0]["price"], "40000.00")
                self.assertEqual(list(event["tickers"][0]),
                                 ["type", "product_id", "price", "volume_24_h", "low_24_h",
                                  "high_24_h", "low_52_w", "high_52_w", "price_percent_chg_24_h",
                                  "best_bid", "best_bid_quantity", "best_ask",
                                  "best_ask_quantity"])
                self.sim.control("price BTC-USD 40123.45")
                update = await receive(ws)
                self.assertEqual((update["channel"], update["sequence_num"]), ("ticker", 2))
                self.assertEqual(update["events"][0]["type"], "update")
                self.assertEqual(update["events"][0]["tickers"][0]["price"], "40123.45")
                # Heartbeats keep the connection; after unsubscribing a trade brings no ticker.
                await self.subscribe(ws, "heartbeats", jwt=False)
                ack = await self.subscribe(ws, "ticker", ["BTC-USD"], type_="unsubscribe")
                self.assertEqual(ack["events"], [{"subscriptions": {"heartbeats": []}}])
                self.sim.control("price BTC-USD 40200.00")
                self.sim.wait_event(event="control", price="40200.00")
                beat = await receive(ws, timeout=3)
                self.assertEqual(beat["channel"], "heartbeats")
                self.assertGreater(beat["sequence_num"], ack["sequence_num"])
        run(go())

    def test_heartbeats_count_and_keep_a_quiet_connection_open(self):
        async def go():
            async with self.at.connect() as ws:
                await self.subscribe(ws, "heartbeats")
                await self.subscribe(ws, "user", ["BTC-USD"])
                await receive(ws, "user")  # the snapshot
                counters, numbers = [], []
                while len(counters) < 3:  # three seconds: twice the idle limit
                    beat = await receive(ws, "heartbeats", timeout=3)
                    self.assertEqual(list(beat["events"][0]), ["current_time", "heartbeat_counter"])
                    self.assertIn("+0000 UTC", beat["events"][0]["current_time"])
                    counters.append(beat["events"][0]["heartbeat_counter"])
                    numbers.append(beat["sequence_num"])
                self.assertEqual(counters, [counters[0], counters[0] + 1, counters[0] + 2])
                self.assertEqual(numbers, sorted(set(numbers)))
        run(go())

    def test_channels_without_heartbeats_close(self):
        async def go():
            async with self.at.connect() as ws:
                await self.subscribe(ws, "user")
                await receive(ws, "user")
                started = time.monotonic()
                await closed_within(ws, 5)
                self.assertGreaterEqual(time.monotonic() - started, 1.0)
                self.assertEqual(ws.close_code, 1008)
        run(go())

    def test_a_connection_without_subscription_closes(self):
        async def go():
            async with self.at.connect() as ws:
                await closed_within(ws, 5)
        run(go())
        self.sim.wait_event(event="feed_close", reason="no subscription in time")

    def test_user_channel_reports_own_orders(self):
        async def go():
            async with self.at.connect() as ws:
                await self.subscribe(ws, "heartbeats")
                await self.subscribe(ws, "user", ["BTC-USD"])
                snapshot = await receive(ws, "user")
                self.assertEqual(snapshot["events"][0]["type"], "snapshot")
                code, placed = await asyncio.to_thread(
                    self.at.order, {"limit_limit_gtc": {"base_size": "0.01",
                                                        "limit_price": "30000.00"}},
                    client_order_id="feed-order-1")
                self.assertTrue(placed["success"], placed)
                oid = placed["order_id"]
                update = await receive(ws, "user")
                order = update["events"][0]["orders"][0]
                self.assertEqual((order["order_id"], order["client_order_id"], order["status"],
                                  order["order_side"], order["leaves_quantity"],
                                  order["limit_price"]),
                                 (oid, "feed-order-1", "OPEN", "BUY", "0.01000000", "30000.00"))
                await asyncio.to_thread(self.at.call, "POST", "/orders/batch_cancel",
                                        {"order_ids": [oid]})
                order = (await receive(ws, "user"))["events"][0]["orders"][0]
                self.assertEqual((order["order_id"], order["status"], order["leaves_quantity"]),
                                 (oid, "CANCELLED", "0"))
                await asyncio.to_thread(self.at.order, {"market_market_ioc": {"base_size": "0.001"}},
                                        product="ETH-USD")
                await asyncio.to_thread(self.at.order, {"market_market_ioc": {"base_size": "0.001"}})
                order = (await receive(ws, "user"))["events"][0]["orders"][0]
                self.assertEqual((order["product_id"], order["status"], order["cumulative_quantity"]),
                                 ("BTC-USD", "FILLED", "0.00100000"))
        run(go())

    def test_tokens_of_older_clients_subscribe(self):
        # iss "coinbase-cloud" with the feed's audience and iat, as older SDKs send it.
        tokens = {
            "coinbase-cloud, aud, iat": dict(iss="coinbase-cloud", aud=["public_websocket_api"],
                                             iat=int(time.time())),
            "no typ": dict(typ=DROP),
        }

        async def go():
            for case, overrides in tokens.items():
                with self.subTest(case):
                    async with self.at.connect() as ws:
                        await ws.send(json.dumps({"type": "subscribe", "channel": "user",
                                                  "product_ids": ["BTC-USD"],
                                                  "jwt": self.at.ws_jwt(**overrides)}))
                        ack = await receive(ws)
                        self.assertEqual(ack.get("channel"), "subscriptions", ack)
                        self.assertEqual(ack["events"], [{"subscriptions": {"user": ["BTC-USD"]}}])
        run(go())

    def test_bad_subscriptions_get_an_error(self):
        other = Advanced(self.sim)
        other.name = "organizations/x/apiKeys/y"
        cases = {
            "user without jwt": ({"type": "subscribe", "channel": "user"},
                                 "authentication failure"),
            "tampered jwt": ({"type": "subscribe", "channel": "user",
                              "jwt": self.at.ws_jwt()[:-3] + "AAA"}, "authentication failure"),
            "other key name": ({"type": "subscribe", "channel": "heartbeats",
                                "jwt": other.ws_jwt()}, "authentication failure"),
            "expired jwt": ({"type": "subscribe", "channel": "heartbeats",
                             "jwt": self.at.ws_jwt(nbf=int(time.time()) - 600)},
                            "authentication failure"),
            "REST audience": ({"type": "subscribe", "channel": "heartbeats",
                               "jwt": self.at.ws_jwt(aud=["retail_rest_api_proxy"])},
                              "authentication failure"),
            "issued in the future": ({"type": "subscribe", "channel": "heartbeats",
                                      "jwt": self.at.ws_jwt(iat=int(time.time()) + 60)},
                                     "authentication failure"),
            "tampered coinbase-cloud jwt": ({"type": "subscribe", "channel": "user",
                                             "jwt": self.at.ws_jwt(
                                                 iss="coinbase-cloud",
                                                 aud=["public_websocket_api"])[:-3] + "AAA"},
                                            "authentication failure"),
            "exchange style": ({"type": "subscribe", "channels": ["ticker"]}, None),
            "unknown channel": ({"type": "subscribe", "channel": "full"}, None),
            "unknown product": ({"type": "subscribe", "channel": "ticker",
                                 "product_ids": ["NOPE-USD"]}, None),
            "not json": ("{", None),
            "type not a text": ({"type": 5, "channel": "ticker"}, None),
        }

        async def go():
            async with self.at.connect() as ws:
                await self.subscribe(ws, "heartbeats")
                for case, (message, text) in cases.items():
                    with self.subTest(case):
                        await ws.send(message if isinstance(message, str) else json.dumps(message))
                        error = await receive(ws, timeout=3)
                        while error.get("channel") == "heartbeats":
                            error = await receive(ws, timeout=3)
                        self.assertEqual(list(error), ["type", "message"])
                        self.assertEqual(error["type"], "error")
                        if text:
                            self.assertEqual(error["message"], text)
        run(go())


class AdvancedFeedFaults(simtest.unittest.TestCase):
    def test_drop_fault_applies_to_the_advanced_feed(self):
        sim = Simulator("--ticker-rate", "0", "--drop-feed-every", "0.5")
        try:
            at = Advanced(sim)

            async def go():
                async with at.connect() as ws:
                    await ws.send(json.dumps({"type": "subscribe", "channel": "heartbeats"}))
                    await closed_within(ws, 5)
                    self.assertEqual(ws.close_code, 1001)
            run(go())
        finally:
            sim.stop()


if __name__ == "__main__":
    simtest.main()
