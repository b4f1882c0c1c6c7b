"""Paper trading through signed REST: validation, the life of limit, market and stop orders,
balances and holds, cancellation, listings and fills. The random walk is off; the price moves
only by the "price" control command, so every step is deterministic."""

import json
import unittest

import simtest
from simtest import Simulator


class Orders(unittest.TestCase):
    def setUp(self):
        self.sim = Simulator("--ticker-rate", "0", "--fee-rate", "0.01", "--price",
                             "BTC-USD=40000.00", "--price", "ETH-USD=2000.00")

    def tearDown(self):
        self.sim.stop()

    def move(self, product, price):
        self.sim.control("price %s %s" % (product, price))
        self.sim.wait_event(event="control", command="price", product_id=product, price=price)

    def get(self, order_id):
        status, order = self.sim.private("GET", "/orders/" + order_id)
        self.assertEqual(status, 200, order)
        return order

    def test_invalid_orders_are_refused_with_the_exchange_messages(self):
        base = {"type": "limit", "side": "buy", "product_id": "BTC-USD", "price": "39000.00",
                "size": "0.01"}
        cases = [
            ({"type": "stop"}, "Invalid order_type stop"),
            ({"type": "bracket"}, "Invalid order_type bracket"),
            ({"side": "hold"}, "Invalid side"),
            ({"product_id": "XYZ-USD"}, "Invalid product_id"),
            ({"size": "0"}, "size is too small. Minimum size is 0.00000001"),
            ({"size": "-1"}, "size is too small. Minimum size is 0.00000001"),
            ({"size": "0.000000001"}, "size is too accurate. Smallest unit is 0.00000001"),
            ({"size": "lots"}, "Invalid size"),
            ({"size": None}, "size is required"),
            ({"price": None}, "price is required"),
            ({"price": "39000.001"}, "price is too accurate. Smallest unit is 0.01000000"),
            ({"size": "1000"}, "Insufficient funds"),
            ({"time_in_force": "GTX"}, "Invalid time_in_force"),
            ({"client_oid": "mine"}, "Invalid client_oid"),
            ({"stop": "loss"}, "stop_price is required"),
            ({"stop": "up", "stop_price": "1"}, "Invalid stop up"),
            ({"type": "market", "price": None, "size": None}, "size or funds is required"),
            ({"type": "market", "size": None, "funds": "0.5"}, "funds is too small. Minimum funds is 1"),
            ({"type": "market", "side": "sell", "size": "11"}, "Insufficient funds"),
            # Amounts whose value no account could hold are refused, never wrapped around.
            ({"type": "market", "price": None, "size": "99999999"}, "Insufficient funds"),
            ({"size": "99999999"}, "Insufficient funds"),
            ({"price": "900000000.00", "size": "900"}, "Insufficient funds"),
            ({"type": "market", "side": "sell", "price": None, "size": None,
              "funds": "900000000.00"}, "Insufficient funds"),
        ]
        for change, message in cases:
            with self.subTest(change=change):
                order = {**base, **change}
                order = {k: v for k, v in order.items() if v is not None}
                self.assertEqual(self.sim.order(**order), (400, {"message": message}))
                event = self.sim.wait_event(event="rest", path="/orders")
                self.assertEqual((event["order"], event["reason"]), ("rejected", message))
        self.assertEqual(self.sim.private("POST", "/orders", "{not json")[0], 400)
        self.assertEqual(self.sim.private("GET", "/orders?status=all"), (200, []))

    def test_the_bodies_our_client_sends_are_accepted(self):
        # Amounts with ten decimals, every value a string, post_only as text.
        body = ('{"type":"limit","side":"sell","product_id":"BTC-USD","price":"40000.0000000000",'
                '"size":"0.5000000000","post_only":"false"}')
        status, order = self.sim.private("POST", "/orders", body)
        self.assertEqual(status, 200, order)
        self.assertEqual(list(order)[:5], ["id", "price", "size", "product_id", "profile_id"])
        for member in ("side", "type", "time_in_force", "post_only", "created_at", "fill_fees",
                       "filled_size", "executed_value", "status", "settled"):
            self.assertIn(member, order)
        self.assertEqual((order["price"], order["size"], order["status"], order["time_in_force"]),
                         ("40000.00000000", "0.50000000", "pending", "GTC"))

    def test_limit_rests_until_the_price_crosses_then_fills(self):
        status, placed = self.sim.order(type="limit", side="buy", product_id="BTC-USD",
                                        price="39000.00", size="0.1")
        self.assertEqual(status, 200, placed)
        self.assertEqual(placed["status"], "pending")
        self.assertEqual(self.get(placed["id"])["status"], "open")
        usd = self.sim.balances()["USD"]
        self.assertEqual(float(usd["hold"]), 3939.0)  # 0.1 * 39000 plus the 1 % fee
        self.assertEqual(float(usd["available"]), 100000 - 3939.0)

        self.move("BTC-USD", "39500.00")
        self.assertEqual(self.get(placed["id"])["status"], "open")
        self.move("BTC-USD", "38900.00")
        done = self.get(placed["id"])
        self.assertEqual((done["status"], done["done_reason"], done["settled"]),
                         ("done", "filled", True))
        self.assertEqual(float(done["filled_size"]), 0.1)
        self.assertEqual(float(done["executed_value"]), 3900.0)  # a maker fills at its price
        self.assertEqual(float(done["fill_fees"]), 39.0)
        balances = self.sim.balances()
        self.assertEqual(float(balances["USD"]["balance"]), 100000 - 3939.0)
        self.assertEqual(float(balances["USD"]["hold"]), 0)
        self.assertEqual(float(balances["BTC"]["balance"]), 10.1)
        status, fills = self.sim.private("GET", "/fills?order_id=" + placed["id"])
        self.assertEqual(status, 200)
        self.assertEqual([(f["price"], f["size"], f["liquidity"]) for f in fills],
                         [("39000.00", "0.10000000", "M")])
        event = self.sim.wait_event(event="fill", id=placed["id"])
        self.assertEqual(event["price"], "39000.00")
        # The fill is the product's last trade.
        self.assertEqual(self.sim.public("/products/BTC-USD/ticker")[1]["price"], "39000.00")

    def test_market_orders_fill_at_the_current_price(self):
        status, buy = self.sim.order(type="market", side="buy", product_id="ETH-USD", size="2")
        self.assertEqual(status, 200, buy)
        done = self.get(buy["id"])
        self.assertEqual((done["status"], float(done["executed_value"])), ("done", 4000.0))
        status, sell = self.sim.order(type="market", side="sell", product_id="ETH-USD",
                                      funds="1000.00")
        self.assertEqual(status, 200, sell)
        self.assertEqual(float(self.get(sell["id"])["filled_size"]), 0.5)
        balances = self.sim.balances()
        self.assertEqual(float(balances["ETH"]["balance"]), 101.5)
        self.assertEqual(float(balances["USD"]["balance"]), 100000 - 4040 + 1000 - 10)

    def test_a_crossing_limit_fills_at_once_as_taker_and_post_only_is_rejected(self):
        status, order = self.sim.order(type="limit", side="buy", product_id="BTC-USD",
                                       price="41000.00", size="0.01")
        self.assertEqual(status, 200)
        done = self.get(order["id"])
        self.assertEqual((done["status"], float(done["executed_value"])), ("done", 400.0))
        status, rejected = self.sim.order(type="limit", side="buy", product_id="BTC-USD",
                                          price="41000.00", size="0.01", post_only=True)
        self.assertEqual((status, rejected["status"], rejected["reject_reason"]),
                         (200, "rejected", "post only"))
        status, ioc = self.sim.order(type="limit", side="buy", product_id="BTC-USD",
                                     price="30000.00", size="0.01", time_in_force="IOC")
        self.assertEqual(self.get(ioc["id"])["done_reason"], "canceled")

    def test_stop_orders_trigger_at_their_stop_price_then_rest_as_limits(self):
        # Stop loss: sell when the price falls to 38000, at no less than 37000.
        status, loss = self.sim.order(type="limit", side="sell", product_id="BTC-USD",
                                      stop="loss", stop_price="38000.00", price="37000.00",
                                      size="1")
        self.assertEqual(status, 200, loss)
        self.assertEqual((loss["stop"], loss["stop_price"]), ("loss", "38000.00000000"))
        # Stop entry: buy when the price rises to 42000, at no more than 41000 (rests after).
        status, entry = self.sim.order(type="limit", side="buy", product_id="BTC-USD",
                                       stop="entry", stop_price="42000.00", price="41000.00",
                                       size="0.5")
        self.assertEqual(status, 200, entry)
        self.assertEqual(self.get(loss["id"])["status"], "active")
        self.assertEqual(self.get(entry["id"])["status"], "active")
        self.assertEqual(float(self.sim.balances()["BTC"]["hold"]), 1)

        self.move("BTC-USD", "38500.00")
        self.assertEqual(self.get(loss["id"])["status"], "active")
        self.move("BTC-USD", "37950.00")
        self.sim.wait_event(event="stop_triggered", id=loss["id"])
        done = self.get(loss["id"])
        self.assertEqual((done["status"], float(done["executed_value"])), ("done", 37950.0))

        self.move("BTC-USD", "42100.00")
        self.sim.wait_event(event="stop_triggered", id=entry["id"])
        self.assertEqual(self.get(entry["id"])["status"], "open")  # 41000 is below the market
        self.move("BTC-USD", "40900.00")
        done = self.get(entry["id"])
        self.assertEqual((done["status"], float(done["executed_value"])), ("done", 20500.0))

    def test_cancel_all_by_product_and_everything(self):
        ids = {}
        for product, price in (("BTC-USD", "30000.00"), ("BTC-USD", "31000.00"),
                               ("ETH-USD", "1500.00")):
            status, order = self.sim.order(type="limit", side="buy", product_id=product,
                                           price=price, size="0.1")
            self.assertEqual(status, 200)
            ids.setdefault(product, []).append(order["id"])
        status, stop = self.sim.order(type="limit", side="sell", product_id="ETH-USD",
                                      stop="loss", stop_price="1000.00", price="990.00", size="1")
        self.assertEqual(status, 200)
        self.assertNotEqual(float(self.sim.balances()["USD"]["hold"]), 0)

        status, canceled = self.sim.private("DELETE", "/orders?product_id=BTC-USD")
        self.assertEqual((status, sorted(canceled)), (200, sorted(ids["BTC-USD"])))
        status, open_orders = self.sim.private("GET", "/orders")
        self.assertEqual(sorted(o["id"] for o in open_orders), sorted(ids["ETH-USD"] + [stop["id"]]))
        status, canceled = self.sim.private("DELETE", "/orders")
        self.assertEqual(sorted(canceled), sorted(ids["ETH-USD"] + [stop["id"]]))
        self.assertEqual(self.sim.private("GET", "/orders"), (200, []))
        self.assertEqual(self.sim.private("DELETE", "/orders"), (200, []))
        balances = self.sim.balances()
        self.assertEqual((float(balances["USD"]["hold"]), float(balances["ETH"]["hold"])), (0, 0))
        # Canceled orders that never filled are gone, as on the exchange.
        self.assertEqual(self.sim.private("GET", "/orders/" + stop["id"]),
                         (404, {"message": "NotFound"}))

    def test_single_cancel_listing_filters_and_client_ids(self):
        oid = "2b0f5c3e-8f7d-4b8e-9a51-6f0b6c1d2e3f"
        status, resting = self.sim.order(type="limit", side="sell", product_id="BTC-USD",
                                         price="45000.00", size="0.2", client_oid=oid)
        self.assertEqual(status, 200)
        status, filled = self.sim.order(type="market", side="buy", product_id="BTC-USD",
                                        size="0.01")
        self.assertEqual(status, 200)
        listing = lambda q: [o["id"] for o in self.sim.private("GET", "/orders" + q)[1]]
        self.assertEqual(listing(""), [resting["id"]])
        self.assertEqual(listing("?status=done"), [filled["id"]])
        self.assertEqual(listing("?status=all"), [filled["id"], resting["id"]])  # newest first
        self.assertEqual(listing("?status=open&status=done&product_id=ETH-USD"), [])
        self.assertEqual(self.get("client:" + oid)["id"], resting["id"])
        self.assertEqual(self.sim.private("DELETE", "/orders/" + resting["id"]),
                         (200, resting["id"]))
        self.assertEqual(self.sim.private("DELETE", "/orders/" + resting["id"]),
                         (404, {"message": "NotFound"}))
        self.assertEqual(self.sim.private("DELETE", "/orders/" + filled["id"]),
                         (400, {"message": "Order already done"}))
        self.assertEqual(float(self.sim.balances()["BTC"]["hold"]), 0)
        self.assertEqual(self.sim.private("GET", "/fills")[0], 400)


if __name__ == "__main__":
    simtest.main()
