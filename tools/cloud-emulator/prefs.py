"""The account's preferences store, for the cloud emulator.

One store per account, each a map from a preference key to the last JSON value put under it.
GET /api/app/prefs answers {"prefs": {...}}; PUT /api/app/prefs takes {"key", "value"}. Both want
a live access token, as the service does. The value of "tool:parvel-details" (the person's saved
details for filling forms) must be an object of the nine detail texts and a numeric "at".
"""

import json

E = None  # the emulator module, set by install()

# A service's own limits: a key's length, one value's size, a store's number of keys.
MAX_KEY_CHARS = 200
MAX_VALUE_BYTES = 16 * 1024
MAX_KEYS = 100
DETAILS_KEY = "tool:parvel-details"
DETAIL_MEMBERS = ("name", "email", "phone", "company", "address", "city", "postalCode",
                  "country", "birthDate")


def install(emulator):
    """Registers the endpoints with the emulator module (which runs as __main__)."""
    global E
    E = emulator
    E.route("GET", "/api/app/prefs")(read_prefs)
    E.route("PUT", "/api/app/prefs")(put_pref)


def account_id(request):
    """The id of the account whose live access token the request carries, or None."""
    token = E.bearer(request)
    if not token:
        return None
    with request.emulator.state.lock:
        data = E.account_data(request)
        grant = data["access"].get(token)
        if not grant or grant["expires"] <= request.emulator.control.now_ms():
            return None
        device = data["devices"].get(grant["device"])
        if device is None:
            return None
        # Devices made before accounts were told apart belong to the one account there was.
        return device.get("user", E.USER["id"])


def store_of(request, account):
    return request.emulator.state.data.setdefault("prefs", {}).setdefault(account, {})


def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def details_problem(value):
    """Why a value for the details is refused, or None."""
    if not isinstance(value, dict):
        return "The details are an object."
    if not is_number(value.get("at")):
        return "The details need a numeric \"at\"."
    for member in DETAIL_MEMBERS:
        if not isinstance(value.get(member), str):
            return "The details need the text \"%s\"." % member
    if set(value) - set(DETAIL_MEMBERS) - {"at"}:
        return "The details have members that aren't known."
    return None


def read_prefs(request):
    account = account_id(request)
    if account is None:
        return E.error_reply(401, "signedOut", "Sign in again.")
    with request.emulator.state.lock:
        prefs = dict(store_of(request, account))
    return E.json_reply(200, {"prefs": prefs})


def put_pref(request):
    account = account_id(request)
    if account is None:
        return E.error_reply(401, "signedOut", "Sign in again.")
    try:
        body = request.json()
    except ValueError:
        return E.error_reply(400, "badRequest", "The body is not JSON.")
    if not isinstance(body, dict) or "value" not in body:
        return E.error_reply(400, "badRequest", "A preference needs a key and a value.")
    key = body.get("key")
    if not isinstance(key, str) or not key or len(key) > MAX_KEY_CHARS:
        return E.error_reply(400, "badRequest", "The key is not a usable text.")
    value = body["value"]
    if len(json.dumps(value, separators=(",", ":")).encode("utf-8")) > MAX_VALUE_BYTES:
        return E.error_reply(413, "tooLarge", "The value is too large.")
    if key == DETAILS_KEY:
        problem = details_problem(value)
        if problem:
            return E.error_reply(422, "badRequest", problem)
    with request.emulator.state.lock:
        prefs = store_of(request, account)
        if key not in prefs and len(prefs) >= MAX_KEYS:
            return E.error_reply(413, "tooLarge", "The store holds too many preferences.")
        prefs[key] = value
        request.emulator.state.save()
    return E.Reply(204)
