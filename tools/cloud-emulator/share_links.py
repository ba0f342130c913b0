"""Share links for the cloud emulator.

The account uploads a PDF as a link (POST /api/app/share, multipart), lists its links
(GET /api/app/share) and revokes one (DELETE /api/app/share {"id"}). The link's own page is
/s/<id>: it asks for the password when the link has one (the answer is posted back to the same
address), counts a view each time it is shown, and serves the file at /s/<id>/file with a
short-lived grant that the page hands out; "?download=1" counts a download and is refused for a
view-only link. An ended link (expired or revoked) answers 410, and its PDF is gone.

Messages the service would send (the link to the "to" addresses, "your link was opened" to the
owner) are kept in the state's "outbox" for tests to read. Times come from the emulator's clock,
so a test that moves the clock lets links expire. "Sharing is paused" is a fault a test queues:
status 503 with {"error": "paused"}.
"""

import datetime
import hashlib
import hmac
import html
import json
import os
import re
import secrets
import urllib.parse

E = None  # the emulator module, set by install()
FJ = None  # files_jobs, for the account check and the form parser

SHARE_PATH = "/api/app/share"
PAGE_PREFIX = "/s/"
DAY_MS = 86400 * 1000
MIN_DAYS, MAX_DAYS = 1, 30
MAX_PDF_BYTES = 100 * 1024 * 1024
MAX_TITLE = 500
MAX_PASSWORD = 200
MAX_ADDRESSES = 20
GRANT_MS = 10 * 60 * 1000
PASSWORD_ROUNDS = 50000
# Good enough for a stand-in: one "@", no spaces, a dot and two letters or more after it.
EMAIL = re.compile(r"^[^\s@<>\"(),;:]+@[^\s@<>\"(),;:]+\.[A-Za-z]{2,}$")
KNOWN_PARTS = ("kind", "days", "allowDownload", "listed", "password", "notify", "to", "title",
               "files")
BOOLEANS = {"true": True, "false": False}


def install(emulator, files_jobs):
    global E, FJ
    E = emulator
    FJ = files_jobs
    E.route("POST", SHARE_PATH)(create_link)
    E.route("GET", SHARE_PATH)(list_links)
    E.route("DELETE", SHARE_PATH)(revoke_link)
    E.route_prefix("GET", PAGE_PREFIX)(link_page)
    E.route_prefix("POST", PAGE_PREFIX)(link_page)


# State

def links_of(emulator):
    return emulator.state.data.setdefault("shareLinks", {})


def outbox(emulator):
    return emulator.state.data.setdefault("outbox", [])


def date_text(ms):
    moment = datetime.datetime.fromtimestamp(ms / 1000, datetime.timezone.utc)
    return moment.isoformat(timespec="milliseconds").replace("+00:00", "Z")


def pdf_path(emulator, link_id):
    folder = os.path.join(emulator.state.folder, "share")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    return os.path.join(folder, link_id + ".pdf")


def site(request):
    return "%s://%s" % (request.emulator.scheme, request.headers.get("host", "127.0.0.1"))


def ended(record, now):
    return record["state"] != "ok" or record["expiresAt"] <= now


def settle(emulator, link_id, record, now):
    """A link past its end is expired from then on, and its PDF is deleted."""
    if record["state"] == "ok" and record["expiresAt"] <= now:
        record["state"] = "expired"
        discard_pdf(emulator, link_id)


def discard_pdf(emulator, link_id):
    try:
        os.remove(pdf_path(emulator, link_id))
    except FileNotFoundError:
        pass


def password_hash(password, salt):
    return hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), bytes.fromhex(salt),
                               PASSWORD_ROUNDS).hex()


def view(request, link_id, record):
    out = {
        "id": link_id,
        "url": "%s%s%s" % (site(request), PAGE_PREFIX, urllib.parse.quote(link_id, safe="")),
        "kind": record["kind"],
        "fileName": record["fileName"],
        "fileSize": record["fileSize"],
        "listed": record["listed"],
        "hasPassword": record.get("passwordHash") is not None,
        "allowDownload": record["allowDownload"],
        "expiresAt": date_text(record["expiresAt"]),
        "downloads": record["downloads"],
        "views": record["views"],
        "createdAt": date_text(record["createdAt"]),
        "state": record["state"],
    }
    if record.get("title"):
        out["title"] = record["title"]
    if record.get("lastViewedAt") is not None:
        out["lastViewedAt"] = date_text(record["lastViewedAt"])
    return out


# The account's endpoints

class Refused(Exception):
    def __init__(self, status, code, message):
        super().__init__(message)
        self.reply = E.error_reply(status, code, message)


def read_form(request):
    """The link's options and PDF from the upload, checked as the service checks them."""
    try:
        parts = FJ.parse_multipart(request.headers.get("content-type", ""), request.body)
    except FJ.BadForm as problem:
        raise Refused(400, "badRequest", str(problem))
    fields = {}
    pdf = file_name = None
    for name, filename, content in parts:
        if name not in KNOWN_PARTS or name in fields or (name == "files" and pdf is not None):
            raise Refused(400, "badRequest", "Unexpected or repeated part: %s." % name)
        if name == "files":
            if filename is None:
                raise Refused(400, "badRequest", "The file part has no file name.")
            pdf, file_name = content, filename
            continue
        if filename is not None:
            raise Refused(400, "badRequest", "%s is a text part." % name)
        try:
            fields[name] = content.decode("utf-8")
        except UnicodeDecodeError:
            raise Refused(400, "badRequest", "%s is not UTF-8." % name)
    if fields.get("kind") != "pdf":
        raise Refused(400, "badRequest", "kind is pdf.")
    days = fields.get("days", "")
    if not days.isdigit() or not MIN_DAYS <= int(days) <= MAX_DAYS:
        raise Refused(400, "badRequest", "days is %d to %d." % (MIN_DAYS, MAX_DAYS))
    for key in ("allowDownload", "listed"):
        if fields.get(key) not in BOOLEANS:
            raise Refused(400, "badRequest", "%s is true or false." % key)
    password = fields.get("password")
    if password is not None and not 1 <= len(password) <= MAX_PASSWORD:
        raise Refused(400, "badRequest", "A password is 1 to %d characters." % MAX_PASSWORD)
    listed = BOOLEANS[fields["listed"]]
    if listed and password is not None:
        raise Refused(400, "listedPassword", "A public link can't have a password.")
    if fields.get("notify", "me") != "me":
        raise Refused(400, "badRequest", "notify is me.")
    addresses = [piece for piece in re.split(r"[,;\s]+", fields.get("to", "")) if piece]
    if "to" in fields and not addresses:
        raise Refused(400, "badEmail", "to holds no address.")
    if len(addresses) > MAX_ADDRESSES or not all(EMAIL.match(a) and len(a) <= 254
                                                 for a in addresses):
        raise Refused(400, "badEmail", "Each address in to must be an email address.")
    title = fields.get("title")
    if title is not None and not 1 <= len(title) <= MAX_TITLE:
        raise Refused(400, "badRequest", "A title is 1 to %d characters." % MAX_TITLE)
    if pdf is None:
        raise Refused(400, "badRequest", "The PDF is missing.")
    if len(pdf) > MAX_PDF_BYTES:
        raise Refused(413, "tooLarge", "A shared PDF is at most %d MB." % (MAX_PDF_BYTES >> 20))
    if not pdf.startswith(b"%PDF-"):
        raise Refused(422, "notPDF", "Only a PDF can be shared as a link.")
    return {
        "days": int(days), "allowDownload": BOOLEANS[fields["allowDownload"]], "listed": listed,
        "password": password, "notify": "notify" in fields, "to": addresses, "title": title,
        "fileName": FJ.stored_name(file_name, 0), "pdf": pdf,
    }


def create_link(request):
    if not FJ.signed_in(request):
        return FJ.signed_out_reply()
    try:
        form = read_form(request)
    except Refused as refused:
        return refused.reply
    emulator = request.emulator
    now = emulator.control.now_ms()
    key = request.headers.get("idempotency-key")
    with emulator.state.lock:
        keys = emulator.state.data.setdefault("shareKeys", {})
        # The same upload arriving again (a transport retry after a lost answer) is the link
        # already made: no second link, no second e-mail.
        known = keys.get(key) if key else None
        if known in links_of(emulator):
            return E.json_reply(200, {"id": known})
        link_id = "sl-" + secrets.token_hex(8)
        record = {
            "owner": E.USER["id"], "kind": "pdf", "title": form["title"],
            "fileName": form["fileName"], "fileSize": len(form["pdf"]),
            "listed": form["listed"], "allowDownload": form["allowDownload"],
            "notify": form["notify"], "createdAt": now,
            "expiresAt": now + form["days"] * DAY_MS, "views": 0, "downloads": 0,
            "state": "ok", "grants": {},
        }
        if form["password"] is not None:
            # Kept as a salted hash only: the service never needs the password back.
            record["passwordSalt"] = secrets.token_hex(16)
            record["passwordHash"] = password_hash(form["password"], record["passwordSalt"])
        path = pdf_path(emulator, link_id)
        descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with open(descriptor, "wb") as f:
            f.write(form["pdf"])
        links_of(emulator)[link_id] = record
        if key:
            keys[key] = link_id
        address = view(request, link_id, record)["url"]
        for recipient in form["to"]:
            outbox(emulator).append({"to": recipient, "kind": "link", "link": link_id,
                                     "url": address, "time": now})
        emulator.state.save()
    return E.json_reply(201, {"id": link_id})


def list_links(request):
    if not FJ.signed_in(request):
        return FJ.signed_out_reply()
    emulator = request.emulator
    now = emulator.control.now_ms()
    with emulator.state.lock:
        owned = []
        for link_id, record in links_of(emulator).items():
            if record["owner"] != E.USER["id"] or record["state"] == "revoked":
                continue
            settle(emulator, link_id, record, now)
            owned.append((link_id, record))
        emulator.state.save()
        owned.sort(key=lambda item: item[1]["createdAt"], reverse=True)
        return E.json_reply(200, {"links": [view(request, link_id, record)
                                            for link_id, record in owned]})


def revoke_link(request):
    if not FJ.signed_in(request):
        return FJ.signed_out_reply()
    try:
        body = request.json()
    except ValueError:
        return E.error_reply(400, "badRequest", "The body is not JSON.")
    if not isinstance(body, dict) or not isinstance(body.get("id"), str):
        return E.error_reply(400, "badRequest", "The body is {\"id\"}.")
    emulator = request.emulator
    now = emulator.control.now_ms()
    with emulator.state.lock:
        record = links_of(emulator).get(body["id"])
        # Someone else's link looks the same as one that doesn't exist.
        if record is None or record["owner"] != E.USER["id"]:
            return E.error_reply(404, "notFound", "No such link.")
        settle(emulator, body["id"], record, now)
        if record["state"] != "ok":
            emulator.state.save()
            return E.error_reply(410, "expired", "This link has already ended.")
        record["state"] = "revoked"
        record["grants"] = {}
        discard_pdf(emulator, body["id"])
        emulator.state.save()
    return E.Reply(204)


# The link's page

def page(status, title, body, listed=False):
    robots = "index, follow" if listed else "noindex, nofollow"
    return E.Reply(status, ("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                            "<meta name=\"robots\" content=\"%s\"><title>%s</title></head>"
                            "<body><main><h1>%s</h1>%s</main></body></html>")
                   % (robots, html.escape(title), html.escape(title), body),
                   "text/html; charset=utf-8", {"Cache-Control": "no-store",
                                                "X-Robots-Tag": robots})


def password_form(link_id, record, wrong):
    note = "<p class=\"wrong\">That password isn't right.</p>" if wrong else ""
    return page(403 if wrong else 200, record.get("title") or record["fileName"],
                "%s<form method=\"post\" action=\"%s%s\"><label>Password "
                "<input type=\"password\" name=\"password\" autocomplete=\"off\"></label>"
                "<button type=\"submit\">Open</button></form>"
                % (note, PAGE_PREFIX, html.escape(urllib.parse.quote(link_id, safe=""))),
                record["listed"])


def posted_password(request):
    try:
        form = urllib.parse.parse_qs(request.body.decode("utf-8"), keep_blank_values=True)
    except UnicodeDecodeError:
        return None
    values = form.get("password")
    return values[0] if values else None


def show_link(emulator, link_id, record, now):
    """The page of an open link: counts the view and hands out a grant for the file."""
    record["views"] += 1
    record["lastViewedAt"] = now
    grants = {grant: until for grant, until in record.get("grants", {}).items() if until > now}
    grant = secrets.token_urlsafe(18)
    grants[grant] = now + GRANT_MS
    record["grants"] = grants
    if record.get("notify"):
        outbox(emulator).append({"to": E.USER["email"], "kind": "opened", "link": link_id,
                                 "time": now})
    emulator.state.save()
    file_address = "%s%s/file?t=%s" % (PAGE_PREFIX, urllib.parse.quote(link_id, safe=""), grant)
    body = "<iframe title=\"PDF\" src=\"%s\" width=\"100%%\" height=\"800\"></iframe>" \
        % html.escape(file_address)
    if record["allowDownload"]:
        body += "<p><a href=\"%s&amp;download=1\" download>Download</a></p>" \
            % html.escape(file_address)
    else:
        body += "<p>View only: the owner turned downloads off.</p>"
    return page(200, record.get("title") or record["fileName"], body, record["listed"])


def serve_file(request, link_id, record, now):
    grant = request.query.get("t", "")
    until = record.get("grants", {}).get(grant)
    if not grant or until is None or until <= now:
        return E.error_reply(403, "forbidden", "Open the link's page first.")
    download = request.query.get("download") == "1"
    if download and not record["allowDownload"]:
        return E.error_reply(403, "viewOnly", "This link is view only.")
    with open(pdf_path(request.emulator, link_id), "rb") as f:
        data = f.read()
    disposition = "attachment" if download else "inline"
    if download:
        record["downloads"] += 1
        request.emulator.state.save()
    quoted = urllib.parse.quote(record["fileName"], safe="")
    return E.Reply(200, data, "application/pdf", {
        "Content-Disposition": "%s; filename*=UTF-8''%s" % (disposition, quoted),
        "Cache-Control": "no-store"})


def link_page(request):
    rest = request.path[len(PAGE_PREFIX):]
    link_id, _, tail = rest.partition("/")
    link_id = urllib.parse.unquote(link_id)
    emulator = request.emulator
    now = emulator.control.now_ms()
    with emulator.state.lock:
        record = links_of(emulator).get(link_id) if link_id else None
        if record is None or tail not in ("", "file") or \
                (tail == "file" and request.method != "GET"):
            return page(404, "Not found", "<p>There is no such link.</p>")
        settle(emulator, link_id, record, now)
        if ended(record, now):
            emulator.state.save()
            return page(410, "This link has ended", "<p>The PDF is no longer shared.</p>")
        if tail == "file":
            return serve_file(request, link_id, record, now)
        if record.get("passwordHash") is not None:
            if request.method != "POST":
                return password_form(link_id, record, False)
            given = posted_password(request)
            if given is None or not hmac.compare_digest(
                    password_hash(given, record["passwordSalt"]), record["passwordHash"]):
                return password_form(link_id, record, True)
        return show_link(emulator, link_id, record, now)
