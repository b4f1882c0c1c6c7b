"""What the Advanced Trade gateway takes besides the SDKs' own spelling: every field under its
lowerCamelCase JSON name as well as its proto name (protojson), a field named twice refused,
and the token forms of older clients (iss "coinbase-cloud", aud, iat, no typ)."""

import json
import time

from attest import DROP, API, Advanced, make_jwt
from simtest import SimTestCase

SNAKE = {
    "market": {"market_market_ioc": {"quote_size": "100.00"}},
    "limit": {"limit_limit_gtc": {"base_size": "0.01", "limit_price": "30000.00",
                                  "post_only": False}},
    "stop": {"stop_limit_stop_limit_gtc": {"base_size": "0.01", "limit_price": "34900.00",
                                           "stop_price": "35000.00",
                                           "stop_direction": "STOP_DIRECTION_STOP_DOWN"}},
}
CAMEL = {
    "market": {"marketMarketIoc": {"quoteSize": "100.00"}},
    "limit": {"limitLimitGtc": {"baseSize": "0.01", "limitPrice": "30000.00",
                                "postOnly": False}},
    "stop": {"stopLimitStopLimitGtc": {"baseSize": "0.01", "limitPrice": "34900.00",
                                       "stopPrice": "35000.00",
                                       "stopDirection": "STOP_DIRECTION_STOP_DOWN"}},
}
# What an order looks like once placed, whatever spelling placed it: the ids differ.
KEPT = ("status", "side", "product_id", "order_configuration", "time_in_force", "order_type",
        "client_order_id", "size_in_quote", "trigger_status", "filled_size")


class Spelling(SimTestCase):
    ARGS = ("--ticker-rate", "0", "--price", "BTC-USD=40000.00")

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.at = Advanced(cls.sim)

    def create(self, spelling, kind, cid):
        if spelling == "snake":
            body = {"client_order_id": cid, "product_id": "BTC-USD",
                    "side": "SELL" if kind == "stop" else "BUY",
                    "order_configuration": SNAKE[kind]}
        else:
            body = {"clientOrderId": cid, "productId": "BTC-USD",
                    "side": "SELL" if kind == "stop" else "BUY",
                    "orderConfiguration": CAMEL[kind]}
        return self.at.call("POST", "/orders", body)

    def test_camel_case_orders_cancels_and_queries_behave_as_snake_case(self):
        self.sim.control("price BTC-USD 40000.00")
        self.sim.wait_event(event="control", product_id="BTC-USD", price="40000.00")
        seen = {}
        for spelling in ("snake", "camel"):
            placed = {}
            for kind in SNAKE:
                with self.subTest(spelling=spelling, order=kind):
                    cid = "%s-%s" % (kind, spelling)
                    code, answer = self.create(spelling, kind, cid)
                    self.assertEqual(code, 200, answer)
                    self.assertIs(answer["success"], True, answer)
                    # The answer speaks proto names, as the exchange's does.
                    self.assertEqual(answer["order_configuration"], SNAKE[kind])
                    self.assertEqual(answer["success_response"]["client_order_id"], cid)
                    placed[kind] = answer["order_id"]
            order = {kind: self.at.call("GET", "/orders/historical/" + oid)[1]["order"]
                     for kind, oid in placed.items()}
            # The open-orders query under either spelling: the filled market order is not in it.
            if spelling == "snake":
                query = "order_status=OPEN&product_ids=BTC-USD&order_ids=%s&order_ids=%s&order_ids=%s"
            else:
                query = "orderStatus=OPEN&productIds=BTC-USD&orderIds=%s&orderIds=%s&orderIds=%s"
            code, listed = self.at.call("GET", "/orders/historical/batch?" + query % tuple(
                placed[k] for k in ("market", "limit", "stop")))
            self.assertEqual(code, 200)
            open_ids = {o["order_id"] for o in listed["orders"]}
            self.assertEqual(open_ids, {placed["limit"], placed["stop"]}, spelling)
            names = ("order_ids",) if spelling == "snake" else ("orderIds",)
            code, cancelled = self.at.call("POST", "/orders/batch_cancel",
                                           {names[0]: [placed["limit"], placed["market"]]})
            self.assertEqual(code, 200)
            seen[spelling] = {
                "orders": {k: {f: v[f] for f in KEPT} for k, v in order.items()},
                "cancel": [(r["success"], r["failure_reason"]) for r in cancelled["results"]],
                "after": self.at.call("GET", "/orders/historical/" + placed["limit"])[1]
                ["order"]["status"],
            }
            for kind in ("stop",):  # leave the book as it was
                self.at.call("POST", "/orders/batch_cancel", {"order_ids": [placed[kind]]})
        for kind in SNAKE:
            for o in seen.values():
                o["orders"][kind]["client_order_id"] = kind
        self.assertEqual(seen["camel"], seen["snake"])
        self.assertEqual(seen["snake"]["cancel"], [(True, "UNKNOWN_CANCEL_FAILURE_REASON"),
                                                   (False, "ORDER_IS_FULLY_FILLED")])
        self.assertEqual(seen["snake"]["after"], "CANCELLED")
        self.assertEqual(seen["snake"]["orders"]["market"]["status"], "FILLED")

    def test_a_field_named_twice_is_refused_as_protojson_refuses_it(self):
        before = self.at.call("GET", "/orders/historical/batch")[1]["orders"]
        limit = '{"limit_limit_gtc":{"base_size":"0.01","limit_price":"30000.00"}}'
        cases = [  # (body, the name the refusal gives)
            '{"client_order_id":"a","clientOrderId":"b","product_id":"BTC-USD","side":"BUY",'
            '"order_configuration":%s}' % limit,
            '{"client_order_id":"a","client_order_id":"b","product_id":"BTC-USD","side":"BUY",'
            '"order_configuration":%s}' % limit,
            '{"product_id":"BTC-USD","side":"BUY","order_configuration":'
            '{"limit_limit_gtc":{"base_size":"0.01","baseSize":"0.02","limit_price":"30000.00"}}}',
            '{"product_id":"BTC-USD","side":"BUY","orderConfiguration":%s,'
            '"order_configuration":%s}' % (limit, limit),
        ]
        expected = ["clientOrderId", "client_order_id", "baseSize", "order_configuration"]
        for body, name in zip(cases, expected):
            with self.subTest(name=name):
                code, answer = self.at.call("POST", "/orders", body)
                self.assertEqual((code, answer["error"]), (400, "unknown"), answer)
                self.assertIn('duplicate field "%s"' % name, answer["message"])
        code, answer = self.at.call("POST", "/orders/batch_cancel",
                                    '{"order_ids":["x"],"orderIds":["y"]}')
        self.assertEqual(code, 400)
        self.assertIn('duplicate field "orderIds"', answer["message"])
        # A name that is neither spelling of a field stays unknown, under the name written.
        for name in ("ClientOrderId", "client_orderId", "clientorderid"):
            with self.subTest(unknown=name):
                code, answer = self.at.call("POST", "/orders", json.dumps({
                    name: "x", "product_id": "BTC-USD", "side": "BUY",
                    "order_configuration": json.loads(limit)}))
                self.assertEqual(code, 400)
                self.assertIn('unknown field "%s"' % name, answer["message"])
        self.assertEqual(self.at.call("GET", "/orders/historical/batch")[1]["orders"], before)

    def test_tokens_of_older_clients_are_taken_and_still_checked(self):
        full = API + "/accounts"
        uri = "GET %s%s" % (self.at.host, full)
        now = int(time.time())
        legacy = dict(iss="coinbase-cloud", aud=["retail_rest_api_proxy"], iat=now)
        taken = {
            "coinbase-cloud with aud and iat": legacy,
            "cdp with aud and iat": dict(aud=["retail_rest_api_proxy"], iat=now),
            "aud as one text": dict(iss="coinbase-cloud", aud="retail_rest_api_proxy"),
            "without typ": dict(typ=DROP),
            "iat a little ahead": dict(iat=now + 2),
        }
        for case, overrides in taken.items():
            with self.subTest(taken=case):
                token = make_jwt(self.at.key, self.at.name, uri, **overrides)
                self.assertEqual(self.at.call("GET", "/accounts", token=token)[0], 200)
        good = make_jwt(self.at.key, self.at.name, uri, **legacy)
        head, claims, sig = good.split(".")
        tampered = ".".join([head, claims[:-2] + ("A" if claims[-2] != "A" else "B") + claims[-1],
                             sig])
        refused = {
            "tampered": tampered,
            "signature of another token": ".".join(
                [head, claims, make_jwt(self.at.key, self.at.name, uri, **legacy).split(".")[2]]),
            "other issuer": make_jwt(self.at.key, self.at.name, uri, iss="coinbase"),
            "typ not JWT": make_jwt(self.at.key, self.at.name, uri, typ="JWS"),
            "iat in the future": make_jwt(self.at.key, self.at.name, uri, iat=now + 60),
            "iat not a number": make_jwt(self.at.key, self.at.name, uri, iat="now"),
            "feed audience": make_jwt(self.at.key, self.at.name, uri,
                                      aud=["public_websocket_api"]),
            "empty audience": make_jwt(self.at.key, self.at.name, uri, aud=[]),
            "wrong uri": make_jwt(self.at.key, self.at.name, "GET %s%s/x" % (self.at.host, full),
                                  **legacy),
        }
        for case, token in refused.items():
            with self.subTest(refused=case):
                self.assertEqual(self.at.call("GET", "/accounts", token=token, raw=True),
                                 (401, "Unauthorized"))


if __name__ == "__main__":
    import simtest
    simtest.main()
