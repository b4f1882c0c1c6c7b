"""Drives qd-exchange-sim from tests: starts it, reads its announcements and JSON log, signs
requests the exchange's way, talks REST through curl and the feed through python3-websockets."""

import asyncio
import base64
import hashlib
import hmac
import json
import os
import queue
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import websockets

SIM = None  # path of the simulator, from the command line


def main():
    """Runs the unittest cases of the calling script: argv[1] is the simulator's path."""
    global SIM
    if len(sys.argv) < 2:
        sys.exit("usage: %s PATH-OF-qd-exchange-sim [unittest options]" % sys.argv[0])
    SIM = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)


class Simulator:
    """One running simulator with its own state folder."""

    def __init__(self, *args, state_dir=None):
        self.own_dir = state_dir is None
        self.state_dir = state_dir or tempfile.mkdtemp(prefix="qd-sim-test-")
        self.proc = subprocess.Popen(
            [SIM, "--state-dir", self.state_dir, *args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.lines = queue.Queue()
        self.events = []  # every JSON log line seen so far
        self.seen = 0
        threading.Thread(target=self._reader, daemon=True).start()
        info = {}
        deadline = time.monotonic() + 30
        while "READY" not in info:
            line = self.lines.get(timeout=max(0.1, deadline - time.monotonic()))
            if line is None:
                raise RuntimeError("simulator ended during start-up")
            word, _, rest = line.partition(" ")
            info[word] = rest
        self.rest = info["REST"]
        self.feed = info["FEED"]
        self.ca = info["CA"]
        self.key = info["KEY"]
        self.secret = info["SECRET"]
        self.passphrase = info["PASSPHRASE"]
        self.at_feed = info.get("AT-FEED")
        self.cdp_key_name = info.get("CDP-KEY-NAME")
        self.cdp_key_file = info.get("CDP-KEY-FILE")
        self.tls = ssl.create_default_context(cafile=self.ca)

    def _reader(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdin.close()
        self.proc.stdout.close()
        if self.own_dir:
            shutil.rmtree(self.state_dir, ignore_errors=True)

    def control(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def _pull(self, timeout):
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            return False
        if line is None:
            raise RuntimeError("simulator ended")
        if line.startswith("{"):
            self.events.append(json.loads(line))
        return True

    def wait_event(self, timeout=10, **match):
        """The next log event (after those already returned) whose members equal `match`."""
        deadline = time.monotonic() + timeout
        while True:
            while self.seen < len(self.events):
                event = self.events[self.seen]
                self.seen += 1
                if all(event.get(k) == v for k, v in match.items()):
                    return event
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError("no log event %r within %s s" % (match, timeout))
            self._pull(min(remaining, 0.5))

    # --- REST -----------------------------------------------------------------------------

    def sign(self, timestamp, method, path, body=""):
        key = base64.b64decode(self.secret)
        mac = hmac.new(key, (timestamp + method + path + body).encode(), hashlib.sha256)
        return base64.b64encode(mac.digest()).decode()

    def auth_headers(self, method, path, body="", timestamp=None, key=None, passphrase=None,
                     signature=None):
        ts = timestamp if timestamp is not None else str(int(time.time()))
        return {
            "CB-ACCESS-KEY": key if key is not None else self.key,
            "CB-ACCESS-SIGN": signature if signature is not None else self.sign(ts, method, path, body),
            "CB-ACCESS-TIMESTAMP": ts,
            "CB-ACCESS-PASSPHRASE": passphrase if passphrase is not None else self.passphrase,
        }

    def curl(self, method, path, body=None, headers=None, repeat=1):
        """Runs curl; returns a list of (status, parsed JSON body) per repetition."""
        args = ["curl", "-sS", "--cacert", self.ca, "-X", method, "--max-time", "20"]
        for name, value in (headers or {}).items():
            args += ["-H", "%s: %s" % (name, value)]
        if body is not None:
            args += ["-H", "Content-Type: application/json", "--data-binary", body]
        for _ in range(repeat):
            args += ["-w", "\n%{http_code}\n", self.rest + path]
        out = subprocess.run(args, capture_output=True, text=True, timeout=60, check=True).stdout
        lines = out.split("\n")
        results = []
        i = 0
        while len(results) < repeat:
            text, status = lines[i], int(lines[i + 1])
            results.append((status, json.loads(text) if text else None))
            i += 2
        return results if repeat > 1 else results[0]

    def public(self, path):
        return self.curl("GET", path)

    def private(self, method, path, body=None, **auth):
        headers = self.auth_headers(method, path, body or "", **auth)
        return self.curl(method, path, body, headers)

    def order(self, **members):
        return self.private("POST", "/orders", json.dumps(members))

    def balances(self):
        status, accounts = self.private("GET", "/accounts")
        assert status == 200, accounts
        return {a["currency"]: a for a in accounts}

    # --- feed -----------------------------------------------------------------------------

    def connect(self, **kwargs):
        kwargs.setdefault("open_timeout", 10)
        kwargs.setdefault("ping_interval", None)
        return websockets.connect(self.feed, ssl=self.tls, **kwargs)


async def receive(ws, timeout=5, type_=None):
    """The next message (of `type_`, skipping others) as parsed JSON, within `timeout`."""
    deadline = time.monotonic() + timeout
    while True:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise AssertionError("no %s message within %s s" % (type_ or "", timeout))
        message = json.loads(await asyncio.wait_for(ws.recv(), remaining))
        if type_ is None or message.get("type") == type_:
            return message


async def subscribe(ws, channels, **extra):
    await ws.send(json.dumps({"type": "subscribe", "channels": channels, **extra}))
    return await receive(ws)


def run(coro, timeout=60):
    return asyncio.run(asyncio.wait_for(coro, timeout))


class SimTestCase(unittest.TestCase):
    """A test class sharing one simulator started with ARGS."""
    ARGS = ()

    @classmethod
    def setUpClass(cls):
        cls.sim = Simulator(*cls.ARGS)

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()
