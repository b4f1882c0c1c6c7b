"""Each fault-injection option (and its control command) seen from an independent client."""

import asyncio
import json
import time
import unittest

import websockets

import simtest
from attest import Advanced
from simtest import Simulator, receive, run, subscribe

HEARTBEAT = [{"name": "heartbeat", "product_ids": ["BTC-USD"]}]


class Faults(unittest.TestCase):
    def start(self, *args):
        sim = Simulator("--ticker-rate", "0", *args)
        self.addCleanup(sim.stop)
        return sim

    async def closed(self, ws, timeout=10):
        """Waits for the connection to end; returns the ConnectionClosed exception."""
        with self.assertRaises(websockets.ConnectionClosed) as caught:
            while True:
                await asyncio.wait_for(ws.recv(), timeout)
        return caught.exception

    def test_drop_every_closes_with_going_away(self):
        sim = self.start("--drop-feed-every", "0.5")

        async def go():
            async with sim.connect() as ws:
                await subscribe(ws, HEARTBEAT)
                started = time.monotonic()
                closed = await self.closed(ws)
                self.assertEqual(closed.rcvd.code, 1001)
                self.assertLess(time.monotonic() - started, 5)
        run(go())
        self.assertEqual(sim.wait_event(event="feed_close")["reason"], "fault: drop")

    def test_close_without_frame_drops_tcp(self):
        sim = self.start("--drop-feed-every", "0.5", "--close-without-frame")

        async def go():
            async with sim.connect() as ws:
                await subscribe(ws, HEARTBEAT)
                closed = await self.closed(ws)
                self.assertIsNone(closed.rcvd)  # no close frame arrived: 1006
                self.assertEqual(ws.close_code, 1006)
        run(go())
        self.assertFalse(sim.wait_event(event="feed_close")["close_frame"])

    def test_stall_leaves_pings_unanswered(self):
        sim = self.start("--stall-feed-after", "0.5", "--stall-hold", "4")

        async def go():
            async with sim.connect() as ws:
                await subscribe(ws, HEARTBEAT)
                await asyncio.wait_for(await ws.ping(), 5)  # answered before the stall
                await asyncio.to_thread(sim.wait_event, event="feed_fault", fault="stall")
                pong = await ws.ping()
                with self.assertRaises(asyncio.TimeoutError):
                    await asyncio.wait_for(asyncio.shield(pong), 1.0)
                self.assertIsNone(ws.close_code)  # the socket itself stays open
                # After the hold the simulator drops the connection without a close frame.
                closed = await self.closed(ws)
                self.assertIsNone(closed.rcvd)
                self.assertIsInstance(pong.exception(), websockets.ConnectionClosed)
        run(go())
        self.assertEqual(sim.wait_event(event="feed_end")["reason"], "stall ended")

    def test_refuse_after_drop_then_accept_again(self):
        sim = self.start("--drop-feed-every", "0.3", "--refuse-feed-for", "3")

        async def go():
            async with sim.connect() as ws:
                await subscribe(ws, HEARTBEAT)
                await self.closed(ws)
            await asyncio.to_thread(sim.wait_event, event="listener_refusing")
            with self.assertRaises(ConnectionRefusedError):
                async with sim.connect():
                    pass
            await asyncio.to_thread(sim.wait_event, event="listener_accepting")
            async with sim.connect() as ws:
                answer = await subscribe(ws, HEARTBEAT)
                self.assertEqual(answer["type"], "subscriptions")
        run(go())

    def test_refuse_by_control_command(self):
        sim = self.start()
        sim.control("refuse-feed 3")
        sim.wait_event(event="listener_refusing")

        async def go():
            with self.assertRaises(ConnectionRefusedError):
                async with sim.connect():
                    pass
            await asyncio.to_thread(sim.wait_event, event="listener_accepting")
            async with sim.connect() as ws:
                await subscribe(ws, HEARTBEAT)
        run(go())
        self.assertEqual(sim.public("/time")[0], 200)  # REST is not affected

    def test_upgrades_answered_with_503(self):
        sim = self.start("--reject-upgrades", "2")

        async def go():
            for _ in range(2):
                with self.assertRaises(websockets.InvalidStatusCode) as caught:
                    async with sim.connect():
                        pass
                self.assertEqual(caught.exception.status_code, 503)
            async with sim.connect() as ws:
                await subscribe(ws, HEARTBEAT)
            sim.control("reject-upgrades 1")
            await asyncio.to_thread(sim.wait_event, event="control", command="reject-upgrades")
            with self.assertRaises(websockets.InvalidStatusCode):
                async with sim.connect():
                    pass
        run(go())

    def test_malformed_frame_makes_the_client_fail_the_connection(self):
        sim = self.start("--malformed-frame-after", "0.5")

        async def go():
            async with sim.connect() as ws:
                await subscribe(ws, HEARTBEAT)
                closed = await self.closed(ws)
                self.assertEqual(closed.sent.code, 1002)  # protocol error, said by the client
        run(go())
        sim.wait_event(event="feed_fault", fault="malformed frame")
        self.assertEqual(sim.wait_event(event="feed_end")["reason"], "closed by client")

    def test_drop_by_control_command(self):
        sim = self.start()

        async def go():
            async with sim.connect() as first, sim.connect() as second:
                await subscribe(first, HEARTBEAT)
                await subscribe(second, HEARTBEAT)
                sim.control("drop-feed")
                for ws in (first, second):
                    self.assertEqual((await self.closed(ws)).rcvd.code, 1001)
        run(go())

    def test_fault_control_commands_act_at_once(self):
        sim = self.start("--stall-hold", "2")

        async def go():
            # What the client sees of each fault injected on a live connection.
            cases = (
                ("drop-feed-without-frame", lambda closed: self.assertIsNone(closed.rcvd)),
                ("malformed-frame", lambda closed: self.assertEqual(closed.sent.code, 1002)),
                ("stall-feed", lambda closed: self.assertIsNone(closed.rcvd)),  # after the hold
            )
            for command, check in cases:
                with self.subTest(command=command):
                    async with sim.connect() as ws:
                        await subscribe(ws, HEARTBEAT)
                        sim.control(command)
                        check(await self.closed(ws))
        run(go())
        for fault in ("malformed frame", "stall"):
            sim.wait_event(event="feed_fault", fault=fault)

    def test_refuse_product_refuses_new_subscriptions_only(self):
        sim = self.start()
        ticker = [{"name": "ticker", "product_ids": ["BTC-USD"]}]

        async def go():
            async with sim.connect() as held:
                self.assertEqual((await subscribe(held, ticker))["type"], "subscriptions")
                await receive(held, type_="ticker")  # the subscription's own
                sim.control("refuse-product BTC-USD")
                self.assertEqual(sim.wait_event(event="control", command="refuse-product")
                                 ["product_id"], "BTC-USD")
                async with sim.connect() as ws:
                    error = await subscribe(ws, ticker)
                    self.assertEqual((error["type"], error["message"], error["reason"]),
                                     ("error", "Failed to subscribe",
                                      "BTC-USD is not a valid product"))
                    other = await subscribe(ws, [{"name": "ticker", "product_ids": ["ETH-USD"]}])
                    self.assertEqual(other["type"], "subscriptions")
                # The subscription held before goes on.
                sim.control("price BTC-USD 45000.00")
                self.assertEqual((await receive(held, type_="ticker"))["price"], "45000.00")
        run(go())
        sim.control("refuse-product NOPE-USD")
        self.assertIn("usage", sim.wait_event(event="control", command="refuse-product",
                                              error="usage: refuse-product PRODUCT")["error"])

    def test_rest_delay_by_control_command(self):
        sim = self.start()
        sim.control("rest-delay 700")
        self.assertEqual(sim.wait_event(event="control", command="rest-delay")["ms"], 700)
        start = time.monotonic()
        self.assertEqual(sim.public("/time")[0], 200)
        self.assertGreaterEqual(time.monotonic() - start, 0.7)
        sim.control("rest-delay 0")
        self.assertEqual(sim.wait_event(event="control", command="rest-delay")["ms"], 0)
        self.assertEqual(sim.public("/time")[0], 200)

    def test_refuse_cancels_by_control_command_in_both_dialects(self):
        sim = self.start("--price", "BTC-USD=40000.00")
        resting = {"type": "limit", "side": "buy", "product_id": "BTC-USD", "size": "0.01",
                   "price": "20000.00"}
        first = sim.order(**resting)[1]["id"]
        sim.control("refuse-cancels 2")
        self.assertEqual(sim.wait_event(event="control", command="refuse-cancels")["count"], 2)
        # Both refused requests of the Exchange cancel nothing: the order is still open.
        for path in ("/orders?product_id=BTC-USD", "/orders/" + first):
            status, answer = sim.private("DELETE", path)
            self.assertEqual(status, 503, path)
            self.assertIn("refused", answer["message"])
        self.assertEqual(sim.private("GET", "/orders/" + first)[1]["status"], "open")
        # Advanced Trade: every order of a refused batch is refused, and stays open.
        at = Advanced(sim)
        sim.control("refuse-cancels 1")
        sim.wait_event(event="control", command="refuse-cancels", count=1)
        code, answer = at.call("POST", "/orders/batch_cancel", {"order_ids": [first]})
        self.assertEqual(code, 200)
        self.assertEqual(answer["results"], [{"success": False, "order_id": first,
                                              "failure_reason": "COMMANDER_REJECTED_CANCEL_ORDER"}])
        self.assertEqual(sim.private("GET", "/orders/" + first)[1]["status"], "open")
        # The count used up, cancels work again.
        self.assertEqual(sim.private("DELETE", "/orders?product_id=BTC-USD"), (200, [first]))
        sim.control("refuse-cancels x")
        self.assertIn("usage", sim.wait_event(event="control", command="refuse-cancels",
                                              error="usage: refuse-cancels N")["error"])


if __name__ == "__main__":
    simtest.main()
