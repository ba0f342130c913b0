"""The account's files and folders, and server jobs, for the cloud emulator.

Files and folders live in the state folder (their bytes under files/). A job's inputs arrive as one
multipart request; the emulator runs the tool for real through the tool engine's worker
(`parvel --engine-worker`, found through $PARVEL_ENGINE, else in build/src/ or on the PATH) when the
engine has that tool, and otherwise fails the job with the code "toolUnavailable". Every endpoint
wants a live access token, as the service does.
"""

import datetime
import json
import os
import re
import secrets
import shutil
import subprocess
import sys
import threading
import unicodedata
import urllib.parse

E = None  # the emulator module, set by install()

FILES_PREFIX = "/api/files/"
JOBS_PREFIX = "/api/app/jobs/"
# A server's own limits: an upload's size, a name's length, a job's run time, the longest hold.
MAX_UPLOAD_BYTES = 200 * 1024 * 1024
MAX_NAME_BYTES = 255
JOB_TIME_LIMIT_S = 600
MAX_WAIT_S = 25
RECENT_COUNT = 20
CODE_PATTERN = re.compile(r"^[a-zA-Z]{2,30}$")


def install(emulator):
    """Registers the endpoints with the emulator module (which runs as __main__)."""
    global E
    E = emulator
    E.route("GET", "/api/files")(list_files)
    E.route("POST", "/api/files")(upload_file)
    E.route("POST", "/api/folders")(create_folder)
    E.route("POST", "/api/app/jobs")(submit_job)
    E.route_prefix("GET", FILES_PREFIX)(download_file)
    E.route_prefix("PATCH", FILES_PREFIX)(patch_file)
    E.route_prefix("GET", JOBS_PREFIX)(read_job)


# Accounts and state

def signed_in(request):
    """Whether the request carries an access token that has not expired."""
    token = E.bearer(request)
    if not token:
        return False
    with request.emulator.state.lock:
        grant = E.account_data(request)["access"].get(token)
        return bool(grant) and grant["expires"] > request.emulator.control.now_ms() and \
            grant["device"] in E.account_data(request)["devices"]


def account_of(request):
    """The account whose live access token the request carries (the one account there is, for
    devices made before accounts were told apart), or None."""
    token = E.bearer(request)
    if not token:
        return None
    with request.emulator.state.lock:
        data = E.account_data(request)
        grant = data["access"].get(token)
        if not grant or grant["expires"] <= request.emulator.control.now_ms():
            return None
        device = data["devices"].get(grant["device"])
        return None if device is None else device.get("user", E.USER["id"])


def signed_out_reply():
    return E.error_reply(401, "signedOut", "Sign in again.")


def store(request):
    data = request.emulator.state.data
    data.setdefault("folders", {})
    data.setdefault("files", {})
    data.setdefault("jobs", {})
    return data


def blob_folder(request, kind):
    folder = os.path.join(request.emulator.state.folder, kind)
    os.makedirs(folder, exist_ok=True)
    return folder


def now_text():
    return datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="milliseconds") \
        .replace("+00:00", "Z")


def bad_name(name):
    """Why a file or folder name is refused, or None: the service stores names as given but
    refuses empty ones, over-long ones and ones with separators or control characters."""
    if not isinstance(name, str) or not name.strip():
        return "A name is required."
    if len(name.encode("utf-8")) > MAX_NAME_BYTES:
        return "The name is too long."
    if "/" in name or any(unicodedata.category(ch) == "Cc" for ch in name):
        return "The name has characters that aren't allowed."
    if name in (".", ".."):
        return "The name is not allowed."
    return None


def folder_in_space(data, folder_id, space):
    folder = data["folders"].get(folder_id)
    return folder if folder is not None and folder.get("space") == space else None


def file_view(file_id, record):
    view = {"id": file_id, "name": record["name"], "size": record["size"], "type": record["type"],
            "createdAt": record["createdAt"]}
    if record.get("starred"):
        view["starred"] = True
    return view


def under(data, folder_id, ancestor):
    """Whether folder_id is ancestor or lies below it (None is the top of the account)."""
    while True:
        if folder_id == ancestor:
            return True
        if folder_id is None:
            return False
        folder_id = data["folders"].get(folder_id, {}).get("parentId")


# Files and folders

def list_files(request):
    if not signed_in(request):
        return signed_out_reply()
    query = request.query
    view = query.get("view")
    folder_id = query.get("folder")
    space = query.get("space")
    with request.emulator.state.lock:
        data = store(request)
        if folder_id is not None and folder_in_space(data, folder_id, space) is None:
            return E.error_reply(404, "notFound", "No such folder.")
        if view == "folder":
            folders = [{"id": fid, "name": f["name"]} for fid, f in data["folders"].items()
                       if f.get("parentId") == folder_id and f.get("space") == space]
            files = [file_view(fid, f) for fid, f in data["files"].items()
                     if f.get("folder") == folder_id and f.get("space") == space
                     and not f.get("trashed")]
        elif view == "search":
            words = query.get("q", "").strip().casefold()
            if not words:
                return E.error_reply(400, "badRequest", "A search needs q.")
            folders = []
            files = [file_view(fid, f) for fid, f in data["files"].items()
                     if f.get("space") == space and under(data, f.get("folder"), folder_id)
                     and words in f["name"].casefold() and not f.get("trashed")]
        elif view == "recent":
            # Newest first. Files stored within the same millisecond share a time stamp: the one
            # stored later (later in the store's order) still comes first.
            folders = []
            stored = [(f["createdAt"], order, file_view(fid, f))
                      for order, (fid, f) in enumerate(data["files"].items())
                      if f.get("space") == space and not f.get("trashed")]
            stored.sort(key=lambda entry: (entry[0], entry[1]), reverse=True)
            files = [listed for _, _, listed in stored[:RECENT_COUNT]]
        else:
            return E.error_reply(400, "badRequest", "view is folder, search or recent.")
        crumbs = []
        walk = folder_id
        while walk is not None:
            crumbs.insert(0, {"id": walk, "name": data["folders"][walk]["name"]})
            walk = data["folders"][walk].get("parentId")
    folders.sort(key=lambda f: f["name"].casefold())
    if view == "folder":
        files.sort(key=lambda f: f["name"].casefold())
    page = {"folders": folders, "files": files, "path": crumbs}
    if space is not None:
        page["team"] = True
    return E.json_reply(200, page)


def upload_file(request):
    if not signed_in(request):
        return signed_out_reply()
    name = request.query.get("name")
    folder_id = request.query.get("folder")
    space = request.query.get("space")
    problem = bad_name(name)
    if problem:
        return E.error_reply(400, "badRequest", problem)
    if len(request.body) > MAX_UPLOAD_BYTES:
        return E.error_reply(413, "tooLarge", "This file is too large.")
    file_type = request.headers.get("content-type", "application/octet-stream").split(";")[0]
    file_id = "f-" + secrets.token_hex(8)
    with request.emulator.state.lock:
        data = store(request)
        if folder_id is not None and folder_in_space(data, folder_id, space) is None:
            return E.error_reply(404, "notFound", "No such folder.")
        path = os.path.join(blob_folder(request, "files"), file_id)
        with open(path, "wb") as f:
            f.write(request.body)
        record = {"name": name, "size": len(request.body), "type": file_type.strip(),
                  "folder": folder_id, "space": space, "createdAt": now_text(),
                  "owner": account_of(request)}
        data["files"][file_id] = record
        request.emulator.state.save()
    return E.json_reply(201, file_view(file_id, record))


def download_file(request):
    if not signed_in(request):
        return signed_out_reply()
    segment = request.path[len(FILES_PREFIX):]
    file_id = urllib.parse.unquote(segment)
    with request.emulator.state.lock:
        record = store(request)["files"].get(file_id) if "/" not in segment else None
        if record is None or record.get("trashed"):
            return E.error_reply(404, "notFound", "No such file.")
        with open(os.path.join(blob_folder(request, "files"), file_id), "rb") as f:
            body = f.read()
    return E.Reply(200, body, record["type"] or "application/octet-stream")


def patch_file(request):
    """PATCH /api/files/<id> {"trash": true}: the file goes to its owner's trash and leaves every
    listing. Only the account that uploaded it may do that."""
    account = account_of(request)
    if account is None:
        return signed_out_reply()
    segment = request.path[len(FILES_PREFIX):]
    file_id = urllib.parse.unquote(segment)
    try:
        body = request.json()
    except ValueError:
        return E.error_reply(400, "badRequest", "The body is not JSON.")
    if not isinstance(body, dict) or body.get("trash") is not True or len(body) != 1:
        return E.error_reply(400, "badRequest", "The only change a file takes is {\"trash\": true}.")
    with request.emulator.state.lock:
        record = store(request)["files"].get(file_id) if "/" not in segment else None
        if record is None or record.get("trashed"):
            return E.error_reply(404, "notFound", "No such file.")
        if record.get("owner", E.USER["id"]) != account:
            return E.error_reply(403, "forbidden", "Only the file's owner can trash it.")
        record["trashed"] = True
        record["trashedAt"] = now_text()
        request.emulator.state.save()
    return E.json_reply(200, file_view(file_id, record))


def create_folder(request):
    if not signed_in(request):
        return signed_out_reply()
    try:
        body = request.json()
    except ValueError:
        return E.error_reply(400, "badRequest", "The body is not JSON.")
    if not isinstance(body, dict):
        return E.error_reply(400, "badRequest", "The body is a JSON object.")
    name, parent, space = body.get("name"), body.get("parentId"), body.get("space")
    problem = bad_name(name)
    if problem:
        return E.error_reply(400, "badRequest", problem)
    if any(value is not None and not isinstance(value, str) for value in (parent, space)):
        return E.error_reply(400, "badRequest", "parentId and space are texts.")
    folder_id = "d-" + secrets.token_hex(8)
    with request.emulator.state.lock:
        data = store(request)
        if parent is not None and folder_in_space(data, parent, space) is None:
            return E.error_reply(404, "notFound", "No such parent folder.")
        data["folders"][folder_id] = {"name": name, "parentId": parent, "space": space}
        request.emulator.state.save()
    return E.json_reply(201, {"id": folder_id})


# Jobs

class BadForm(Exception):
    pass


def parse_multipart(content_type, body):
    """The parts of a multipart/form-data body as (name, filename or None, bytes), strictly: a
    body that breaks the format is refused whole, as a careful server would."""
    kind, _, params = content_type.partition(";")
    if kind.strip().lower() != "multipart/form-data":
        raise BadForm("The body is not multipart/form-data.")
    match = re.search(r'(?:^|;)\s*boundary=("?)([^";]{1,70})\1\s*(?:;|$)', params)
    if not match:
        raise BadForm("The multipart boundary is missing.")
    delimiter = b"--" + match.group(2).encode("latin-1")
    if not body.startswith(delimiter + b"\r\n"):
        raise BadForm("The body does not start with the boundary.")
    closing = b"\r\n" + delimiter + b"--\r\n"
    if not body.endswith(closing):
        raise BadForm("The body does not end with the closing boundary.")
    inner = body[len(delimiter) + 2:len(body) - len(closing)]
    parts = []
    for chunk in inner.split(b"\r\n" + delimiter + b"\r\n"):
        head, separator, content = chunk.partition(b"\r\n\r\n")
        if not separator:
            raise BadForm("A part has no header end.")
        name = filename = None
        for line in head.split(b"\r\n"):
            try:
                header, _, value = line.decode("utf-8").partition(":")
            except UnicodeDecodeError:
                raise BadForm("A part header is not UTF-8.")
            if header.strip().lower() == "content-disposition":
                fields = dict(re.findall(r';\s*([a-zA-Z]+)="([^"]*)"', value))
                if not value.strip().startswith("form-data") or "name" not in fields:
                    raise BadForm("A part is not form data.")
                name, filename = fields["name"], fields.get("filename")
            elif header.strip().lower() not in ("content-type",):
                raise BadForm("A part has an unexpected header.")
        if name is None:
            raise BadForm("A part has no name.")
        parts.append((name, filename, content))
    return parts


def job_view(job_id, job):
    view = {"id": job_id, "tool": job["tool"], "status": job["status"],
            "progress": job.get("progress", 0), "files": job.get("files", [])}
    if job.get("error"):
        view["error"] = job["error"]
    return view


def stored_name(name, index):
    """A file name fit for the disk: the last component, no control characters."""
    name = (name or "").replace("\\", "/").rsplit("/", 1)[-1]
    name = "".join(ch for ch in name if unicodedata.category(ch) != "Cc").lstrip(".")
    return name[:200] or "file-%d" % (index + 1)


def typed_options(options, tool):
    """The option texts as the engine's tools read them: numbers for number and range options,
    true/false for check boxes, text for the rest."""
    kinds = {option["key"]: option["type"] for option in tool.get("options", [])}
    typed = {}
    for key, value in options.items():
        kind = kinds.get(key)
        if kind in ("number", "range"):
            try:
                typed[key] = float(value)
                continue
            except ValueError:
                pass
        if kind == "checkbox":
            typed[key] = value == "true"
            continue
        typed[key] = value
    return typed


def engine_command():
    program = os.environ.get("PARVEL_ENGINE")
    if not program:
        built = os.path.join(E.HERE, "..", "..", "build", "src", "parvel")
        program = built if os.path.exists(built) else shutil.which("parvel")
    return program if program and os.access(program, os.X_OK) else None


def submit_job(request):
    if not signed_in(request):
        return signed_out_reply()
    try:
        parts = parse_multipart(request.headers.get("content-type", ""), request.body)
    except BadForm as problem:
        return E.error_reply(400, "badRequest", str(problem))
    if len(parts) < 2 or parts[0][0] != "tool" or parts[1][0] != "options" or \
            any(name != "files" or filename is None for name, filename, _ in parts[2:]):
        return E.error_reply(400, "badRequest", "The parts are tool, options, then files.")
    slug = parts[0][2].decode("utf-8", "replace")
    tool = next((t for t in request.emulator.catalogue["tools"] if t["slug"] == slug), None)
    if tool is None:
        return E.error_reply(404, "unknownTool", "There is no tool %s." % slug)
    try:
        options = E.loads(parts[1][2].decode("utf-8"))
    except ValueError:
        return E.error_reply(400, "badRequest", "The options are not JSON.")
    if not isinstance(options, dict) or \
            not all(isinstance(value, str) for value in options.values()):
        return E.error_reply(400, "badRequest", "The options are an object of texts.")
    inputs = parts[2:]
    if not tool["minFiles"] <= len(inputs) <= tool["maxFiles"]:
        return E.error_reply(422, "badFiles", "This tool takes %d to %d files."
                             % (tool["minFiles"], tool["maxFiles"]))
    accept = [ext.lower() for ext in tool.get("accept", [])]
    if accept and not all(os.path.splitext(filename)[1].lower() in accept
                          for _, filename, _ in inputs):
        return E.error_reply(422, "badFiles", "This tool takes %s files." % ", ".join(accept))

    # A job sent again under the same key (the client's transport retrying after a lost answer)
    # is the job already made, never a second one.
    key = request.headers.get("idempotency-key")
    if key:
        with request.emulator.state.lock:
            known = store(request).setdefault("jobKeys", {}).get(key)
            if known in store(request)["jobs"]:
                return E.json_reply(200, job_view(known, store(request)["jobs"][known]))

    job_id = "job-" + secrets.token_hex(8)
    folder = os.path.join(blob_folder(request, "jobs"), job_id)
    paths = []
    for index, (_, filename, content) in enumerate(inputs):
        os.makedirs(os.path.join(folder, "in", str(index)))
        path = os.path.join(folder, "in", str(index), stored_name(filename, index))
        with open(path, "wb") as f:
            f.write(content)
        paths.append(path)
    os.makedirs(os.path.join(folder, "out"))
    job = {"tool": slug, "status": "queued", "progress": 0, "files": [], "folder": folder}
    with request.emulator.state.lock:
        store(request)["jobs"][job_id] = job
        if key:
            store(request).setdefault("jobKeys", {})[key] = job_id
        request.emulator.state.save()
    done = threading.Event()
    threading.Thread(target=run_job, daemon=True,
                     args=(request.emulator, job_id, job, tool, typed_options(options, tool),
                           paths, done)).start()
    try:
        wait = max(0.0, min(float(request.query.get("wait", "0")), MAX_WAIT_S))
    except ValueError:
        wait = 0.0
    done.wait(wait)
    with request.emulator.state.lock:
        return E.json_reply(200, job_view(job_id, job))


def read_job(request):
    if not signed_in(request):
        return signed_out_reply()
    rest = request.path[len(JOBS_PREFIX):].split("/")
    with request.emulator.state.lock:
        job = store(request)["jobs"].get(urllib.parse.unquote(rest[0]))
        if job is None:
            return E.error_reply(404, "notFound", "No such job.")
        if len(rest) == 1:
            return E.json_reply(200, job_view(rest[0], job))
        if len(rest) != 3 or rest[1] != "files" or not rest[2].isdigit() or \
                job["status"] != "done" or int(rest[2]) >= len(job["files"]):
            return E.error_reply(404, "notFound", "No such result.")
        output = job["files"][int(rest[2])]
        path = os.path.join(job["folder"], "out", rest[2])
    with open(path, "rb") as f:
        return E.Reply(200, f.read(), output["type"])


def finish(emulator, job, status, error=None, files=None):
    with emulator.state.lock:
        job["status"] = status
        if error:
            job["error"] = error
        if files is not None:
            job["files"] = files
            job["progress"] = 100
        emulator.state.save()


def run_job(emulator, job_id, job, tool, options, paths, done):
    try:
        try:
            outcome = run_in_engine(emulator, job_id, job, tool, options, paths)
        finally:
            # The person's uploads are kept no longer than the job needs them, whatever its end;
            # they are gone by the time anyone can see that it ended.
            shutil.rmtree(os.path.join(job["folder"], "in"), ignore_errors=True)
        finish(emulator, job, *outcome)
    except Exception as error:  # a fault of the emulator's own ends the job, not the server
        sys.stderr.write("cloud-emulator: job %s failed: %r\n" % (job_id, error))
        finish(emulator, job, "failed", "generic")
    finally:
        done.set()


def run_in_engine(emulator, job_id, job, tool, options, paths):
    """Runs the job in one engine worker; gives (status, error, files)."""
    program = engine_command()
    if program is None:
        return "failed", "toolUnavailable", None
    environment = dict(os.environ, QT_QPA_PLATFORM="offscreen", OMP_THREAD_LIMIT="1")
    worker = subprocess.Popen([program, "--engine-worker"], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              env=environment)
    timer = threading.Timer(JOB_TIME_LIMIT_S, worker.kill)
    timer.start()
    try:
        def say(message):
            worker.stdin.write((json.dumps(message) + "\n").encode())
            worker.stdin.flush()

        def hear():
            for line in worker.stdout:
                try:
                    message = json.loads(line)
                except ValueError:
                    continue
                if isinstance(message, dict):
                    yield message

        messages = hear()
        say({"call": "tools"})
        slugs = next((m["tools"] for m in messages if m.get("kind") == "tools"), None)
        if slugs is None:
            return "failed", "timeout" if not timer.is_alive() else "crashed", None
        if tool["slug"] not in slugs:
            return "failed", "toolUnavailable", None
        with emulator.state.lock:
            job["status"] = "running"
        folder = job["folder"]
        inputs = [{"name": os.path.basename(p), "type": "application/octet-stream"}
                  for p in paths]
        say({"call": "run",
             "job": {"id": job_id, "slug": tool["slug"], "files": inputs, "o": options},
             "base": "", "token": "", "inputs": paths, "outDir": os.path.join(folder, "out")})
        for message in messages:
            kind = message.get("kind")
            if message.get("id") != job_id:
                continue
            if kind == "progress":
                count = max(1, int(message.get("files") or 1))
                fraction = (float(message.get("file", 0)) + float(message.get("frac", 0))) / count
                with emulator.state.lock:
                    job["progress"] = max(job["progress"], min(99, int(fraction * 100)))
            elif kind == "error":
                text = str(message.get("message", "")).strip()
                return "failed", text if CODE_PATTERN.match(text) else "generic", None
            elif kind == "result":
                return "done", None, outputs(job_id, folder, message.get("outputs") or [], tool)
        return "failed", "timeout" if not timer.is_alive() else "crashed", None
    finally:
        timer.cancel()
        worker.kill()
        worker.wait()


def outputs(job_id, folder, listed, tool):
    files = []
    for index, entry in enumerate(listed):
        path = os.path.join(folder, "out", str(index))
        name = entry.get("name") if isinstance(entry, dict) else None
        files.append({
            "name": name or "result-%d.%s" % (index + 1, tool.get("output", "bin")),
            "type": output_type(name or "", tool),
            "size": os.path.getsize(path) if os.path.exists(path) else 0,
            "path": "%s%s/files/%d" % (JOBS_PREFIX, job_id, index),
        })
    return files


def output_type(name, tool):
    extension = os.path.splitext(name)[1].lstrip(".").lower() or tool.get("output", "")
    return {"pdf": "application/pdf", "jpg": "image/jpeg", "jpeg": "image/jpeg",
            "png": "image/png", "zip": "application/zip", "txt": "text/plain"} \
        .get(extension, "application/octet-stream")
