"""The phone app's uploads, for the cloud emulator.

The companion phone app puts the PDFs it scans or receives into the folder "From iPhone" at the
top of the account's files, through the ordinary file endpoints. Tests can't run the phone app, so
a control hook does what its upload does, with the upload time they choose:

POST /__emulator/phone/upload {"name", "createdAt"?, "base64"? | "text"?, "folder"?}

puts a file into the top-level folder named "folder" (default "From iPhone", made when missing)
and answers {"id", "folder"}. POST /__emulator/phone/clear {"folder"?} removes that top-level
folder (every one of the name) with its files, so each test starts from an empty phone folder. "createdAt" is stored as given (any text, so tests can also send
dates the client must treat as unreadable); without it the file gets the current time.
"""

import base64
import binascii
import os
import secrets

E = None   # the emulator module, set by install()
FJ = None  # files_jobs, whose store and name rules the uploads share

PHONE_FOLDER = "From iPhone"


def install(emulator, files_jobs):
    global E, FJ
    E = emulator
    FJ = files_jobs
    E.control_route("POST", "phone/upload")(phone_upload)
    E.control_route("POST", "phone/clear")(phone_clear)


def phone_upload(emulator, value):
    name = value.get("name")
    folder_name = value.get("folder", PHONE_FOLDER)
    for text in (name, folder_name):
        problem = FJ.bad_name(text)
        if problem:
            return E.error_reply(400, "badRequest", problem)
    created = value.get("createdAt")
    if created is not None and not isinstance(created, str):
        return E.error_reply(400, "badRequest", "createdAt is a text.")
    if "base64" in value:
        try:
            body = base64.b64decode(value["base64"], validate=True)
        except (binascii.Error, TypeError):
            return E.error_reply(400, "badRequest", "base64 does not decode.")
    else:
        text = value.get("text", "%PDF-1.4\n%%EOF\n")
        if not isinstance(text, str):
            return E.error_reply(400, "badRequest", "text is a text.")
        body = text.encode("utf-8")
    if len(body) > FJ.MAX_UPLOAD_BYTES:
        return E.error_reply(413, "tooLarge", "This file is too large.")
    file_id = "f-" + secrets.token_hex(8)
    with emulator.state.lock:
        data = emulator.state.data
        data.setdefault("folders", {})
        data.setdefault("files", {})
        folder_id = next((fid for fid, f in data["folders"].items()
                          if f["name"] == folder_name and f.get("parentId") is None
                          and f.get("space") is None), None)
        if folder_id is None:
            folder_id = "d-" + secrets.token_hex(8)
            data["folders"][folder_id] = {"name": folder_name, "parentId": None, "space": None}
        folder = os.path.join(emulator.state.folder, "files")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, file_id), "wb") as f:
            f.write(body)
        data["files"][file_id] = {"name": name, "size": len(body), "type": "application/pdf",
                                  "folder": folder_id, "space": None,
                                  "createdAt": created if created is not None else FJ.now_text()}
        emulator.state.save()
    return E.json_reply(201, {"id": file_id, "folder": folder_id})


def phone_clear(emulator, value):
    folder_name = value.get("folder", PHONE_FOLDER)
    with emulator.state.lock:
        data = emulator.state.data
        folders = data.setdefault("folders", {})
        files = data.setdefault("files", {})
        gone = {fid for fid, f in folders.items()
                if f["name"] == folder_name and f.get("parentId") is None}
        for fid in gone:
            del folders[fid]
        for file_id in [i for i, f in files.items() if f.get("folder") in gone]:
            del files[file_id]
            try:
                os.remove(os.path.join(emulator.state.folder, "files", file_id))
            except FileNotFoundError:
                pass
        emulator.state.save()
    return E.Reply(204)
