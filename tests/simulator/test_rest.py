"""REST of the simulator driven by curl: public data, signed requests and every refusal."""

import json
import os
import socket
import subprocess
import tempfile
import time

import simtest
from simtest import SimTestCase, Simulator


class PublicAndSigned(SimTestCase):
    ARGS = ("--ticker-rate", "0", "--price", "BTC-USD=40000.00", "--public-burst", "1000",
            "--private-burst", "1000")

    def test_public_endpoints_answer_without_credentials(self):
        status, t = self.sim.public("/time")
        self.assertEqual(status, 200)
        self.assertLess(abs(t["epoch"] - time.time()), 5)
        self.assertTrue(t["iso"].endswith("Z"))
        status, products = self.sim.public("/products")
        self.assertEqual(status, 200)
        ids = [p["id"] for p in products]
        self.assertIn("BTC-USD", ids)
        self.assertIn("ETH-USD", ids)
        status, btc = self.sim.public("/products/BTC-USD")
        self.assertEqual((status, btc["quote_increment"], btc["base_increment"]),
                         (200, "0.01", "0.00000001"))
        status, ticker = self.sim.public("/products/BTC-USD/ticker")
        self.assertEqual((status, ticker["price"]), (200, "40000.00"))
        for level, width in (("1", 1), ("2", 50), ("3", 50)):
            status, book = self.sim.public("/products/BTC-USD/book?level=" + level)
            self.assertEqual(status, 200)
            self.assertEqual(len(book["bids"]), width)
            self.assertLess(float(book["bids"][0][0]), float(book["asks"][0][0]))
        status, currencies = self.sim.public("/currencies")
        self.assertIn("USD", [c["id"] for c in currencies])
        event = self.sim.wait_event(event="rest", path="/currencies")
        self.assertEqual(event["auth"], "public")

    def test_unknown_things_are_not_found(self):
        for path in ("/products/XYZ-USD", "/products/XYZ-USD/ticker", "/nothing", "/users/self"):
            with self.subTest(path=path):
                self.assertEqual(self.sim.public(path), (404, {"message": "NotFound"}))

    def test_malformed_http_is_a_bad_request(self):
        host, port = self.sim.rest[len("https://"):].rsplit(":", 1)
        with socket.create_connection((host, int(port)), timeout=10) as raw:
            with self.sim.tls.wrap_socket(raw, server_hostname=host) as tls:
                tls.sendall(b"THIS IS NOT HTTP\r\n\r\n")
                answer = b""
                while chunk := tls.recv(4096):
                    answer += chunk
        self.assertTrue(answer.startswith(b"HTTP/1.1 400"), answer)
        self.assertTrue(answer.endswith(b'{"message":"Bad Request"}'), answer)

    def test_signed_accounts_with_whole_and_fractional_timestamps(self):
        for stamp in (str(int(time.time())), "%.3f" % time.time()):
            with self.subTest(timestamp=stamp):
                status, accounts = self.sim.private("GET", "/accounts", timestamp=stamp)
                self.assertEqual(status, 200)
                usd = [a for a in accounts if a["currency"] == "USD"][0]
                self.assertEqual(list(usd), ["id", "currency", "balance", "available", "hold",
                                             "profile_id", "trading_enabled"])
                for name in ("balance", "available", "hold"):
                    self.assertIsInstance(usd[name], str)
                self.assertEqual(float(usd["balance"]), 100000)
                self.assertIs(usd["trading_enabled"], True)
                event = self.sim.wait_event(event="rest", path="/accounts")
                self.assertEqual((event["auth"], event["status"]), ("ok", 200))

    def test_a_signed_query_is_part_of_the_signature(self):
        path = "/orders?status=all&product_id=BTC-USD"
        self.assertEqual(self.sim.private("GET", path)[0], 200)
        headers = self.sim.auth_headers("GET", "/orders")  # signed without the query
        self.assertEqual(self.sim.curl("GET", path, headers=headers),
                         (401, {"message": "invalid signature"}))

    def test_refusals_answer_like_the_exchange(self):
        now = str(int(time.time()))
        cases = [
            ("unknown key", dict(key="0" * 32), 401, "Invalid API Key"),
            ("wrong signature", dict(signature=self.sim.sign(now, "GET", "/fills")), 401,
             "invalid signature"),
            ("wrong passphrase", dict(passphrase="guess"), 401, "Invalid Passphrase"),
            ("old timestamp", dict(timestamp=str(int(time.time()) - 45)), 401,
             "request timestamp expired"),
            ("future timestamp", dict(timestamp=str(int(time.time()) + 45)), 401,
             "request timestamp expired"),
            ("timestamp not a number", dict(timestamp="yesterday"), 400, "invalid timestamp"),
        ]
        for name, auth, status, message in cases:
            with self.subTest(name):
                self.assertEqual(self.sim.private("GET", "/accounts", **auth),
                                 (status, {"message": message}))
                event = self.sim.wait_event(event="rest", path="/accounts")
                self.assertEqual((event["auth"], event["status"]), (message, status))

    def test_missing_headers_are_a_bad_request(self):
        full = self.sim.auth_headers("GET", "/accounts")
        for missing in full:
            with self.subTest(missing=missing):
                headers = {k: v for k, v in full.items() if k != missing}
                self.assertEqual(self.sim.curl("GET", "/accounts", headers=headers),
                                 (400, {"message": missing + " header is required"}))

    def test_the_signature_covers_the_body(self):
        body = json.dumps({"type": "market", "side": "buy", "product_id": "BTC-USD",
                           "size": "0.001"})
        headers = self.sim.auth_headers("POST", "/orders", body)
        tampered = body.replace("0.001", "0.002")
        self.assertEqual(self.sim.curl("POST", "/orders", tampered, headers),
                         (401, {"message": "invalid signature"}))
        event = self.sim.wait_event(event="rest", path="/orders")
        self.assertEqual((event["order"], event["reason"]), ("rejected", "invalid signature"))


class RateLimits(SimTestCase):
    ARGS = ("--ticker-rate", "0", "--public-rate", "0.2", "--public-burst", "3",
            "--private-rate", "0.2", "--private-burst", "4")

    def test_public_requests_beyond_the_burst_are_refused(self):
        results = self.sim.curl("GET", "/time", repeat=5)
        self.assertEqual([s for s, _ in results], [200, 200, 200, 429, 429])
        self.assertEqual(results[3][1], {"message": "Public rate limit exceeded"})

    def test_private_requests_beyond_the_burst_are_refused(self):
        headers = self.sim.auth_headers("GET", "/accounts")
        results = self.sim.curl("GET", "/accounts", headers=headers, repeat=6)
        self.assertEqual([s for s, _ in results], [200, 200, 200, 200, 429, 429])
        self.assertEqual(results[4][1], {"message": "Private rate limit exceeded"})


class Configuration(simtest.unittest.TestCase):
    def test_timestamp_window_and_credentials_are_options(self):
        sim = Simulator("--ticker-rate", "0", "--timestamp-window", "100", "--key", "k1",
                        "--passphrase", "p1", "--secret", "c2VjcmV0")
        try:
            self.assertEqual((sim.key, sim.passphrase, sim.secret), ("k1", "p1", "c2VjcmV0"))
            old = str(int(time.time()) - 80)
            self.assertEqual(sim.private("GET", "/accounts", timestamp=old)[0], 200)
        finally:
            sim.stop()

    def test_certificates_are_made_once_and_reused(self):
        first = Simulator("--ticker-rate", "0")
        try:
            read = lambda name: open(os.path.join(first.state_dir, name)).read()
            ca, server = read("ca.pem"), read("server.pem")
            self.assertEqual(os.stat(os.path.join(first.state_dir, "ca-key.pem")).st_mode & 0o777,
                             0o600)
            second = Simulator("--ticker-rate", "0", state_dir=first.state_dir)
            try:
                self.assertEqual(second.ca, first.ca)
                self.assertEqual((read("ca.pem"), read("server.pem")), (ca, server))
                self.assertEqual(second.public("/time")[0], 200)
            finally:
                second.stop()
        finally:
            first.stop()

    def test_help_and_refused_command_lines(self):
        help_text = subprocess.run([simtest.SIM, "--help"], capture_output=True, text=True,
                                   timeout=30)
        self.assertEqual(help_text.returncode, 0)
        for option in ("--rest-port", "--feed-port", "--state-dir", "--ticker-rate",
                       "--timestamp-window", "--subscribe-timeout", "--drop-feed-every",
                       "--close-without-frame", "--stall-feed-after", "--refuse-feed-for",
                       "--reject-upgrades", "--malformed-frame-after", "--rest-delay"):
            self.assertIn(option, help_text.stdout)
        with tempfile.TemporaryDirectory() as state:
            for args, complaint in ((["--bogus"], "unknown option"),
                                    (["--rest-port", "70000"], "port"),
                                    (["--secret", "not base64!"], "Base64"),
                                    (["--host", "0.0.0.0"], "loopback")):
                with self.subTest(args=args):
                    run = subprocess.run([simtest.SIM, "--state-dir", state, *args],
                                         capture_output=True, text=True, timeout=30)
                    self.assertNotEqual(run.returncode, 0)
                    self.assertIn(complaint, run.stderr)
                    self.assertNotIn("READY", run.stdout)

    def test_rest_delay_holds_every_answer(self):
        sim = Simulator("--ticker-rate", "0", "--rest-delay", "700")
        try:
            start = time.monotonic()
            self.assertEqual(sim.public("/time")[0], 200)
            self.assertGreaterEqual(time.monotonic() - start, 0.7)
        finally:
            sim.stop()


if __name__ == "__main__":
    simtest.main()
