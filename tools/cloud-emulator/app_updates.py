"""The application's version query, its update feed and feedback, for the cloud emulator.

GET /api/app/version answers {"required", "latest": {"version", "build"}, "download", "app"} for a
channel ("stable" or "beta") and the build named in X-App-Build; no token. GET /api/app/appcast
serves the feed (RSS) of the asked application and language. POST /api/app/feedback takes one
suggestion {"kind", "message", "app", "version", "os", "lang"} from a signed-in account, at most
FEEDBACK_PER_DAY a day per account (429 beyond).

Tests set the releases with the control hook POST /__emulator/releases
{"app"?, "channel", "version", "build", "minBuild"?, "download"?, "title"?}.
"""

import html
import time

E = None  # the emulator module, set by install()

CHANNELS = ("stable", "beta")
KINDS = ("idea", "problem", "love")
FEEDBACK_PER_DAY = 10
MAX_MESSAGE_CHARS = 5000
MAX_DETAIL_CHARS = 200
DAY_MS = 24 * 3600 * 1000

# What the service offers before a test says otherwise: nothing newer than a fresh build.
DEFAULT_RELEASES = {
    "pdf": {"stable": {"version": "1.0", "build": 1}, "beta": {"version": "1.0", "build": 1}},
    "mac": {"stable": {"version": "1.0", "build": 1}, "beta": {"version": "1.0", "build": 1}},
}
PRODUCT = {"pdf": "Parvel", "mac": "Ambrel"}


def install(emulator):
    """Registers the endpoints with the emulator module (which runs as __main__)."""
    global E
    E = emulator
    E.route("GET", "/api/app/version")(version)
    E.route("GET", "/api/app/appcast")(appcast)
    E.route("POST", "/api/app/feedback")(feedback)
    E.route("GET", "/app/mac")(download_page)
    E.route("GET", "/fr/app/mac")(download_page)
    E.control_route("POST", "releases")(set_release)


def releases(emulator):
    stored = emulator.state.data.setdefault("releases", {})
    for app, channels in DEFAULT_RELEASES.items():
        for channel, release in channels.items():
            stored.setdefault(app, {}).setdefault(channel, dict(release))
    return stored


def site(request):
    return "%s://%s" % (request.emulator.scheme, request.headers.get("host", "127.0.0.1"))


def app_of(request):
    """"pdf" for this application, "mac" when the query names none; None for anything else."""
    app = request.query.get("app")
    if app is None:
        return "mac"
    return app if app == "pdf" else None


def version(request):
    channel = request.query.get("channel")
    app = app_of(request)
    if channel not in CHANNELS or app is None:
        return E.error_reply(400, "badRequest", "Name a channel (stable or beta) and the app.")
    build_text = request.headers.get("x-app-build", "")
    if not build_text.isdigit() or len(build_text) > 12:
        return E.error_reply(400, "badRequest", "X-App-Build is not a build number.")
    with request.emulator.state.lock:
        release = dict(releases(request.emulator)[app][channel])
    body = {
        "required": int(build_text) < int(release.get("minBuild", 0)),
        "latest": {"version": release["version"], "build": release["build"]},
        "download": release.get("download", site(request) + "/app/mac"),
    }
    if app != "mac":
        body["app"] = app
    return E.json_reply(200, body)


def appcast(request):
    lang = request.query.get("lang")
    app = app_of(request)
    if lang not in ("en", "fr") or app is None:
        return E.error_reply(400, "badRequest", "Name the language (en or fr) and the app.")
    with request.emulator.state.lock:
        channels = {c: dict(r) for c, r in releases(request.emulator)[app].items()}
    items = []
    for channel in CHANNELS:
        release = channels[channel]
        title = release.get("title", "%s %s" % (PRODUCT[app], release["version"]))
        channel_tag = "" if channel == "stable" else \
            "<app:channel>%s</app:channel>" % channel
        notes = "Nouveautés de la version %s." if lang == "fr" else "What's new in %s."
        items.append(
            "<item><title>%s</title><link>%s</link><description>%s</description>"
            "<app:version>%s</app:version><app:build>%d</app:build>%s</item>" % (
                html.escape(title), html.escape(site(request) + "/app/mac"),
                html.escape(notes % release["version"]), html.escape(release["version"]),
                int(release["build"]), channel_tag))
    feed = ("<?xml version=\"1.0\" encoding=\"utf-8\"?>"
            "<rss version=\"2.0\" xmlns:app=\"https://ambrel.app/xml/appcast\"><channel>"
            "<title>%s</title>%s</channel></rss>") % (PRODUCT[app], "".join(items))
    return E.Reply(200, feed, "application/rss+xml; charset=utf-8")


def download_page(request):
    return E.site_page("Get Parvel", "Install the newest version with your package manager.")


def set_release(emulator, value):
    app = value.get("app", "pdf")
    channel = value.get("channel")
    if app not in DEFAULT_RELEASES or channel not in CHANNELS or \
            not isinstance(value.get("version"), str) or not isinstance(value.get("build"), int):
        return E.error_reply(400, "badControl", "A release needs a channel, a version and a build.")
    release = {"version": value["version"], "build": value["build"]}
    for key in ("minBuild", "download", "title"):
        if key in value:
            release[key] = value[key]
    with emulator.state.lock:
        releases(emulator)[app][channel] = release
        emulator.state.save()
    return E.Reply(204)


def feedback(request):
    # Prefs' rule: a live access token names the account.
    account = E.prefs.account_id(request)
    if account is None:
        return E.error_reply(401, "signedOut", "Sign in again.")
    try:
        body = request.json()
    except ValueError:
        return E.error_reply(400, "badRequest", "The body is not JSON.")
    if not isinstance(body, dict) or \
            not all(isinstance(body.get(k), str) for k in ("kind", "message", "app", "version",
                                                           "os", "lang")):
        return E.error_reply(400, "badRequest", "Feedback has six texts.")
    if body["kind"] not in KINDS:
        return E.error_reply(400, "badKind", "The kind is idea, problem or love.")
    if len(body["message"].strip()) < 3:
        return E.error_reply(400, "tooShort", "Say a little more.")
    if len(body["message"]) > MAX_MESSAGE_CHARS:
        return E.error_reply(413, "tooLarge", "The message is too long.")
    # The other texts describe the app that sent it: short, and the app one we serve.
    if any(len(body[k]) > MAX_DETAIL_CHARS for k in ("app", "version", "os", "lang")):
        return E.error_reply(400, "badRequest", "A detail of the app is too long.")
    if body["app"] not in PRODUCT:
        return E.error_reply(400, "badRequest", "Unknown app.")
    now = request.emulator.control.now_ms()
    with request.emulator.state.lock:
        kept = request.emulator.state.data.setdefault("feedback", {}).setdefault(account, [])
        today = [entry for entry in kept if now - entry["at"] < DAY_MS]
        if len(today) >= FEEDBACK_PER_DAY:
            return E.error_reply(429, "tooMany", "That's enough for today.")
        kept[:] = today + [dict(body, at=now)]
        request.emulator.state.save()
    return E.json_reply(200, {"ok": True})
