"""Where the account stands, on a book with a spread: bid and ask around the last trade in
both dialects' tickers, takers at the touch with the taker's fee, makers at their price with
the maker's, fills listed and paged, balances, the portfolio breakdown, user-channel matches
with the exchange's sides, and orders placed from elsewhere with "external-order"."""

import asyncio
import json
import subprocess
import time
import unittest

import simtest
from attest import Advanced
from simtest import Simulator, receive, run, subscribe

ARGS = ("--ticker-rate", "0", "--spread", "5", "--fee-rate", "0.006", "--maker-fee-rate",
        "0.004", "--price", "BTC-USD=45000.00", "--price", "ETH-USD=2000.00")


def signed(sim):
    ts = str(int(time.time()))
    return {"signature": sim.sign(ts, "GET", "/users/self/verify"), "key": sim.key,
            "passphrase": sim.passphrase, "timestamp": ts}


async def next_of(ws, types, timeout=5):
    while True:
        message = await receive(ws, timeout)
        if message.get("type") in types:
            return message


async def at_next(ws, channel, timeout=5):
    deadline = time.monotonic() + timeout
    while True:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise AssertionError("no %s message within %s s" % (channel, timeout))
        message = json.loads(await asyncio.wait_for(ws.recv(), remaining))
        if message.get("channel") == channel:
            return message


class Book(unittest.TestCase):
    def setUp(self):
        self.sim = Simulator(*ARGS)
        self.at = Advanced(self.sim)

    def tearDown(self):
        self.sim.stop()

    def move(self, product, price):
        self.sim.control("price %s %s" % (product, price))
        self.sim.wait_event(event="control", command="price", product_id=product, price=price)

    def fills(self, query):
        status, fills = self.sim.private("GET", "/fills?" + query)
        self.assertEqual(status, 200, fills)
        return fills

    def paged(self, query):
        """(fills, CB-BEFORE, CB-AFTER) of one GET /fills."""
        path = "/fills?" + query
        headers = self.sim.auth_headers("GET", path)
        args = ["curl", "-sS", "--cacert", self.sim.ca, "--max-time", "20", "-D", "-"]
        for name, value in headers.items():
            args += ["-H", "%s: %s" % (name, value)]
        out = subprocess.run(args + [self.sim.rest + path], capture_output=True, text=True,
                             timeout=60, check=True).stdout
        head, _, body = out.replace("\r\n", "\n").partition("\n\n")
        fields = {}
        for line in head.split("\n")[1:]:
            name, _, value = line.partition(":")
            fields[name.strip().lower()] = value.strip()
        self.assertTrue(head.startswith("HTTP/1.1 200"), out)
        return json.loads(body), fields.get("cb-before"), fields.get("cb-after")

    def test_tickers_carry_bid_and_ask_around_the_last_trade(self):
        async def exchange_tickers():
            async with self.sim.connect() as ws:
                await subscribe(ws, [{"name": "ticker", "product_ids": ["BTC-USD"]}])
                first = await receive(ws, type_="ticker")
                await asyncio.to_thread(self.move, "BTC-USD", "45100.00")
                return [first, await receive(ws, type_="ticker")]

        async def advanced_tickers():
            async with self.at.connect() as ws:
                await ws.send(json.dumps({"type": "subscribe", "channel": "ticker",
                                          "product_ids": ["BTC-USD"]}))
                first = await at_next(ws, "ticker")
                await asyncio.to_thread(self.move, "BTC-USD", "45000.00")
                return [first, await at_next(ws, "ticker")]

        expected = [("45000.00", "44999.95", "45000.05"), ("45100.00", "45099.95", "45100.05")]
        for ticker, want in zip(run(exchange_tickers()), expected):
            self.assertEqual((ticker["price"], ticker["best_bid"], ticker["best_ask"]), want)
            self.assertGreater(float(ticker["best_bid_size"]), 0)
            self.assertGreater(float(ticker["best_ask_size"]), 0)
        expected = [("45100.00", "45099.95", "45100.05"), ("45000.00", "44999.95", "45000.05")]
        for message, want in zip(run(advanced_tickers()), expected):
            ticker = message["events"][0]["tickers"][0]
            self.assertEqual((ticker["price"], ticker["best_bid"], ticker["best_ask"]), want)
            self.assertGreater(float(ticker["best_bid_quantity"]), 0)
            self.assertGreater(float(ticker["best_ask_quantity"]), 0)
        status, ticker = self.sim.public("/products/BTC-USD/ticker")
        self.assertEqual((ticker["bid"], ticker["price"], ticker["ask"]),
                         ("44999.95", "45000.00", "45000.05"))
        status, books = self.at.call("GET", "/best_bid_ask?product_ids=BTC-USD")
        book = books["pricebooks"][0]
        self.assertEqual((book["bids"][0]["price"], book["asks"][0]["price"]),
                         ("44999.95", "45000.05"))

    def test_the_random_walk_keeps_the_last_trade_inside_the_spread(self):
        sim = Simulator("--ticker-rate", "40", "--spread", "3")
        try:
            async def go():
                async with sim.connect() as ws:
                    await subscribe(ws, [{"name": "ticker", "product_ids": ["ETH-BTC", "BTC-USD"]}])
                    return [await receive(ws, type_="ticker") for _ in range(30)]
            for t in run(go()):
                step = 0.00003 if t["product_id"] == "ETH-BTC" else 0.03
                bid, price, ask = float(t["best_bid"]), float(t["price"]), float(t["best_ask"])
                self.assertLess(bid, price, t)
                self.assertLess(price, ask, t)
                self.assertAlmostEqual(ask - price, step, places=6)
        finally:
            sim.stop()

    def test_a_market_buy_takes_the_ask_with_the_taker_fee_and_a_sell_the_bid(self):
        status, buy = self.sim.order(type="market", side="buy", product_id="BTC-USD", size="0.01")
        self.assertEqual(status, 200, buy)
        fills = self.fills("product_id=BTC-USD")
        self.assertEqual([(f["order_id"], f["side"], f["price"], f["size"], f["fee"],
                           f["liquidity"]) for f in fills],
                         [(buy["id"], "buy", "45000.05", "0.01000000", "2.7000030000000000",
                           "T")])
        self.assertEqual(self.fills("order_id=" + buy["id"]), fills)
        trade_id = fills[0]["trade_id"]
        balances = self.sim.balances()
        self.assertEqual(balances["USD"]["balance"], "99547.2994970000000000")
        self.assertEqual(balances["BTC"]["balance"], "10.0100000000000000")
        self.assertEqual(balances["USD"]["hold"], "0.0000000000000000")

        status, historical = self.at.call("GET", "/orders/historical/fills?product_ids=BTC-USD")
        self.assertEqual(status, 200)
        self.assertEqual([(f["trade_id"], f["order_id"], f["side"], f["price"], f["commission"],
                           f["liquidity_indicator"]) for f in historical["fills"]],
                         [(str(trade_id), buy["id"], "BUY", "45000.05", "2.7000030000000000",
                           "TAKER")])
        status, accounts = self.at.call("GET", "/accounts")
        usd = [a for a in accounts["accounts"] if a["currency"] == "USD"][0]
        self.assertEqual(usd["available_balance"]["value"], "99547.30")

        # The buy was the last trade: the book now sits around 45000.05; a sell hits its bid.
        status, sell = self.sim.order(type="market", side="sell", product_id="BTC-USD",
                                      size="0.004")
        self.assertEqual(status, 200, sell)
        newest = self.fills("product_id=BTC-USD")[0]
        self.assertEqual((newest["order_id"], newest["side"], newest["price"], newest["fee"]),
                         (sell["id"], "sell", "45000.00", "1.0800000000000000"))
        self.assertEqual(self.sim.public("/products/BTC-USD/ticker")[1]["price"], "45000.00")
        balances = self.sim.balances()
        self.assertEqual(balances["USD"]["balance"], "99726.2194970000000000")
        self.assertEqual(balances["BTC"]["balance"], "10.0060000000000000")

    def test_limits_rest_inside_the_spread_fill_as_maker_and_fill_at_once_when_crossing(self):
        status, bid = self.sim.order(type="limit", side="buy", product_id="BTC-USD",
                                     price="44990.00", size="0.1")
        self.assertEqual(status, 200, bid)
        # Inside the spread, above the last trade: it waits for a trade that reaches it.
        status, inside = self.sim.order(type="limit", side="buy", product_id="BTC-USD",
                                        price="45000.04", size="0.01")
        self.assertEqual(status, 200, inside)
        open_ids = [o["id"] for o in self.sim.private("GET", "/orders")[1]]
        self.assertEqual(sorted(open_ids), sorted([bid["id"], inside["id"]]))
        usd = self.sim.balances()["USD"]
        # Held at the higher of the two rates: 0.1 × 44990 × 1.006 + 0.01 × 45000.04 × 1.006
        self.assertEqual(usd["hold"], "4978.6944024000000000")

        self.move("BTC-USD", "44980.00")
        fills = self.fills("product_id=BTC-USD")
        self.assertEqual(sorted((f["order_id"], f["price"], f["fee"], f["liquidity"])
                                for f in fills),
                         sorted([(bid["id"], "44990.00", "17.9960000000000000", "M"),
                                 (inside["id"], "45000.04", "1.8000016000000000", "M")]))
        self.assertEqual(self.sim.balances()["USD"]["hold"], "0.0000000000000000")

        # A sell limit far below the bid crosses the book: it fills at once, at the bid.
        last = self.sim.public("/products/BTC-USD/ticker")[1]
        status, cross = self.sim.order(type="limit", side="sell", product_id="BTC-USD",
                                       price="44000.00", size="0.05")
        self.assertEqual(status, 200, cross)
        newest = self.fills("product_id=BTC-USD")[0]
        self.assertEqual((newest["order_id"], newest["price"], newest["liquidity"]),
                         (cross["id"], last["bid"], "T"))
        # Post-only at or through the touch is refused; just inside it rests.
        status, refused = self.sim.order(type="limit", side="buy", product_id="BTC-USD",
                                         price=self.sim.public("/products/BTC-USD/ticker")[1]["ask"],
                                         size="0.01", post_only=True)
        self.assertEqual((status, refused["status"]), (200, "rejected"))

    def test_user_channel_matches_carry_the_makers_side(self):
        async def go():
            async with self.sim.connect() as ws:
                await subscribe(ws, [{"name": "user", "product_ids": ["BTC-USD"]},
                                     {"name": "matches", "product_ids": ["BTC-USD"]}],
                                **signed(self.sim))
                status, buy = await asyncio.to_thread(
                    self.sim.order, type="market", side="buy", product_id="BTC-USD", size="0.01")
                self.assertEqual(status, 200, buy)
                public = await next_of(ws, ["match"])
                mine = await next_of(ws, ["match"])
                if "user_id" in public:
                    public, mine = mine, public
                taker = (mine, public, buy["id"])
                status, sell = await asyncio.to_thread(
                    self.sim.order, type="limit", side="sell", product_id="BTC-USD",
                    price="45100.00", size="0.01")
                self.assertEqual(status, 200, sell)
                await asyncio.to_thread(self.move, "BTC-USD", "45200.00")
                found = []
                while not any(m.get("maker_order_id") == sell["id"] and "user_id" in m
                              for m in found):
                    self.assertLess(len(found), 10, found)
                    found.append(await next_of(ws, ["match"]))
                return taker, found, sell["id"]

        (mine, public, buy_id), later, sell_id = run(go())
        # Our market buy took liquidity: the maker was a seller.
        self.assertEqual((mine["taker_order_id"], mine["side"], mine["price"], mine["size"]),
                         (buy_id, "sell", "45000.05000000", "0.01000000"))
        self.assertNotEqual(mine["maker_order_id"], buy_id)
        self.assertEqual((mine["taker_fee_rate"], mine["taker_user_id"]),
                         ("0.006", mine["user_id"]))
        self.assertIn("taker_profile_id", mine)
        self.assertNotIn("maker_user_id", mine)
        # The public copy of the same trade agrees on the trade, the orders and the side.
        self.assertEqual((public["trade_id"], public["side"], public["taker_order_id"],
                          public["maker_order_id"]),
                         (mine["trade_id"], "sell", buy_id, mine["maker_order_id"]))
        # Our resting sell was the maker of a buyer's trade.
        ours = [m for m in later if m.get("maker_order_id") == sell_id and "user_id" in m]
        self.assertEqual(len(ours), 1, later)
        theirs = [m for m in later if m["trade_id"] == ours[0]["trade_id"] and "user_id" not in m]
        self.assertEqual([(m["maker_order_id"], m["side"]) for m in theirs], [(sell_id, "sell")])
        self.assertEqual((ours[0]["side"], ours[0]["price"], ours[0]["maker_fee_rate"]),
                         ("sell", "45100.00000000", "0.004"))
        self.assertIn("maker_user_id", ours[0])

    def test_fills_page_by_trade_id_newest_first(self):
        ids = []
        for _ in range(5):
            status, order = self.sim.order(type="market", side="buy", product_id="BTC-USD",
                                           size="0.001")
            self.assertEqual(status, 200, order)
            ids.append(order["id"])
        everything = self.fills("product_id=BTC-USD")
        self.assertEqual([f["order_id"] for f in everything], ids[::-1])
        trades = [f["trade_id"] for f in everything]
        self.assertEqual(trades, sorted(trades, reverse=True))

        page, before, after = self.paged("product_id=BTC-USD&limit=2")
        self.assertEqual(([f["trade_id"] for f in page], before, after),
                         (trades[:2], str(trades[0]), str(trades[1])))
        page, before2, after2 = self.paged("product_id=BTC-USD&limit=2&after=" + after)
        self.assertEqual([f["trade_id"] for f in page], trades[2:4])
        page, _, last = self.paged("product_id=BTC-USD&limit=2&after=" + after2)
        self.assertEqual([f["trade_id"] for f in page], trades[4:])
        page, none_before, none_after = self.paged("product_id=BTC-USD&after=" + last)
        self.assertEqual((page, none_before, none_after), ([], None, None))
        # Newer than the last page's newest: the two next to it, still newest first.
        page, _, _ = self.paged("product_id=BTC-USD&limit=2&before=" + str(trades[4]))
        self.assertEqual([f["trade_id"] for f in page], trades[2:4])
        for bad, message in (("limit=0", "Invalid limit"), ("limit=101", "Invalid limit"),
                             ("after=x", "Invalid after"), ("before=-1", "Invalid before")):
            self.assertEqual(self.sim.private("GET", "/fills?product_id=BTC-USD&" + bad),
                             (400, {"message": message}))

    def test_the_portfolio_breakdown_follows_cost_and_average_entry(self):
        status, accounts = self.at.call("GET", "/accounts")
        uuid = accounts["accounts"][0]["retail_portfolio_id"]
        status, portfolios = self.at.call("GET", "/portfolios")
        self.assertEqual((status, [p["uuid"] for p in portfolios["portfolios"]]), (200, [uuid]))

        def btc():
            status, body = self.at.call("GET", "/portfolios/" + uuid)
            self.assertEqual(status, 200, body)
            breakdown = body["breakdown"]
            self.assertEqual(breakdown["portfolio"]["uuid"], uuid)
            self.assertIn("total_balance", breakdown["portfolio_balances"])
            return [s for s in breakdown["spot_positions"] if s["asset"] == "BTC"][0]

        # The starting holding counts as bought at the starting price.
        position = btc()
        self.assertEqual((position["total_balance_crypto"], position["average_entry_price"],
                          position["cost_basis"]),
                         (10, {"value": "45000.00", "currency": "USD"},
                          {"value": "450000.00", "currency": "USD"}))
        self.assertEqual(position["is_cash"], False)
        # A buy of 1 at the ask, 45000.05, with 270.0003 fee: cost 495270.0503 for 11.
        self.assertEqual(self.sim.order(type="market", side="buy", product_id="BTC-USD",
                                        size="1")[0], 200)
        position = btc()
        self.assertEqual((position["total_balance_crypto"], position["average_entry_price"]["value"],
                          position["cost_basis"]["value"]), (11, "45024.55", "495270.05"))
        # Selling half takes out half the cost; the average stays.
        self.assertEqual(self.sim.order(type="market", side="sell", product_id="BTC-USD",
                                        size="5.5")[0], 200)
        position = btc()
        self.assertEqual((position["total_balance_crypto"], position["average_entry_price"]["value"],
                          position["cost_basis"]["value"]), (5.5, "45024.55", "247635.03"))
        self.assertEqual(self.at.call("GET", "/portfolios/" + "0" * 8 + "-0000-4000-8000-" +
                                      "0" * 12)[0], 404)

    def test_an_external_order_is_listed_and_announced_like_any_other(self):
        async def go():
            async with self.sim.connect() as ws, self.at.connect() as at_ws:
                await subscribe(ws, [{"name": "user", "product_ids": ["BTC-USD"]}],
                                **signed(self.sim))
                await at_ws.send(json.dumps({"type": "subscribe", "channel": "user",
                                             "product_ids": ["BTC-USD"], "jwt": self.at.ws_jwt()}))
                snapshot = await at_next(at_ws, "user")
                self.assertEqual(snapshot["events"][0]["type"], "snapshot")
                self.sim.control("external-order BTC-USD buy 0.01 44000")
                event = await asyncio.to_thread(self.sim.wait_event, event="control",
                                                command="external-order")
                received = await next_of(ws, ["received"])
                opened = await next_of(ws, ["open"])
                update = await at_next(at_ws, "user")
                return event, received, opened, update

        event, received, opened, update = run(go())
        self.assertEqual((event["status"], event["order"], event["product_id"], event["side"]),
                         (200, "accepted", "BTC-USD", "buy"))
        order_id = event["id"]
        self.assertEqual((received["order_id"], received["client_oid"], received["price"],
                          received["size"]), (order_id, "", "44000.00000000", "0.01000000"))
        self.assertEqual((opened["order_id"], opened["remaining_size"]), (order_id, "0.01000000"))
        order = update["events"][0]["orders"][0]
        self.assertEqual((order["order_id"], order["status"], order["order_side"],
                          order["client_order_id"], order["limit_price"]),
                         (order_id, "OPEN", "BUY", "", "44000.00000000"))
        self.assertEqual([o["id"] for o in self.sim.private("GET", "/orders?product_id=BTC-USD")[1]],
                         [order_id])
        status, listed = self.at.call("GET", "/orders/historical/batch?order_status=OPEN")
        self.assertEqual([(o["order_id"], o["client_order_id"]) for o in listed["orders"]],
                         [(order_id, "")])
        # It can be canceled like the bar's own orders.
        status, results = self.at.call("POST", "/orders/batch_cancel", {"order_ids": [order_id]})
        self.assertEqual(results["results"][0]["success"], True)
        self.assertEqual(self.sim.private("GET", "/orders")[1], [])

        for line, expected in (("external-order XYZ-USD buy 1 1", "usage"),
                               ("external-order BTC-USD hold 1 1", "usage"),
                               ("external-order BTC-USD buy 1000 44000", "Insufficient funds")):
            self.sim.control(line)
            event = self.sim.wait_event(event="control", command="external-order")
            self.assertIn(expected, event.get("error", ""), event)


if __name__ == "__main__":
    simtest.main()
