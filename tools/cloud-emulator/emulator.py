#!/usr/bin/env python3
"""A local stand-in for the cloud service, for tests and demos.

It listens on a loopback address only and keeps everything it stores in the one state folder it is
given. Tests drive it through the control endpoints under /__emulator/ (never used by the
application): they read the request log, queue faults for the next request to a path, skew the
service's clock and set the least application version the service accepts.

Usage: emulator.py --state DIR [--port N] [--host 127.0.0.1|::1] [--exit-with-parent] [--tls]
The first line on standard output is the base URL it serves, for example http://127.0.0.1:41234;
the second is "secret " and the control secret, which every /__emulator/ request must carry in
the X-Emulator-Secret header: the request log holds the account's tokens, and any program of the
machine can reach a loopback port.
"""

import argparse
import base64
import collections
import hashlib
import hmac
import secrets
import http.server
import ipaddress
import json
import os
import shutil
import socket
import sys
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
CONTROL_PREFIX = "/__emulator/"
SECRET_HEADER = "X-Emulator-Secret"


# The largest body any endpoint takes (uploads are at most 200 MB), judged from the headers
# before a byte of it is read, and the deepest JSON a body may nest.
MAX_BODY_BYTES = 256 * 1024 * 1024
MAX_JSON_DEPTH = 64


class BadFraming(Exception):
    """A request body whose length or chunks can't be read as HTTP frames them."""


class TooLarge(Exception):
    """A request body longer than any endpoint takes."""


def json_depth_exceeds(text, limit):
    """Whether the JSON text nests arrays and objects deeper than `limit`, counted without
    parsing it (the parser itself recurses, and would fail on its own stack first)."""
    depth = 0
    in_string = False
    escaped = False
    for c in text:
        if in_string:
            if escaped:
                escaped = False
            elif c == "\\":
                escaped = True
            elif c == '"':
                in_string = False
        elif c == '"':
            in_string = True
        elif c in "[{":
            depth += 1
            if depth > limit:
                return True
        elif c in "]}":
            depth -= 1
    return False


def loads(text):
    """json.loads for bodies from outside: a ValueError, like any other bad JSON, when the text
    nests deeper than MAX_JSON_DEPTH."""
    if json_depth_exceeds(text, MAX_JSON_DEPTH):
        raise ValueError("The JSON nests deeper than %d levels." % MAX_JSON_DEPTH)
    return json.loads(text)

# Handlers by (method, path). Endpoint modules register theirs with @route.
ROUTES = {}


def route(method, path):
    def register(handler):
        ROUTES[(method, path)] = handler
        return handler

    return register


# Handlers for every path under a prefix ("/api/files/"), by (method, prefix).
PREFIX_ROUTES = {}


def route_prefix(method, prefix):
    def register(handler):
        PREFIX_ROUTES[(method, prefix)] = handler
        return handler

    return register


# Control hooks of endpoint modules, by (method, name under /__emulator/). A hook takes the
# emulator and the JSON body and returns a Reply; the secret is checked before it is reached.
CONTROL_ROUTES = {}


def control_route(method, name):
    def register(handler):
        CONTROL_ROUTES[(method, name)] = handler
        return handler

    return register


def find_route(method, path):
    handler = ROUTES.get((method, path))
    for (kind, prefix), candidate in PREFIX_ROUTES.items():
        if handler is None and kind == method and path.startswith(prefix) and path != prefix:
            handler = candidate
    return handler


class Reply:
    def __init__(self, status, body=b"", content_type="application/json", headers=None):
        self.status = status
        if isinstance(body, (dict, list)):
            body = json.dumps(body, separators=(",", ":")).encode()
        elif isinstance(body, str):
            body = body.encode()
        self.body = body
        self.content_type = content_type
        self.headers = headers or {}


def json_reply(status, value):
    return Reply(status, value)


def error_reply(status, code, message=None):
    body = {"error": code}
    if message is not None:
        body["message"] = message
    return Reply(status, body)


def parse_query(text):
    """Query items decoded as RFC 3986 reads them: "+" stays a plus sign, unlike form encoding."""
    items = collections.OrderedDict()
    for pair in text.split("&") if text else []:
        if not pair:
            continue
        key, _, value = pair.partition("=")
        items.setdefault(urllib.parse.unquote(key), urllib.parse.unquote(value))
    return items


def version_tuple(text):
    parts = []
    for piece in (text or "0").split("."):
        digits = "".join(ch for ch in piece if ch.isdigit())
        parts.append(int(digits) if digits else 0)
    return tuple(parts)


class State:
    """Everything the service keeps, in one folder. Endpoints that store things (accounts, devices,
    files, jobs) keep them under this folder and nowhere else."""

    def __init__(self, folder):
        self.folder = os.path.abspath(folder)
        # Tokens, devices' keys and people's files: for this user only, also in a folder made by
        # an earlier version with looser modes.
        os.makedirs(self.folder, mode=0o700, exist_ok=True)
        for parent, folders, files in os.walk(self.folder):
            os.chmod(parent, 0o700)
            for name in files:
                os.chmod(os.path.join(parent, name), 0o600)
        self.lock = threading.RLock()
        self.path = os.path.join(self.folder, "state.json")
        self.data = {}
        if os.path.exists(self.path):
            with open(self.path, encoding="utf-8") as f:
                self.data = json.load(f)

    def save(self):
        with self.lock:
            temporary = self.path + ".tmp"
            descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
            with open(descriptor, "w", encoding="utf-8") as f:
                os.fchmod(f.fileno(), 0o600)
                json.dump(self.data, f, indent=1, sort_keys=True)
            os.replace(temporary, self.path)


class Control:
    """What tests set and read: the request log, queued faults, the clock skew, the least version."""

    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        with self.lock:
            self.log = []
            self.faults = collections.defaultdict(collections.deque)
            self.skew_ms = 0
            self.min_version = None

    def now_ms(self):
        return int(time.time() * 1000) + self.skew_ms

    def take_fault(self, path, method):
        """The first fault queued for `path` that names no method or this one."""
        with self.lock:
            queue = self.faults.get(path)
            for index, fault in enumerate(queue or ()):
                if fault.get("method") in (None, method):
                    del queue[index]
                    return fault
            return None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "CloudEmulator"
    sys_version = ""

    # Nothing is printed per request: requests carry tokens, codes and signatures.
    def log_message(self, format, *args):
        pass

    def do_GET(self):
        self.handle_any()

    def do_POST(self):
        self.handle_any()

    def do_PUT(self):
        self.handle_any()

    def do_PATCH(self):
        self.handle_any()

    def do_DELETE(self):
        self.handle_any()

    def do_HEAD(self):
        self.handle_any()

    def read_body(self):
        """The request's body; BadFraming when its length or its chunks are not what HTTP says."""
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            chunks = []
            while True:
                line = self.rfile.readline(1024)
                if not line.endswith(b"\n"):
                    raise BadFraming("A chunk size line is cut short.")
                size_text = line.split(b";")[0].strip()
                try:
                    size = int(size_text, 16)
                except ValueError:
                    raise BadFraming("A chunk size is not a hexadecimal number.")
                if size < 0 or not size_text.isalnum():
                    raise BadFraming("A chunk size is not a hexadecimal number.")
                if size == 0:
                    while True:
                        trailer = self.rfile.readline(8192)
                        if trailer in (b"\r\n", b"\n"):
                            return b"".join(chunks)
                        if not trailer.endswith(b"\n"):
                            raise BadFraming("The chunked body does not end.")
                if size > MAX_BODY_BYTES - sum(len(c) for c in chunks):
                    raise TooLarge()
                chunk = self.rfile.read(size)
                if len(chunk) != size or self.rfile.readline(3) not in (b"\r\n", b"\n"):
                    raise BadFraming("A chunk is shorter than its size, or not ended.")
                chunks.append(chunk)
        text = self.headers.get("Content-Length")
        if text is None:
            return b""
        text = text.strip()
        if not text.isdigit():
            raise BadFraming("Content-Length is not a number.")
        length = int(text)
        if length > MAX_BODY_BYTES:
            raise TooLarge()
        body = self.rfile.read(length) if length > 0 else b""
        if len(body) != length:
            raise BadFraming("The body is shorter than its Content-Length.")
        return body

    def handle_any(self):
        emulator = self.server.emulator
        path, _, query = self.path.partition("?")
        try:
            body = self.read_body()
        except BadFraming as problem:
            # What follows on the connection can't be found any more: answer and close it.
            self.close_connection = True
            self.send(error_reply(400, "badRequest", str(problem)))
            return
        except TooLarge:
            # The body is left unread, so the connection can't carry another request.
            self.close_connection = True
            self.send(error_reply(413, "tooLarge", "The request body is larger than %d MB."
                                  % (MAX_BODY_BYTES >> 20)))
            return
        if path.startswith(CONTROL_PREFIX):
            given = self.headers.get(SECRET_HEADER, "")
            if not hmac.compare_digest(given.encode("utf-8", "replace"),
                                       emulator.secret.encode()):
                self.send(error_reply(403, "forbidden",
                                      "The control endpoints need the emulator's secret."))
                return
            self.send(emulator.control_request(self.command, path[len(CONTROL_PREFIX):], body))
            return

        control = emulator.control
        headers = {}
        for name, value in self.headers.items():
            name = name.lower()
            headers[name] = headers[name] + ", " + value if name in headers else value
        with control.lock:
            control.log.append({
                "method": self.command,
                "path": path,
                "query": query,
                "headers": headers,
                "body": body.decode("utf-8", "replace"),
                "bodyBase64": base64.b64encode(body).decode(),
                "time": control.now_ms(),
            })

        fault = control.take_fault(path, self.command)
        if fault:
            if fault.get("delay"):
                time.sleep(float(fault["delay"]))
            if fault.get("drop"):
                # Close without a word: the client sees the connection go.
                self.drop_connection()
                return
            if "status" in fault:
                self.send(Reply(int(fault["status"]), fault.get("body", b""),
                                fault.get("contentType", "application/json"),
                                fault.get("headers")))
                return

        request = Request(self.command, path, parse_query(query), headers, body, emulator)
        if control.min_version is not None and \
                version_tuple(headers.get("x-app-version")) < version_tuple(control.min_version):
            self.send(error_reply(426, "updateRequired",
                                  "This version is too old for the service."))
            return
        handler = find_route(self.command, path)
        if handler is None:
            self.send(error_reply(404, "notFound", "No such endpoint: %s %s" % (self.command, path)))
            return
        try:
            reply = handler(request)
        except Exception as error:  # a fault of the emulator itself shows as a plain 500
            sys.stderr.write("cloud-emulator: %s %s failed: %r\n" % (self.command, path, error))
            reply = Reply(500, "<html><body><h1>500 Internal Server Error</h1></body></html>",
                          "text/html")
        if fault and fault.get("dropReply"):
            # Done, but the answer is lost on the way: the client sees the connection go.
            self.drop_connection()
            return
        self.send(reply)

    def drop_connection(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def send(self, reply):
        try:
            self.send_response(reply.status)
            if self.close_connection:
                self.send_header("Connection", "close")
            self.send_header("Content-Type", reply.content_type)
            self.send_header("Content-Length", str(len(reply.body)))
            for name, value in reply.headers.items():
                self.send_header(name, value)
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(reply.body)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True


class Request:
    def __init__(self, method, path, query, headers, body, emulator):
        self.method = method
        self.path = path
        self.query = query
        self.headers = headers
        self.body = body
        self.emulator = emulator

    def json(self):
        return loads(self.body.decode("utf-8"))


class Emulator:
    def __init__(self, state_folder):
        self.state = State(state_folder)
        self.control = Control()
        self.secret = secrets.token_hex(16)
        # The scheme of the addresses it hands out ("https" with --tls).
        self.scheme = "http"
        # Uploads of jobs an earlier run never finished are not kept either.
        jobs = os.path.join(self.state.folder, "jobs")
        if os.path.isdir(jobs):
            for job in os.listdir(jobs):
                shutil.rmtree(os.path.join(jobs, job, "in"), ignore_errors=True)
        with open(os.path.join(HERE, "catalogue.json"), encoding="utf-8") as f:
            self.catalogue = json.load(f)

    def control_request(self, method, name, body):
        control = self.control
        try:
            value = loads(body.decode("utf-8")) if body else {}
        except ValueError:
            return error_reply(400, "badControl", "The control body is not JSON.")
        if name == "requests" and method == "GET":
            with control.lock:
                return json_reply(200, {"requests": list(control.log)})
        if name == "requests" and method == "DELETE":
            with control.lock:
                control.log.clear()
            return Reply(204)
        if name == "faults" and method == "POST":
            if "path" not in value:
                return error_reply(400, "badControl", "A fault needs a path.")
            with control.lock:
                for _ in range(int(value.get("times", 1))):
                    control.faults[value["path"]].append(value)
            return Reply(204)
        if name == "faults" and method == "DELETE":
            with control.lock:
                control.faults.clear()
            return Reply(204)
        if name == "clock" and method == "POST":
            control.skew_ms = int(value.get("skewMs", 0))
            return json_reply(200, {"now": control.now_ms()})
        if name == "clock" and method == "GET":
            return json_reply(200, {"now": control.now_ms(), "skewMs": control.skew_ms})
        if name == "min-version" and method == "POST":
            control.min_version = value.get("version")
            return Reply(204)
        if name == "reset" and method == "POST":
            control.reset()
            return Reply(204)
        hook = CONTROL_ROUTES.get((method, name))
        if hook is not None:
            if not isinstance(value, dict):
                return error_reply(400, "badControl", "The control body is a JSON object.")
            return hook(self, value)
        return error_reply(404, "notFound", "No such control: %s %s" % (method, name))


def localized(value, lang):
    """The catalogue keeps captions in both languages as {"@en": …, "@fr": …}; the service sends
    the one the "lang" query asks for."""
    if isinstance(value, dict):
        if "@en" in value:
            return value.get("@" + lang, value["@en"])
        return {key: localized(item, lang) for key, item in value.items()}
    if isinstance(value, list):
        return [localized(item, lang) for item in value]
    return value


@route("GET", "/api/app/tools")
def list_tools(request):
    lang = "fr" if request.query.get("lang") == "fr" else "en"
    tools = localized(request.emulator.catalogue["tools"], lang)
    return json_reply(200, {"count": len(tools), "tools": tools})


# The account: one person, who approves every sign-in at once.
USER = {"id": "user-1", "email": "ada@example.com", "name": "Ada Example", "role": "member"}
# How far a signed time stamp may stray from the service's clock.
CLOCK_TOLERANCE_MS = 5 * 60 * 1000
ACCESS_SECONDS = 3600


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def bearer(request):
    value = request.headers.get("authorization", "")
    return value[len("Bearer "):] if value.startswith("Bearer ") else None


def account_data(request):
    data = request.emulator.state.data
    data.setdefault("codes", {})
    data.setdefault("devices", {})
    data.setdefault("access", {})
    return data


def device_for(request, allow_access=False):
    """The device a request's bearer token stands for: its device token, or (where allowed) an
    access token that has not expired."""
    token = bearer(request)
    if not token:
        return None, None
    data = account_data(request)
    for device_id, device in data["devices"].items():
        if hmac.compare_digest(device["token"], token):
            return device_id, device
    if allow_access:
        grant = data["access"].get(token)
        if grant and grant["expires"] > request.emulator.control.now_ms():
            device = data["devices"].get(grant["device"])
            if device:
                return grant["device"], device
    return None, None


def public_key(text):
    from cryptography.hazmat.primitives.asymmetric import ec
    raw = base64.b64decode(text, validate=True)
    if len(raw) != 65 or raw[0] != 4:
        raise ValueError("not an uncompressed P-256 point")
    return ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), raw)


def signature_verifies(key_text, signature_text, message):
    from cryptography.exceptions import InvalidSignature
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.asymmetric import ec, utils
    try:
        raw = base64.b64decode(signature_text, validate=True)
        if len(raw) != 64:
            return False
        der = utils.encode_dss_signature(int.from_bytes(raw[:32], "big"),
                                         int.from_bytes(raw[32:], "big"))
        public_key(key_text).verify(der, message.encode(), ec.ECDSA(hashes.SHA256()))
        return True
    except (InvalidSignature, ValueError, TypeError):
        return False


def authorize(request):
    challenge = request.query.get("challenge", "")
    state = request.query.get("state", "")
    if len(challenge) != 43 or not state or request.query.get("app") != "pdf":
        return error_reply(400, "badRequest", "challenge, state and app=pdf are required.")
    code = secrets.token_urlsafe(24)
    with request.emulator.state.lock:
        account_data(request)["codes"][code] = {"challenge": challenge, "used": False}
        request.emulator.state.save()
    location = "parvel://auth?" + urllib.parse.urlencode({"code": code, "state": state},
                                                          quote_via=urllib.parse.quote)
    return Reply(302, "", "text/plain", {"Location": location})


route("GET", "/app/authorize")(authorize)
route("GET", "/fr/app/authorize")(authorize)


@route("POST", "/api/app/token")
def exchange_token(request):
    try:
        body = request.json()
        fields = {key: body[key] for key in
                  ("code", "verifier", "name", "version", "os", "macKey", "platform")}
    except (ValueError, KeyError, TypeError):
        return error_reply(422, "badRequest", "The token request is incomplete.")
    if not all(isinstance(value, str) for value in fields.values()):
        return error_reply(422, "badRequest", "The token request's values are texts.")
    with request.emulator.state.lock:
        data = account_data(request)
        grant = data["codes"].get(fields["code"])
        if grant is None or grant["used"]:
            return error_reply(401, "badCode", "This sign-in code is unknown or used.")
        # A code is good once, whatever comes of it.
        grant["used"] = True
        request.emulator.state.save()
        challenge = b64url(hashlib.sha256(fields["verifier"].encode()).digest())
        if not hmac.compare_digest(challenge, grant["challenge"]):
            return error_reply(401, "badVerifier", "The verifier does not match the challenge.")
        try:
            public_key(fields["macKey"])
        except (ValueError, TypeError):
            return error_reply(422, "badKey", "macKey is not a P-256 public key.")
        device_id = "dev-" + secrets.token_hex(6)
        token = secrets.token_urlsafe(32)
        data["devices"][device_id] = {
            "token": token, "macKey": fields["macKey"], "name": fields["name"],
            "os": fields["os"], "version": fields["version"], "platform": fields["platform"]}
        request.emulator.state.save()
    return json_reply(200, {"token": token, "device": device_id})


@route("POST", "/api/app/session")
def open_session(request):
    now = request.emulator.control.now_ms()
    with request.emulator.state.lock:
        device_id, device = device_for(request)
        if device is None:
            return error_reply(401, "signedOut", "Unknown device token.")
        try:
            body = request.json()
            ts, sig, mac_key = body["ts"], body["sig"], body["macKey"]
        except (ValueError, KeyError, TypeError):
            return error_reply(422, "badRequest", "ts, sig and macKey are required.")
        if not isinstance(ts, int) or isinstance(ts, bool) or not isinstance(sig, str):
            return error_reply(422, "badRequest", "ts is a whole number and sig a text.")
        if abs(ts - now) > CLOCK_TOLERANCE_MS:
            return json_reply(400, {"error": "clock", "serverTime": now})
        if mac_key != device["macKey"] or \
                not signature_verifies(device["macKey"], sig, "%s.%d" % (device_id, ts)):
            return error_reply(401, "badSignature", "The signature does not verify.")
        token = secrets.token_urlsafe(32)
        data = account_data(request)
        data["access"][token] = {"device": device_id, "expires": now + ACCESS_SECONDS * 1000}
        request.emulator.state.save()
    return json_reply(200, {"access": {"token": token}})


@route("GET", "/api/app/me")
def read_me(request):
    with request.emulator.state.lock:
        device_id, device = device_for(request, allow_access=True)
    if device is None:
        return error_reply(401, "signedOut", "Sign in again.")
    site = "http://%s" % request.headers.get("host", "127.0.0.1")
    return json_reply(200, {
        "user": USER,
        "links": {"account": site + "/account", "support": site + "/support"},
        "device": {"id": device_id, "name": device["name"]},
    })


@route("POST", "/api/app/signout")
def sign_out(request):
    with request.emulator.state.lock:
        device_id, device = device_for(request, allow_access=True)
        if device is None:
            return error_reply(401, "signedOut", "Already signed out.")
        data = account_data(request)
        del data["devices"][device_id]
        for token in [t for t, grant in data["access"].items() if grant["device"] == device_id]:
            del data["access"][token]
        request.emulator.state.save()
    return Reply(204)


@route("POST", "/api/errors")
def receive_error_report(request):
    # Reports are anonymous and kept nowhere but the request log. A report the service couldn't
    # read is refused, so that a client that sends a broken one finds out.
    try:
        report = request.json()
    except ValueError:
        return error_reply(400, "badRequest", "The report is not JSON.")
    if not isinstance(report, dict) or \
            not all(isinstance(report.get(key), str) for key in ("source", "message")) or \
            not isinstance(report.get("meta"), dict):
        return error_reply(400, "badRequest",
                           "A report is an object with a source, a message and its meta.")
    return Reply(204)


def site_page(title, text):
    """A plain page of the service's web site, as the account card's links open it."""
    import html
    return Reply(200, ("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                       "<title>%s</title></head><body><main><h1>%s</h1><p>%s</p></main>"
                       "</body></html>") % (html.escape(title), html.escape(title),
                                           html.escape(text)), "text/html; charset=utf-8")


@route("GET", "/account")
def account_page(request):
    return site_page("Your account", "Signed in as %s." % USER.get("email", USER.get("name", "")))


@route("GET", "/files")
def files_page(request):
    return site_page("Your files", "The files you keep in the cloud.")


import files_jobs  # noqa: E402  (the account's files and folders, and server jobs)
files_jobs.install(sys.modules[__name__])

import prefs  # noqa: E402  (the account's preferences store)
prefs.install(sys.modules[__name__])

import assistant  # noqa: E402  (an endpoint module: registers its routes below)

assistant.install(route, json_reply, error_reply)

import sign_requests  # noqa: E402  (signature requests, their pages and their control hook)
sign_requests.install(sys.modules[__name__], files_jobs)

import share_links  # noqa: E402  (share links and their pages)
share_links.install(sys.modules[__name__], files_jobs)
import translate  # noqa: E402  (the translation endpoint)
translate.install(sys.modules[__name__])
import sign_records  # noqa: E402  (signing records of documents signed here, and their pages)
sign_records.install(sys.modules[__name__])

import phone_inbox  # noqa: E402  (the phone app's uploads, a control hook for tests)
phone_inbox.install(sys.modules[__name__], files_jobs)

import app_updates  # noqa: E402  (version query, update feed and feedback)
app_updates.install(sys.modules[__name__])

import tool_pages  # noqa: E402  (the web tool pages; a catch-all, so installed last)
tool_pages.install(sys.modules[__name__])


def self_signed_context(folder):
    """A TLS context with a throwaway self-signed certificate for localhost, kept in the state
    folder. No client trusts it, which is the point: tests prove that certificate errors fail."""
    import datetime
    import ssl
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID

    cert_path = os.path.join(folder, "tls-cert.pem")
    key_path = os.path.join(folder, "tls-key.pem")
    if not os.path.exists(cert_path):
        key = ec.generate_private_key(ec.SECP256R1())
        name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "localhost")])
        now = datetime.datetime.now(datetime.timezone.utc)
        cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
                .public_key(key.public_key()).serial_number(x509.random_serial_number())
                .not_valid_before(now - datetime.timedelta(days=1))
                .not_valid_after(now + datetime.timedelta(days=30))
                .add_extension(x509.SubjectAlternativeName([
                    x509.DNSName("localhost"),
                    x509.IPAddress(ipaddress.ip_address("127.0.0.1")),
                    x509.IPAddress(ipaddress.ip_address("::1"))]), False)
                .sign(key, hashes.SHA256()))
        with open(key_path, "wb") as f:
            f.write(key.private_bytes(serialization.Encoding.PEM,
                                      serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption()))
        os.chmod(key_path, 0o600)
        with open(cert_path, "wb") as f:
            f.write(cert.public_bytes(serialization.Encoding.PEM))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert_path, key_path)
    return context


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, host, port, emulator):
        self.address_family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self.emulator = emulator
        super().__init__((host, port), Handler)


def watch_parent():
    parent = os.getppid()

    def watch():
        while os.getppid() == parent:
            time.sleep(0.5)
        os._exit(0)

    threading.Thread(target=watch, daemon=True).start()


def main():
    parser = argparse.ArgumentParser(description="Local stand-in for the cloud service.")
    parser.add_argument("--state", required=True, help="folder that holds everything it stores")
    parser.add_argument("--port", type=int, default=0, help="port to listen on; 0 picks a free one")
    parser.add_argument("--host", default="127.0.0.1", help="loopback address to listen on")
    parser.add_argument("--exit-with-parent", action="store_true",
                        help="stop when the process that started it is gone, even if it crashed")
    parser.add_argument("--tls", action="store_true",
                        help="serve https with a self-signed certificate (for certificate tests)")
    args = parser.parse_args()

    try:
        loopback = ipaddress.ip_address(args.host).is_loopback
    except ValueError:
        loopback = False
    if not loopback:
        sys.exit("cloud-emulator: %s is not a loopback address; it only listens on this machine"
                 % args.host)

    if args.exit_with_parent:
        watch_parent()
    # Whatever it writes (state, uploads, job results) is for this user alone.
    os.umask(0o077)
    emulator = Emulator(args.state)
    server = Server(args.host, args.port, emulator)
    if args.tls:
        context = self_signed_context(emulator.state.folder)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        emulator.scheme = "https"
    host = "[%s]" % args.host if ":" in args.host else args.host
    scheme = "https" if args.tls else "http"
    print("%s://%s:%d" % (scheme, host, server.server_address[1]), flush=True)
    print("secret %s" % emulator.secret, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
