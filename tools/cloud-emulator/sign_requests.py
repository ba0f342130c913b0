"""Signature requests for the cloud emulator.

The account sends a PDF to other people for signature (POST /api/app/sign), lists its requests
(GET /api/app/sign), and acts on one request with that request's own management secret
(POST /api/sign/manage/<id>, the secret in "x-sign-secret"). Nobody signs anything here: a test
completes a request through the control hook POST /__emulator/sign/complete {"id"}, which needs
the emulator's secret like every other control. The signed copy (GET /api/sign/signed/<id>?k=…)
is served only once a request is completed. The tracking page (/sign/manage/<id>?k=…) and the
record page (/sign/record/<id>) are plain HTML.

Every time comes from the emulator's clock, so a test that moves the clock (POST
/__emulator/clock) lets links expire and reminders fall due.
"""

import datetime
import hmac
import html
import json
import os
import re
import secrets
import urllib.parse

E = None  # the emulator module, set by install()
FJ = None  # files_jobs, for the account check and the form parser

MANAGE_PREFIX = "/api/sign/manage/"
SIGNED_PREFIX = "/api/sign/signed/"
TRACK_PREFIX = "/sign/manage/"
RECORD_PREFIX = "/sign/record/"
SECRET_HEADER = "x-sign-secret"

# The pause between two reminders to one signer.
REMIND_PAUSE_MS = 10 * 60 * 1000
MAX_DAYS = 365
MAX_SIGNERS = 50
MAX_TEXT = 2000
MAX_PDF_BYTES = 100 * 1024 * 1024
# Good enough for a stand-in: one "@", no spaces, a dot in the domain, no angle brackets.
EMAIL = re.compile(r"^[^\s@<>\"(),;:]+@[^\s@<>\"(),;:]+\.[^\s@<>\"(),;:]+$")
FIELD_TYPES = ("signature", "date")
CLOSED_STATUSES = ("completed", "declined", "canceled", "expired")


def install(emulator, files_jobs):
    global E, FJ
    E = emulator
    FJ = files_jobs
    E.route("GET", "/api/app/sign")(list_requests)
    E.route("POST", "/api/app/sign")(create_request)
    E.route_prefix("POST", MANAGE_PREFIX)(manage_request)
    E.route_prefix("GET", SIGNED_PREFIX)(signed_copy)
    E.route_prefix("GET", TRACK_PREFIX)(tracking_page)
    E.route_prefix("GET", RECORD_PREFIX)(record_page)
    E.control_route("POST", "sign/complete")(complete_request)
    E.control_route("POST", "sign/sign")(signer_signs)


# State

def requests_of(emulator):
    return emulator.state.data.setdefault("signRequests", {})


def date_text(ms):
    moment = datetime.datetime.fromtimestamp(ms / 1000, datetime.timezone.utc)
    return moment.isoformat(timespec="milliseconds").replace("+00:00", "Z")


def pdf_path(emulator, request_id):
    folder = os.path.join(emulator.state.folder, "sign")
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, request_id + ".pdf")


def site(request):
    return "%s://%s" % (request.emulator.scheme, request.headers.get("host", "127.0.0.1"))


def segment_id(path, prefix):
    """The request id of a path that ends in one percent-encoded segment, or None."""
    segment = path[len(prefix):]
    if not segment or "/" in segment:
        return None
    return urllib.parse.unquote(segment)


def refresh(record, now):
    """A request whose links ran out while it was open is expired from then on."""
    if record["status"] == "sent" and record["expiresAt"] <= now:
        record["status"] = "expired"


def turn_of(record, index):
    signer = record["signers"][index]
    if record["status"] != "sent" or signer["status"] in ("signed", "declined"):
        return False
    if not record["ordered"]:
        return True
    first_open = next((i for i, s in enumerate(record["signers"])
                       if s["status"] not in ("signed", "declined")), None)
    return first_open == index


def may_remind(record, index, now):
    reminded = record["signers"][index].get("remindedAt")
    return turn_of(record, index) and (reminded is None or now - reminded >= REMIND_PAUSE_MS)


def view(request, request_id, record, now):
    base = site(request)
    quoted = urllib.parse.quote(request_id, safe="")
    out = {
        "id": request_id,
        "title": record["title"],
        "status": record["status"],
        "createdAt": date_text(record["createdAt"]),
        "expiresAt": date_text(record["expiresAt"]),
        "ordered": record["ordered"],
        "manage": "%s%s%s?k=%s" % (base, TRACK_PREFIX, quoted, record["secret"]),
        "verify": "%s%s%s" % (base, RECORD_PREFIX, quoted),
        "signers": [],
    }
    for key in ("completedAt", "canceledAt"):
        if record.get(key) is not None:
            out[key] = date_text(record[key])
    if record["status"] == "completed":
        out["download"] = "%s%s%s?k=%s" % (base, SIGNED_PREFIX, quoted, record["secret"])
    for index, signer in enumerate(record["signers"]):
        item = {"idx": index, "name": signer["name"], "email": signer["email"],
                "status": signer["status"], "turn": turn_of(record, index),
                "canRemind": may_remind(record, index, now)}
        for key in ("sentAt", "viewedAt", "signedAt", "declinedAt", "remindedAt"):
            if signer.get(key) is not None:
                item[key] = date_text(signer[key])
        if signer.get("declineReason"):
            item["declineReason"] = signer["declineReason"]
        out["signers"].append(item)
    return out


# The account's endpoints

def list_requests(request):
    if not FJ.signed_in(request):
        return FJ.signed_out_reply()
    now = request.emulator.control.now_ms()
    with request.emulator.state.lock:
        owned = [(rid, record) for rid, record in requests_of(request.emulator).items()
                 if record["owner"] == E.USER["id"]]
        for _, record in owned:
            refresh(record, now)
        owned.sort(key=lambda item: item[1]["createdAt"], reverse=True)
        return E.json_reply(200, {"requests": [view(request, rid, record, now)
                                               for rid, record in owned]})


class Refused(Exception):
    def __init__(self, status, code, message):
        super().__init__(message)
        self.reply = E.error_reply(status, code, message)


def is_text(value, limit=MAX_TEXT):
    return isinstance(value, str) and len(value) <= limit


def is_count(value):
    return isinstance(value, int) and not isinstance(value, bool)


def is_fraction(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool) and 0 <= value <= 1


def read_meta(parts):
    """The request's metadata and PDF from the form, checked as the service checks them."""
    if [name for name, _, _ in parts] != ["meta", "file"] or parts[0][1] is not None or \
            parts[1][1] is None:
        raise Refused(400, "badRequest", "The parts are meta, then the file.")
    try:
        meta = E.loads(parts[0][2].decode("utf-8"))
    except ValueError:
        raise Refused(400, "badRequest", "The metadata is not JSON.")
    if not isinstance(meta, dict):
        raise Refused(400, "badRequest", "The metadata is a JSON object.")
    if not is_text(meta.get("title"), 500) or not is_text(meta.get("message")) or \
            not isinstance(meta.get("ordered"), bool) or not is_count(meta.get("days")) or \
            meta.get("lang") not in ("en", "fr") or not isinstance(meta.get("signers"), list) or \
            not isinstance(meta.get("fields"), list):
        raise Refused(400, "badRequest",
                      "title, message, ordered, days, lang, signers and fields are required.")
    if not 1 <= meta["days"] <= MAX_DAYS:
        raise Refused(400, "badRequest", "days is 1 to %d." % MAX_DAYS)
    pdf = parts[1][2]
    if len(pdf) > MAX_PDF_BYTES:
        raise Refused(413, "tooLarge", "A PDF sent for signature is at most %d MB."
                      % (MAX_PDF_BYTES >> 20))
    if not pdf.startswith(b"%PDF-"):
        raise Refused(422, "notPDF", "Only a PDF can be sent for signature.")
    signers = meta["signers"]
    if not 1 <= len(signers) <= MAX_SIGNERS:
        raise Refused(422, "badSigners", "A request has 1 to %d signers." % MAX_SIGNERS)
    for signer in signers:
        if not isinstance(signer, dict) or not is_text(signer.get("name"), 200) or \
                not signer["name"].strip() or not isinstance(signer.get("idCheck", False), bool):
            raise Refused(422, "badSigners", "Each signer needs a name.")
        if not is_text(signer.get("email"), 254) or not EMAIL.match(signer["email"]):
            raise Refused(422, "badEmail", "Each signer needs a valid email address.")
    for field in meta["fields"]:
        if not isinstance(field, dict) or field.get("type") not in FIELD_TYPES or \
                not is_count(field.get("signer")) or not 0 <= field["signer"] < len(signers) or \
                not is_count(field.get("page")) or field["page"] < 0 or \
                not all(is_fraction(field.get(key)) for key in ("x", "y", "w", "h")):
            raise Refused(400, "badRequest", "A field is malformed.")
    return meta, pdf


def create_request(request):
    if not FJ.signed_in(request):
        return FJ.signed_out_reply()
    try:
        parts = FJ.parse_multipart(request.headers.get("content-type", ""), request.body)
        meta, pdf = read_meta(parts)
    except FJ.BadForm as problem:
        return E.error_reply(400, "badRequest", str(problem))
    except Refused as refused:
        return refused.reply

    emulator = request.emulator
    now = emulator.control.now_ms()
    key = request.headers.get("idempotency-key")
    with emulator.state.lock:
        keys = emulator.state.data.setdefault("signKeys", {})
        # The same request sent again (a transport retry after a lost answer) is the request
        # already made: the signers are not e-mailed twice.
        known = keys.get(key) if key else None
        if known in requests_of(emulator):
            record = requests_of(emulator)[known]
            return E.json_reply(200, {"id": known, "manage": view(request, known, record,
                                                                   now)["manage"]})
        request_id = "sr-" + secrets.token_hex(8)
        record = {
            "owner": E.USER["id"], "title": meta["title"], "message": meta["message"],
            "ordered": meta["ordered"], "lang": meta["lang"], "fields": meta["fields"],
            "status": "sent", "createdAt": now, "expiresAt": now + meta["days"] * 86400000,
            "secret": secrets.token_urlsafe(24),
            "signers": [{"name": s["name"], "email": s["email"],
                         "idCheck": s.get("idCheck", False), "status": "pending"}
                        for s in meta["signers"]],
        }
        # An ordered request invites its first signer only; the others wait for their turn.
        for index, signer in enumerate(record["signers"]):
            if index == 0 or not record["ordered"]:
                signer["status"] = "sent"
                signer["sentAt"] = now
        with open(pdf_path(emulator, request_id), "wb") as f:
            f.write(pdf)
        requests_of(emulator)[request_id] = record
        if key:
            keys[key] = request_id
        emulator.state.save()
        manage = view(request, request_id, record, now)["manage"]
    return E.json_reply(201, {"id": request_id, "manage": manage})


def secret_matches(record, given):
    return record is not None and hmac.compare_digest(
        (given or "").encode("utf-8", "replace"), record["secret"].encode())


def forbidden():
    return E.error_reply(403, "forbidden", "This link or secret is not valid for the request.")


def manage_request(request):
    request_id = segment_id(request.path, MANAGE_PREFIX)
    emulator = request.emulator
    now = emulator.control.now_ms()
    with emulator.state.lock:
        record = requests_of(emulator).get(request_id) if request_id else None
        # An unknown request and a wrong secret look the same from outside.
        if not secret_matches(record, request.headers.get(SECRET_HEADER)):
            return forbidden()
        try:
            body = request.json()
        except ValueError:
            return E.error_reply(400, "badRequest", "The body is not JSON.")
        if not isinstance(body, dict) or body.get("action") not in ("remind", "cancel"):
            return E.error_reply(400, "badRequest", "action is remind or cancel.")
        refresh(record, now)
        if record["status"] == "expired":
            emulator.state.save()
            return E.error_reply(410, "expired", "The signing links have expired.")
        if record["status"] in CLOSED_STATUSES:
            return E.error_reply(409, "closed", "This request is closed.")
        if body["action"] == "cancel":
            record["status"] = "canceled"
            record["canceledAt"] = now
            emulator.state.save()
            return E.json_reply(200, {"ok": True, "status": "canceled"})
        return remind(emulator, record, body, now)


def remind(emulator, record, body, now):
    if "signer" in body:
        index = body["signer"]
        if not is_count(index) or not 0 <= index < len(record["signers"]):
            return E.error_reply(400, "badRequest", "signer is the index of a signer.")
        if not turn_of(record, index):
            return E.error_reply(409, "notTheirTurn", "It is not this signer's turn.")
        chosen = [index]
    else:
        chosen = [i for i in range(len(record["signers"])) if turn_of(record, i)]
    reminded = too_soon = 0
    for index in chosen:
        if may_remind(record, index, now):
            record["signers"][index]["remindedAt"] = now
            reminded += 1
        else:
            too_soon += 1
    emulator.state.save()
    reply = {"reminded": reminded}
    if too_soon:
        reply["tooSoon"] = too_soon
    return E.json_reply(200, reply)


def signed_copy(request):
    request_id = segment_id(request.path, SIGNED_PREFIX)
    emulator = request.emulator
    with emulator.state.lock:
        record = requests_of(emulator).get(request_id) if request_id else None
        if not secret_matches(record, request.query.get("k")):
            return forbidden()
        if record["status"] != "completed":
            return E.error_reply(409, "notSigned", "The signed copy is not ready.")
        with open(pdf_path(emulator, request_id), "rb") as f:
            return E.Reply(200, f.read(), "application/pdf")


def page(title, body):
    return E.Reply(200, ("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                         "<title>%s</title></head><body><main><h1>%s</h1>%s</main></body></html>")
                   % (html.escape(title), html.escape(title), body), "text/html; charset=utf-8")


def signer_rows(record):
    rows = "".join("<li>%s: %s</li>" % (html.escape(s["name"]), html.escape(s["status"]))
                   for s in record["signers"])
    return "<ul>%s</ul>" % rows


def tracking_page(request):
    request_id = segment_id(request.path, TRACK_PREFIX)
    now = request.emulator.control.now_ms()
    with request.emulator.state.lock:
        record = requests_of(request.emulator).get(request_id) if request_id else None
        if not secret_matches(record, request.query.get("k")):
            return forbidden()
        refresh(record, now)
        return page(record["title"], "<p>Status: %s</p>%s" % (html.escape(record["status"]),
                                                              signer_rows(record)))


def record_page(request):
    request_id = segment_id(request.path, RECORD_PREFIX)
    with request.emulator.state.lock:
        record = requests_of(request.emulator).get(request_id) if request_id else None
        if record is None:
            return E.error_reply(404, "notFound", "No such signing record.")
        signed = [s for s in record["signers"] if s["status"] == "signed"]
        return page("Signing record: " + record["title"],
                    "<p>%d of %d signed</p>%s" % (len(signed), len(record["signers"]),
                                                 signer_rows(record)))


# Control

def complete_request(emulator, value):
    """Every signer signs at once and the signed copy becomes available."""
    now = emulator.control.now_ms()
    with emulator.state.lock:
        record = requests_of(emulator).get(value.get("id"))
        if record is None:
            return E.error_reply(404, "notFound", "No such signature request.")
        for signer in record["signers"]:
            signer["sentAt"] = signer.get("sentAt") or now
            signer["status"] = "signed"
            signer["signedAt"] = now
        record["status"] = "completed"
        record["completedAt"] = now
        emulator.state.save()
    return E.Reply(204)


def signer_signs(emulator, value):
    """One signer signs, as on the signing page: only a signer whose turn it is. In an ordered
    request the next signer is invited; once everyone has signed the request is completed."""
    now = emulator.control.now_ms()
    with emulator.state.lock:
        record = requests_of(emulator).get(value.get("id"))
        if record is None:
            return E.error_reply(404, "notFound", "No such signature request.")
        index = value.get("signer")
        if not is_count(index) or not 0 <= index < len(record["signers"]):
            return E.error_reply(400, "badRequest", "signer is the index of a signer.")
        refresh(record, now)
        if not turn_of(record, index):
            return E.error_reply(409, "notTheirTurn", "It is not this signer's turn.")
        signer = record["signers"][index]
        signer["status"] = "signed"
        signer["signedAt"] = now
        following = next((s for s in record["signers"] if s["status"] == "pending"), None)
        if record["ordered"] and following is not None:
            following["status"] = "sent"
            following["sentAt"] = now
        if all(s["status"] == "signed" for s in record["signers"]):
            record["status"] = "completed"
            record["completedAt"] = now
        emulator.state.save()
    return E.Reply(204)
