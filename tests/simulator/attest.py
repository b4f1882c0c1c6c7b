"""Advanced Trade helpers for the simulator's tests: ES256 JWTs made with python3-cryptography
(an implementation independent of the simulator's), bearer REST calls and the second feed."""

import base64
import json
import secrets
import subprocess
import time
from urllib.parse import urlsplit

import websockets
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature

API = "/api/v3/brokerage"


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


DROP = object()  # an override that removes the member


def make_jwt(key, key_name, uri=None, nbf=None, lifetime=120, **overrides):
    """A CDP token as the exchange's SDKs make it; overrides replace header/claim members
    (DROP removes one)."""
    now = int(time.time()) if nbf is None else nbf
    header = {"alg": "ES256", "kid": key_name, "nonce": secrets.token_hex(16), "typ": "JWT"}
    claims = {"sub": key_name, "iss": "cdp", "nbf": now, "exp": now + lifetime}
    if uri is not None:
        claims["uri"] = uri
    for name, value in overrides.items():
        part = header if name in ("alg", "kid", "typ") else claims
        if value is DROP:
            part.pop(name, None)
        else:
            part[name] = value
    signing_input = b64url(json.dumps(header).encode()) + "." + b64url(json.dumps(claims).encode())
    der = key.sign(signing_input.encode(), ec.ECDSA(hashes.SHA256()))
    r, s = decode_dss_signature(der)
    return signing_input + "." + b64url(r.to_bytes(32, "big") + s.to_bytes(32, "big"))


class Advanced:
    """The Advanced Trade side of one running simulator."""

    def __init__(self, sim):
        self.sim = sim
        with open(sim.cdp_key_file, "rb") as f:
            self.key = serialization.load_pem_private_key(f.read(), password=None)
        self.name = sim.cdp_key_name
        self.host = urlsplit(sim.rest).netloc  # host:port, as curl sends it in Host

    def token(self, method, path, **overrides):
        return make_jwt(self.key, self.name, "%s %s%s" % (method, self.host, path.split("?")[0]),
                        **overrides)

    def call(self, method, path, body=None, token=None, raw=False, **overrides):
        """(status, body) of one request; the body parsed as JSON unless raw."""
        full = API + path
        if token is None:
            token = self.token(method, full, **overrides)
        args = ["curl", "-sS", "--cacert", self.sim.ca, "-X", method, "--max-time", "20",
                "-w", "\n%{http_code}"]
        if token:
            args += ["-H", "Authorization: Bearer " + token]
        if body is not None:
            args += ["-H", "Content-Type: application/json", "--data-binary",
                     body if isinstance(body, str) else json.dumps(body)]
        out = subprocess.run(args + [self.sim.rest + full], capture_output=True, text=True,
                             timeout=60, check=True).stdout
        text, _, status = out.rpartition("\n")
        return int(status), (text if raw else json.loads(text))

    def order(self, config, product="BTC-USD", side="BUY", **extra):
        body = {"client_order_id": secrets.token_hex(16), "product_id": product, "side": side,
                "order_configuration": config, **extra}
        return self.call("POST", "/orders", body)

    def ws_jwt(self, **overrides):
        return make_jwt(self.key, self.name, **overrides)

    def connect(self, **kwargs):
        kwargs.setdefault("open_timeout", 10)
        kwargs.setdefault("ping_interval", None)
        return websockets.connect(self.sim.at_feed, ssl=self.sim.tls, **kwargs)
