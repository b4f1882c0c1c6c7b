"""The Advanced Trade dialect's REST interface: JWT checks, accounts, products, every order
configuration the bar uses, refusals in the exchange's shapes, cancel, lists and fills."""

import os
import shutil
import tempfile
import time
from datetime import datetime, timedelta, timezone

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec

import simtest
from attest import API, Advanced, make_jwt
from simtest import SimTestCase, Simulator

ERROR_MEMBERS = ["error", "message", "error_details", "preview_failure_reason",
                 "new_order_failure_reason"]


def end_time(seconds):
    return (datetime.now(timezone.utc) + timedelta(seconds=seconds)).strftime("%Y-%m-%dT%H:%M:%SZ")


class AdvancedRest(SimTestCase):
    ARGS = ("--ticker-rate", "0", "--price", "BTC-USD=40000.00", "--price", "ETH-USD=2000.00")

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.at = Advanced(cls.sim)

    def price(self, product, price):
        self.sim.control("price %s %s" % (product, price))
        self.sim.wait_event(event="control", product_id=product, price=price)

    def test_time_is_public_and_private_paths_need_a_good_token(self):
        status, body = self.at.call("GET", "/time", token="")
        self.assertEqual(status, 200)
        self.assertEqual(list(body), ["iso", "epochSeconds", "epochMillis"])
        self.assertLess(abs(int(body["epochSeconds"]) - time.time()), 5)

        path = API
        full = path + "/accounts"
        other_key = ec.generate_private_key(ec.SECP256R1())
        good = self.at.token("GET", full)
        head, claims, sig = good.split(".")
        tampered = ".".join([head, claims[:-2] + ("A" if claims[-2] != "A" else "B") + claims[-1],
                             sig])
        now = int(time.time())
        refused = {
            "no token": "",
            "tampered claims": tampered,
            "other signature": ".".join([head, claims, self.at.token("GET", full).split(".")[2]]),
            "wrong path": self.at.token("GET", path + "/orders"),
            "wrong method": self.at.token("POST", full),
            "query in uri": make_jwt(self.at.key, self.at.name,
                                     "GET %s%s?limit=1" % (self.at.host, full)),
            "host without port": make_jwt(self.at.key, self.at.name,
                                          "GET 127.0.0.1%s" % full),
            "expired": self.at.token("GET", full, nbf=now - 300),
            "not yet valid": self.at.token("GET", full, nbf=now + 60),
            "other issuer": self.at.token("GET", full, iss="coinbase"),
            "other kid": self.at.token("GET", full, kid="organizations/x/apiKeys/y"),
            "other sub": self.at.token("GET", full, sub="organizations/x/apiKeys/y"),
            "alg not a text": self.at.token("GET", full, alg=5),
            "uri not a text": make_jwt(self.at.key, self.at.name, ["GET", full]),
            "other key": make_jwt(other_key, self.at.name, "GET %s%s" % (self.at.host, full)),
        }
        for case, token in refused.items():
            with self.subTest(case):
                self.assertEqual(self.at.call("GET", "/accounts", token=token, raw=True),
                                 (401, "Unauthorized"))
        self.assertEqual(self.at.call("GET", "/accounts", token=good)[0], 200)
        # A small clock difference is tolerated.
        self.assertEqual(self.at.call("GET", "/accounts", nbf=now + 2)[0], 200)

    def test_accounts_come_in_pages_and_match_the_exchange_dialect(self):
        seen, cursor, pages = [], None, 0
        while True:
            status, body = self.at.call("GET", "/accounts?limit=2" +
                                        ("&cursor=" + cursor if cursor else ""))
            self.assertEqual(status, 200)
            pages += 1
            self.assertEqual(body["size"], len(body["accounts"]))
            seen += body["accounts"]
            if not body["has_next"]:
                self.assertEqual(body["cursor"], "")
                break
            cursor = body["cursor"]
        self.assertEqual(pages, 3)
        self.assertEqual([a["currency"] for a in seen], ["USD", "BTC", "ETH", "LTC", "SOL", "USDC"])
        usd = seen[0]
        self.assertEqual(usd["type"], "ACCOUNT_TYPE_FIAT")
        self.assertEqual(seen[1]["type"], "ACCOUNT_TYPE_CRYPTO")
        exchange = self.sim.balances()
        for a in seen:
            self.assertEqual(float(a["available_balance"]["value"]),
                             float(exchange[a["currency"]]["available"]))
            self.assertEqual(a["available_balance"]["currency"], a["currency"])
        status, one = self.at.call("GET", "/accounts/" + usd["uuid"])
        self.assertEqual((status, one["account"]["currency"]), (200, "USD"))

    def test_product_and_best_bid_ask(self):
        status, p = self.at.call("GET", "/products/BTC-USD")
        self.assertEqual(status, 200)
        expected = {"product_id": "BTC-USD", "base_increment": "0.00000001",
                    "quote_increment": "0.01", "price_increment": "0.01", "quote_min_size": "1",
                    "status": "online", "trading_disabled": False, "is_disabled": False,
                    "cancel_only": False, "limit_only": False, "post_only": False,
                    "view_only": False, "auction_mode": False, "product_type": "SPOT"}
        self.assertEqual({k: p[k] for k in expected}, expected)
        self.assertEqual(self.at.call("GET", "/products/NOPE-USD")[0], 404)
        self.assertEqual(self.at.call("GET", "/market/products/ETH-USD", token="")[1]["product_id"],
                         "ETH-USD")
        status, body = self.at.call("GET", "/best_bid_ask?product_ids=ETH-USD&product_ids=BTC-USD")
        self.assertEqual(status, 200)
        books = body["pricebooks"]
        self.assertEqual([b["product_id"] for b in books], ["ETH-USD", "BTC-USD"])
        self.assertEqual(list(books[0]), ["product_id", "bids", "asks", "time"])
        self.assertLess(float(books[1]["bids"][0]["price"]), float(books[1]["asks"][0]["price"]))

    def test_every_order_configuration_is_taken_and_echoed(self):
        self.price("BTC-USD", "40000.00")
        later = end_time(3600)
        cases = [  # (side, configuration, status, time in force, order type)
            ("BUY", {"market_market_ioc": {"base_size": "0.001"}},
             "FILLED", "IMMEDIATE_OR_CANCEL", "MARKET"),
            ("BUY", {"market_market_ioc": {"quote_size": "100.00"}},
             "FILLED", "IMMEDIATE_OR_CANCEL", "MARKET"),
            ("BUY", {"limit_limit_gtc": {"base_size": "0.01", "limit_price": "30000.00",
                                         "post_only": False}},
             "OPEN", "GOOD_UNTIL_CANCELLED", "LIMIT"),
            ("SELL", {"limit_limit_gtd": {"base_size": "0.01", "limit_price": "50000.00",
                                          "end_time": later, "post_only": True}},
             "OPEN", "GOOD_UNTIL_DATE_TIME", "LIMIT"),
            ("BUY", {"limit_limit_fok": {"base_size": "0.01", "limit_price": "30000.00"}},
             "CANCELLED", "FILL_OR_KILL", "LIMIT"),
            ("BUY", {"sor_limit_ioc": {"base_size": "0.01", "limit_price": "41000.00"}},
             "FILLED", "IMMEDIATE_OR_CANCEL", "LIMIT"),
            ("SELL", {"stop_limit_stop_limit_gtc": {
                "base_size": "0.01", "limit_price": "34900.00", "stop_price": "35000.00",
                "stop_direction": "STOP_DIRECTION_STOP_DOWN"}},
             "OPEN", "GOOD_UNTIL_CANCELLED", "STOP_LIMIT"),
            ("BUY", {"stop_limit_stop_limit_gtd": {
                "base_size": "0.01", "limit_price": "45100.00", "stop_price": "45000.00",
                "stop_direction": "STOP_DIRECTION_STOP_UP", "end_time": later}},
             "OPEN", "GOOD_UNTIL_DATE_TIME", "STOP_LIMIT"),
        ]
        for side, config, status, tif, kind in cases:
            with self.subTest(next(iter(config))):
                code, answer = self.at.order(config, side=side, client_order_id="cid-" + side)
                self.assertEqual(code, 200, answer)
                self.assertIs(answer["success"], True, answer)
                self.assertEqual(answer["failure_reason"], "UNKNOWN_FAILURE_REASON")
                oid = answer["order_id"]
                self.assertEqual(answer["success_response"],
                                 {"order_id": oid, "product_id": "BTC-USD", "side": side,
                                  "client_order_id": "cid-" + side})
                self.assertEqual(answer["order_configuration"], config)
                code, got = self.at.call("GET", "/orders/historical/" + oid)
                order = got["order"]
                self.assertEqual((order["status"], order["time_in_force"], order["order_type"],
                                  order["side"], order["order_configuration"],
                                  order["client_order_id"]),
                                 (status, tif, kind, side, config, "cid-" + side))
                if kind == "STOP_LIMIT":
                    self.assertEqual(order["trigger_status"], "STOP_PENDING")
                if status == "FILLED":
                    self.assertEqual(order["completion_percentage"], "100.00")
                    self.assertGreater(float(order["filled_size"]), 0)

    def test_good_till_date_orders_expire(self):
        self.price("BTC-USD", "40000.00")
        end = (datetime.now(timezone.utc) + timedelta(seconds=1.5)).isoformat(
            timespec="milliseconds").replace("+00:00", "Z")
        oid = self.at.order({"limit_limit_gtd": {"base_size": "0.01", "limit_price": "30000.00",
                                                 "end_time": end}})[1]["order_id"]
        self.sim.wait_event(event="order_done", id=oid, reason="expired")
        order = self.at.call("GET", "/orders/historical/" + oid)[1]["order"]
        self.assertEqual((order["status"], order["time_in_force"]),
                         ("EXPIRED", "GOOD_UNTIL_DATE_TIME"))
        self.assertEqual(self.at.call("POST", "/orders/batch_cancel", {"order_ids": [oid]})[1],
                         {"results": [{"success": False, "failure_reason":
                                       "DUPLICATE_CANCEL_REQUEST", "order_id": oid}]})

    def test_stop_limits_trigger_by_their_direction(self):
        self.price("ETH-USD", "2000.00")
        up = self.at.order({"stop_limit_stop_limit_gtc": {
            "base_size": "0.1", "limit_price": "2110.00", "stop_price": "2100.00",
            "stop_direction": "STOP_DIRECTION_STOP_UP"}}, product="ETH-USD")[1]["order_id"]
        down = self.at.order({"stop_limit_stop_limit_gtc": {
            "base_size": "0.1", "limit_price": "1890.00", "stop_price": "1900.00",
            "stop_direction": "STOP_DIRECTION_STOP_DOWN"}}, product="ETH-USD",
            side="SELL")[1]["order_id"]

        def status(oid):
            order = self.at.call("GET", "/orders/historical/" + oid)[1]["order"]
            return order["status"], order["trigger_status"]

        self.price("ETH-USD", "2050.00")
        self.assertEqual(status(up), ("OPEN", "STOP_PENDING"))
        self.assertEqual(status(down), ("OPEN", "STOP_PENDING"))
        self.price("ETH-USD", "2105.00")
        self.sim.wait_event(event="stop_triggered", id=up)
        self.assertEqual(status(up), ("FILLED", "STOP_TRIGGERED"))
        self.assertEqual(status(down), ("OPEN", "STOP_PENDING"))
        self.price("ETH-USD", "1895.00")
        self.sim.wait_event(event="stop_triggered", id=down)
        self.assertEqual(status(down), ("FILLED", "STOP_TRIGGERED"))

    def test_refused_orders_answer_success_false_with_the_reason(self):
        self.price("BTC-USD", "40000.00")
        cases = [  # (side, configuration, reason)
            ("BUY", {"market_market_ioc": {"base_size": "1000"}}, "INSUFFICIENT_FUND"),
            ("SELL", {"limit_limit_gtc": {"base_size": "500", "limit_price": "50000.00"}},
             "INSUFFICIENT_FUND"),
            ("BUY", {"limit_limit_gtc": {"base_size": "0.01", "limit_price": "30000.001"}},
             "INVALID_PRICE_PRECISION"),
            ("BUY", {"limit_limit_gtc": {"base_size": "0.000000001", "limit_price": "30000.00"}},
             "INVALID_SIZE_PRECISION"),
            ("SELL", {"stop_limit_stop_limit_gtc": {
                "base_size": "0.01", "limit_price": "34900.00", "stop_price": "35000.005",
                "stop_direction": "STOP_DIRECTION_STOP_DOWN"}}, "INVALID_PRICE_PRECISION"),
            ("BUY", {"market_market_ioc": {"quote_size": "10.001"}}, "INVALID_SIZE_PRECISION"),
            ("BUY", {"limit_limit_gtc": {"base_size": "0.01", "limit_price": "41000.00",
                                         "post_only": True}}, "INVALID_LIMIT_PRICE_POST_ONLY"),
            ("BUY", {"trigger_bracket_gtc": {"base_size": "0.01", "limit_price": "41000.00",
                                             "stop_trigger_price": "39000.00"}},
             "UNSUPPORTED_ORDER_CONFIGURATION"),
            ("BUY", {"limit_limit_gtd": {"base_size": "0.01", "limit_price": "30000.00"}},
             "GTD_ORDERS_MUST_HAVE_END_TIME"),
            ("BUY", {"limit_limit_gtd": {"base_size": "0.01", "limit_price": "30000.00",
                                         "end_time": end_time(-60)}}, "END_TIME_IS_IN_THE_PAST"),
            ("BUY", {"stop_limit_stop_limit_gtc": {"base_size": "0.01", "limit_price": "45100.00",
                                                   "stop_price": "45000.00"}},
             "UNSUPPORTED_ORDER_CONFIGURATION"),
            ("buy", {"market_market_ioc": {"base_size": "0.001"}}, "INVALID_SIDE"),
        ]
        before = self.at.call("GET", "/orders/historical/batch")[1]["orders"]
        for side, config, reason in cases:
            with self.subTest(reason=reason, config=config):
                code, answer = self.at.order(config, side=side)
                self.assertEqual(code, 200)
                self.assertEqual(list(answer), ["success", "failure_reason", "order_id",
                                                "error_response", "order_configuration"])
                self.assertIs(answer["success"], False)
                error = answer["error_response"]
                self.assertEqual(list(error), ERROR_MEMBERS)
                self.assertEqual((error["error"], error["new_order_failure_reason"],
                                  error["preview_failure_reason"]),
                                 (reason, reason, "PREVIEW_" + reason))
                self.assertTrue(error["message"])
                self.assertEqual(answer["order_configuration"], config)
        self.assertEqual(self.at.call("GET", "/orders/historical/batch")[1]["orders"], before)
        # Bodies the gateway cannot take: unknown members and products.
        code, answer = self.at.order({"limit_limit_gtc": {"base_size": "0.01",
                                                          "limit_price": "30000.00"}},
                                     max_floor="1")
        self.assertEqual((code, answer["error"]), (400, "unknown"))
        self.assertIn('unknown field "max_floor"', answer["message"])
        code, answer = self.at.order({"market_market_ioc": {"base_size": "1"}},
                                     product="NOPE-USD")
        self.assertEqual((code, answer["error"]), (400, "INVALID_ARGUMENT"))

    def test_preview_checks_without_placing(self):
        self.price("BTC-USD", "40000.00")
        code, ok = self.at.call("POST", "/orders/preview", {
            "product_id": "BTC-USD", "side": "BUY",
            "order_configuration": {"limit_limit_gtc": {"base_size": "0.01",
                                                        "limit_price": "30000.00"}}})
        self.assertEqual((code, ok["errs"]), (200, []))
        self.assertEqual((ok["quote_size"], ok["commission_total"], ok["order_total"]),
                         ("300.00", "1.50", "301.50"))
        code, poor = self.at.call("POST", "/orders/preview", {
            "product_id": "BTC-USD", "side": "BUY",
            "order_configuration": {"market_market_ioc": {"base_size": "100"}}})
        self.assertEqual((code, poor["errs"]), (200, ["PREVIEW_INSUFFICIENT_FUND"]))
        self.sim.wait_event(event="rest", preview="refused")

    def test_list_cancel_and_fills(self):
        self.price("BTC-USD", "40000.00")
        self.price("ETH-USD", "2000.00")
        limit = {"limit_limit_gtc": {"base_size": "0.01", "limit_price": "20000.00"}}
        btc = [self.at.order(limit)[1]["order_id"] for _ in range(2)]
        eth = self.at.order({"limit_limit_gtc": {"base_size": "0.1", "limit_price": "1000.00"}},
                            product="ETH-USD")[1]["order_id"]
        code, listed = self.at.call(
            "GET", "/orders/historical/batch?order_status=OPEN&product_ids=BTC-USD&order_ids=%s"
            "&order_ids=%s&order_ids=%s" % (btc[0], btc[1], eth))
        self.assertEqual(code, 200)
        self.assertEqual([o["order_id"] for o in listed["orders"]], [btc[1], btc[0]])
        self.assertEqual((listed["has_next"], listed["cursor"]), (False, ""))
        page = self.at.call("GET", "/orders/historical/batch?order_status=OPEN&limit=1")[1]
        self.assertEqual((len(page["orders"]), page["has_next"]), (1, True))

        missing = "00000000-0000-4000-8000-000000000000"
        code, answer = self.at.call("POST", "/orders/batch_cancel",
                                    {"order_ids": btc + [missing]})
        self.assertEqual(code, 200)
        self.assertEqual(answer, {"results": [
            {"success": True, "failure_reason": "UNKNOWN_CANCEL_FAILURE_REASON", "order_id": btc[0]},
            {"success": True, "failure_reason": "UNKNOWN_CANCEL_FAILURE_REASON", "order_id": btc[1]},
            {"success": False, "failure_reason": "UNKNOWN_CANCEL_ORDER", "order_id": missing}]})
        again = self.at.call("POST", "/orders/batch_cancel", {"order_ids": btc[:1]})[1]
        self.assertEqual(again["results"][0]["success"], False)
        self.assertEqual(self.at.call("GET", "/orders/historical/" + btc[0])[1]["order"]["status"],
                         "CANCELLED")
        self.assertEqual(self.at.call("GET", "/orders/historical/" + eth)[1]["order"]["status"],
                         "OPEN")
        cancelled = self.at.call("GET", "/orders/historical/batch?order_status=CANCELLED")[1]
        self.assertTrue(set(btc) <= {o["order_id"] for o in cancelled["orders"]})
        self.assertEqual(self.at.call("GET", "/orders/historical/" + missing)[0], 404)

        filled = self.at.order({"market_market_ioc": {"base_size": "0.002"}})[1]["order_id"]
        code, fills = self.at.call("GET", "/orders/historical/fills?order_ids=" + filled)
        self.assertEqual(code, 200)
        self.assertEqual(len(fills["fills"]), 1)
        fill = fills["fills"][0]
        self.assertEqual((fill["order_id"], fill["side"], fill["liquidity_indicator"],
                          fill["size"], fill["product_id"]),
                         (filled, "BUY", "TAKER", "0.00200000", "BTC-USD"))
        # The Exchange dialect sees the same book.
        status, order = self.sim.private("GET", "/orders/" + eth)
        self.assertEqual((status, order["status"], order["price"]), (200, "open", "1000.00000000"))


class GivenKey(simtest.unittest.TestCase):
    """A key name and public key handed to the simulator instead of its demo key."""

    def test_tokens_of_the_given_key_pass_and_no_key_file_is_made(self):
        key = ec.generate_private_key(ec.SECP256R1())
        name = "organizations/11111111-2222-4333-8444-555555555555/apiKeys/given"
        folder = tempfile.mkdtemp(prefix="qd-sim-key-")
        public = os.path.join(folder, "public.pem")
        with open(public, "wb") as f:
            f.write(key.public_key().public_bytes(serialization.Encoding.PEM,
                                                  serialization.PublicFormat.SubjectPublicKeyInfo))
        sim = Simulator("--ticker-rate", "0", "--cdp-key-name", name, "--cdp-public-key", public)
        try:
            self.assertEqual((sim.cdp_key_name, sim.cdp_key_file), (name, None))
            at = Advanced.__new__(Advanced)
            at.sim, at.key, at.name = sim, key, name
            at.host = sim.rest.split("//")[1]
            self.assertEqual(at.call("GET", "/accounts")[0], 200)
            at.name = "organizations/x/apiKeys/y"
            self.assertEqual(at.call("GET", "/accounts", raw=True), (401, "Unauthorized"))
        finally:
            sim.stop()
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    simtest.main()
