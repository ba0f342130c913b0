"""The translation endpoint: POST api/app/translate.

One request carries one batch of one page's text blocks: {"docKey", "first", "pages", "target",
"blocks": [{"id", "text"}]}. A token is optional, as for the service; one that is given must be
live. The emulator does not translate: each block comes back marked with the target's code and
made longer by a set ratio ("[fr] Hello~~"), so tests see every edit and the fitting of longer
text. For a target written in another script, each Latin letter becomes a letter of that script
("[ja] ...") so that drawing and reading the answer back needs that script's fonts. Tests that
need an exact reply, or an error code, queue it as a fault for the path.
"""

import math
import re

E = None  # the emulator module, set by install()

PATH = "/api/app/translate"
# The target languages, by English name, with the code that marks their text.
TARGETS = {
    "English": "en", "French": "fr", "Spanish": "es", "German": "de", "Italian": "it",
    "Portuguese": "pt", "Dutch": "nl", "Polish": "pl", "Romanian": "ro", "Turkish": "tr",
    "Russian": "ru", "Ukrainian": "uk", "Greek": "el", "Vietnamese": "vi",
    "Chinese (Simplified)": "zh-Hans", "Japanese": "ja", "Korean": "ko",
}
# Letters standing in for a..z in the targets not written in Latin letters.
SCRIPTS = {
    "ru": "абвгдежзийклмнопрстуфхцчшы",
    "uk": "абвгґдеєжзиіїйклмнопрстуфх",
    "el": "αβγδεζηθικλμνξοπρστυφχψωάέ",
    "zh-Hans": "的一是不了人我在有他这为之大来以个中上们到说国和地也",
    "ja": "あいうえおかきくけこさしすせそたちつてとなにぬねのは",
    "ko": "가나다라마바사아자차카타파하거너더러머버서어저처커터",
}
# A translation is this much longer than its text, at least.
GROWTH = 1.25
DOC_KEY = re.compile(r"doc-[0-9a-f]{32}")
# A service's own limits: the body's size, the blocks of one request, the pages of a document.
MAX_BODY_BYTES = 2 * 1024 * 1024
MAX_BLOCKS = 5000
MAX_PAGES = 100000


def install(emulator):
    """Registers the endpoint with the emulator module (which runs as __main__)."""
    global E
    E = emulator
    E.route("POST", PATH)(translate)


def in_script(text, code):
    """`text` with its Latin letters swapped for letters of the target's script, if it has one."""
    letters = SCRIPTS.get(code)
    if letters is None:
        return text
    return "".join(letters[ord(ch.lower()) - ord("a")] if "a" <= ch.lower() <= "z" else ch
                   for ch in text)


def marked(text, code):
    out = "[%s] %s" % (code, in_script(text, code))
    want = math.ceil(len(text) * GROWTH)
    if len(out) < want:
        out += "~" * (want - len(out))
    return out


def is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def translate(request):
    if len(request.body) > MAX_BODY_BYTES:
        return E.error_reply(413, "tooLarge", "The request is too large.")
    if E.bearer(request) is not None and not live_token(request):
        return E.error_reply(401, "unauthorized", "The token is not valid.")
    try:
        body = request.json()
    except ValueError:
        return E.error_reply(400, "badRequest", "The body is not JSON.")
    if not isinstance(body, dict):
        return E.error_reply(400, "badRequest", "The body is not a JSON object.")
    doc_key = body.get("docKey")
    if not isinstance(doc_key, str) or not DOC_KEY.fullmatch(doc_key):
        return E.error_reply(400, "badRequest", "docKey must be doc- and 32 hex digits.")
    if not isinstance(body.get("first"), bool):
        return E.error_reply(400, "badRequest", "first must be true or false.")
    pages = body.get("pages")
    if not is_int(pages) or pages < 0 or pages > MAX_PAGES:
        return E.error_reply(400, "badRequest", "pages must be a whole number of pages.")
    code = TARGETS.get(body.get("target")) if isinstance(body.get("target"), str) else None
    if code is None:
        return E.error_reply(400, "badTarget", "The target is not a language offered.")
    blocks = body.get("blocks")
    if not isinstance(blocks, list) or len(blocks) > MAX_BLOCKS:
        return E.error_reply(400, "badRequest", "blocks must be a list.")
    out = []
    for block in blocks:
        if (not isinstance(block, dict) or not isinstance(block.get("id"), str)
                or not isinstance(block.get("text"), str)):
            return E.error_reply(400, "badRequest", "Each block needs an id and a text.")
        out.append({"id": block["id"], "text": marked(block["text"], code)})
    return E.json_reply(200, {"translations": out})


def live_token(request):
    """Whether the bearer token is a device token or a live access token."""
    with request.emulator.state.lock:
        device_id, _device = E.device_for(request, allow_access=True)
    return device_id is not None
