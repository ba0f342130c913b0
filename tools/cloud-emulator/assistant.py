"""The assistant endpoint: POST /api/app/pdf-assistant.

The emulator has no intelligence. It checks that the request has the nine keys the client always
sends, then answers from a small table of rules keyed on words of the question, enough to show
each kind of action. Tests that need an exact reply queue it as a fault for the path (status and
body), which the emulator sends before this handler runs.
"""

import re

PATH = "/api/app/pdf-assistant"
BODY_KEYS = ("outline", "pages", "pageSizes", "question", "history", "lang", "fields", "me",
             "others")


def _first_block(body):
    outline = body.get("outline") or []
    return outline[0] if outline else None


def _needs_block(make):
    def rule(body):
        block = _first_block(body)
        if block is None:
            return {"answer": "This document has no text I can change."}
        return make(body, block)

    return rule


def _summary(body):
    pages = body.get("pages", 0)
    words = sum(len(str(item.get("text", "")).split()) for item in body.get("outline") or [])
    return {"answer": "This document has %d page%s and about %d words of text."
            % (pages, "" if pages == 1 else "s", words)}


def _fill(body):
    fields = body.get("fields") or []
    me = body.get("me") or {}
    actions = []
    for field in fields:
        if field.get("type") != "text" or field.get("value"):
            continue
        name = str(field.get("name", ""))
        for label, value in me.items():
            if label.lower() in (name.lower() + " " + str(field.get("label", "")).lower()):
                actions.append({"kind": "fillField", "field": name, "value": value})
                break
    if not actions:
        return {"answer": "I found no empty field I could fill from your details."}
    return {"answer": "I filled in %d field%s." % (len(actions), "" if len(actions) == 1 else "s"),
            "actions": actions}


# Rules in order; the first whose pattern occurs in the question answers. Each makes the reply
# from the request body.
RULES = [
    (r"\bundo\b|\bbring (it|them) back\b",
     lambda body: {"answer": "I undid my last change.", "actions": [{"kind": "undo"}]}),
    (r"\bdelete (the )?first (paragraph|text)\b", _needs_block(lambda body, block: {
        "answer": "I deleted the first paragraph.",
        "actions": [{"kind": "deleteText", "id": block["id"]}]})),
    (r"\brewrite\b", _needs_block(lambda body, block: {
        "answer": "I rewrote the first paragraph.",
        "actions": [{"kind": "replaceText", "id": block["id"],
                     "text": str(block.get("text", "")).upper()}]})),
    (r"\bmove (the )?last page\b", lambda body: {
        "answer": "I moved the last page to the front.",
        "actions": [{"kind": "movePage", "page": body.get("pages", 0), "to": 1}]}),
    (r"\breplace (.+) with (.+)$", _needs_block(lambda body, block: {
        "answer": "I replaced the text.",
        "actions": [{"kind": "replaceInText", "id": block["id"],
                     "find": re.search(r"\breplace (.+) with (.+)$", body["question"],
                                       re.IGNORECASE).group(1).strip(),
                     "text": re.search(r"\breplace (.+) with (.+)$", body["question"],
                                       re.IGNORECASE).group(2).strip()}]})),
    (r"\b(centre|center)\b", _needs_block(lambda body, block: {
        "answer": "I centred the first paragraph and made it bold.",
        "actions": [{"kind": "styleText", "id": block["id"], "align": "center",
                     "weight": "bold"}]})),
    (r"\bplace\b", _needs_block(lambda body, block: {
        "answer": "I placed the first paragraph at the top left.",
        "actions": [{"kind": "placeText", "id": block["id"], "x": 36, "top": 760}]})),
    (r"\bmove\b.*\bdown\b", _needs_block(lambda body, block: {
        "answer": "I moved the first paragraph down.",
        "actions": [{"kind": "moveText", "id": block["id"], "dx": 0, "dy": -36}]})),
    (r"\bhighlight\b", _needs_block(lambda body, block: {
        "answer": "I highlighted the first paragraph.",
        "actions": [{"kind": "mark", "id": block["id"], "style": "highlight"}]})),
    (r"\bcircle\b", _needs_block(lambda body, block: {
        "answer": "I circled the first paragraph.",
        "actions": [{"kind": "mark", "id": block["id"], "style": "oval", "color": "blue"}]})),
    (r"\bdraw\b", lambda body: {
        "answer": "I drew a box on the first page.",
        "actions": [{"kind": "drawShape", "page": 1, "x": 72, "top": 720, "width": 200,
                     "height": 80, "shape": "rect", "color": "green"}]}),
    (r"\bremove (the )?marks\b", lambda body: {
        "answer": "I removed the marks.",
        "actions": [{"kind": "removeMarks", "style": "all"}]}),
    (r"\blink\b", _needs_block(lambda body, block: {
        "answer": "I linked the first paragraph to the first page.",
        "actions": [{"kind": "addLink", "id": block["id"], "url": "page:1"}]})),
    (r"\bredact\b", _needs_block(lambda body, block: {
        "answer": "I redacted the first paragraph.",
        "actions": [{"kind": "redactText", "id": block["id"]}]})),
    (r"\badd (a )?(note|text)\b", lambda body: {
        "answer": "I added a line of text on the first page.",
        "actions": [{"kind": "insertText", "page": 1, "text": "Reviewed", "x": 72, "top": 770,
                     "size": 14, "bold": True}]}),
    (r"\bblank page\b", lambda body: {
        "answer": "I added a blank page at the end.",
        "actions": [{"kind": "insertBlankPage", "after": body.get("pages", 0)}]}),
    (r"\brotate\b", lambda body: {
        "answer": "I rotated the first page.",
        "actions": [{"kind": "rotatePage", "page": 1, "degrees": 90}]}),
    (r"\bduplicate\b", lambda body: {
        "answer": "I duplicated the first page.",
        "actions": [{"kind": "duplicatePage", "page": 1}]}),
    (r"\bdelete (the )?last page\b", lambda body: {
        "answer": "I deleted the last page.",
        "actions": [{"kind": "deletePage", "page": body.get("pages", 0)}]}),
    (r"\bbookmark\b", lambda body: {
        "answer": "I bookmarked the first page.",
        "actions": [{"kind": "addBookmark", "title": "Start", "page": 1}]}),
    (r"\bfill\b", _fill),
    (r"\bcompress\b", lambda body: {
        "answer": "Opening the compressor.",
        "actions": [{"kind": "openTool", "tool": "compress-pdf"}]}),
    (r"\bsummar", _summary),
]


def answer(body):
    question = str(body.get("question", ""))
    for pattern, make in RULES:
        if re.search(pattern, question, re.IGNORECASE):
            return make(body)
    return {"answer": "I can summarise this document; rewrite, replace, centre, place, move, "
                      "highlight, circle, link, redact or delete its first paragraph; draw a box, "
                      "add text or remove marks; add, rotate, duplicate, move or delete pages; "
                      "bookmark; fill in forms from your details; or open the compressor."}


def install(route, json_reply, error_reply):
    @route("POST", PATH)
    def pdf_assistant(request):
        try:
            body = request.json()
        except ValueError:
            return error_reply(400, "badRequest", "The body is not JSON.")
        if not isinstance(body, dict):
            return error_reply(400, "badRequest", "The body is not a JSON object.")
        missing = [key for key in BODY_KEYS if key not in body]
        if missing:
            return error_reply(400, "badRequest", "Missing keys: " + ", ".join(missing))
        return json_reply(200, answer(body))
