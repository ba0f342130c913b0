"""Signing records, for the cloud emulator.

A signing record registers a document signed on the person's own device: POST /api/sign/records
takes what was signed ({"name", "pages", "marks", "originalSha256", "look", "app"}) and answers
{"id", "token", "url"}; PUT /api/sign/records/<id> {"token", "signedSha256"} later adds the
fingerprint of the signed file, and only with the record's own token. The record's public page
(GET /check/<id>) shows both fingerprints. A bearer token is not needed: a record can be made
signed out.
"""

import hmac
import html
import re
import secrets
import urllib.parse

E = None  # the emulator module, set by install()

RECORDS_PATH = "/api/sign/records"
RECORDS_PREFIX = RECORDS_PATH + "/"
PAGE_PREFIX = "/check/"
SHA256 = re.compile(r"^[0-9a-f]{64}$")
MAX_TEXT = 1000


def install(emulator):
    """Registers the endpoints with the emulator module (which runs as __main__)."""
    global E
    E = emulator
    E.route("POST", RECORDS_PATH)(create_record)
    E.route_prefix("PUT", RECORDS_PREFIX)(update_record)
    E.route_prefix("GET", PAGE_PREFIX)(record_page)


def records_of(emulator):
    return emulator.state.data.setdefault("signRecords", {})


def is_count(value):
    return isinstance(value, int) and not isinstance(value, bool) and value >= 0


def is_text(value):
    return isinstance(value, str) and len(value) <= MAX_TEXT


def segment_id(path, prefix):
    segment = path[len(prefix):]
    if not segment or "/" in segment:
        return None
    return urllib.parse.unquote(segment)


def json_body(request):
    try:
        body = request.json()
    except ValueError:
        return None
    return body if isinstance(body, dict) else None


def create_record(request):
    body = json_body(request)
    if body is None:
        return E.error_reply(400, "badRequest", "The body is a JSON object.")
    if not all(is_text(body.get(key)) for key in ("name", "look", "app")):
        return E.error_reply(400, "badRequest", "name, look and app are texts.")
    if not is_count(body.get("pages")) or not is_count(body.get("marks")):
        return E.error_reply(400, "badRequest", "pages and marks are whole numbers, 0 or more.")
    original = body.get("originalSha256")
    if not isinstance(original, str) or not SHA256.match(original):
        return E.error_reply(400, "badRequest",
                             "originalSha256 is 64 lower-case hexadecimal characters.")
    record_id = "rec-" + secrets.token_hex(8)
    token = secrets.token_urlsafe(24)
    with request.emulator.state.lock:
        records_of(request.emulator)[record_id] = {
            "token": token, "name": body["name"], "pages": body["pages"],
            "marks": body["marks"], "originalSha256": original, "look": body["look"],
            "app": body["app"], "createdAt": request.emulator.control.now_ms(),
            "signedSha256": None}
        request.emulator.state.save()
    url = "%s://%s%s%s" % (request.emulator.scheme, request.headers.get("host", "127.0.0.1"),
                           PAGE_PREFIX, record_id)
    return E.json_reply(200, {"id": record_id, "token": token, "url": url})


def update_record(request):
    record_id = segment_id(request.path, RECORDS_PREFIX)
    body = json_body(request)
    if body is None:
        return E.error_reply(400, "badRequest", "The body is a JSON object.")
    token = body.get("token")
    signed = body.get("signedSha256")
    if not isinstance(token, str) or not isinstance(signed, str) or not SHA256.match(signed):
        return E.error_reply(400, "badRequest",
                             "token is a text and signedSha256 64 lower-case hexadecimal characters.")
    with request.emulator.state.lock:
        record = records_of(request.emulator).get(record_id) if record_id else None
        if record is None:
            return E.error_reply(404, "notFound", "No such signing record.")
        if not hmac.compare_digest(token.encode(), record["token"].encode()):
            return E.error_reply(403, "forbidden", "The record's token does not match.")
        record["signedSha256"] = signed
        request.emulator.state.save()
    return E.Reply(204)


def record_page(request):
    record_id = segment_id(request.path, PAGE_PREFIX)
    with request.emulator.state.lock:
        record = records_of(request.emulator).get(record_id) if record_id else None
        if record is None:
            return E.error_reply(404, "notFound", "No such signing record.")
        record = dict(record)
    rows = [("Signed by", record["name"] or "-"), ("Pages", str(record["pages"])),
            ("Marks placed", str(record["marks"])),
            ("Original SHA-256", record["originalSha256"]),
            ("Signed SHA-256", record["signedSha256"] or "not told yet")]
    table = "".join("<tr><th>%s</th><td>%s</td></tr>" % (html.escape(label), html.escape(value))
                    for label, value in rows)
    return E.Reply(200, ("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                         "<title>Signing record</title></head><body><main><h1>Signing record</h1>"
                         "<table>%s</table></main></body></html>") % table,
                   "text/html; charset=utf-8")
