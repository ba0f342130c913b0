#!/usr/bin/env python3
# A stand-in worker for the engine's pool tests: it speaks the worker protocol and runs a few
# scripted tools whose timing and failures the tests choose through the options.
import json
import os
import shutil
import sys
import time


def send(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


send({"kind": "ready", "version": os.environ.get("FAKE_VERSION", "fake-1")})
for line in sys.stdin:
    call = json.loads(line)
    if call.get("call") == "tools":
        marker = os.environ.get("FAKE_DIE_ON_TOOLS_ONCE")
        if marker and not os.path.exists(marker):
            open(marker, "w").close()
            os._exit(9)
        tools = os.environ.get("FAKE_TOOLS")
        send({"kind": "tools",
              "tools": json.loads(tools) if tools else ["echo", "sleep", "gate", "crash", "fail", "names", "raw"]})
        continue
    job, out = call["job"], call["outDir"]
    o, jid, slug = job["o"], job["id"], job["slug"]
    if slug == "echo":
        send({"kind": "progress", "id": jid, "file": 0, "files": 0, "frac": 0.5})
        for i, path in enumerate(call["inputs"]):
            shutil.copyfile(path, os.path.join(out, str(i)))
        send({"kind": "result", "id": jid, "outputs": [{"name": f["name"]} for f in job["files"]]})
    elif slug == "sleep":
        time.sleep(float(o.get("seconds", 1)))
        send({"kind": "result", "id": jid, "outputs": []})
    elif slug == "gate":
        if "partial" in o:  # a first output written before the run can end
            with open(os.path.join(out, "0"), "w") as f:
                f.write(o["partial"])
        while not os.path.exists(o["gate"]):
            time.sleep(0.02)
        send({"kind": "result", "id": jid, "outputs": []})
    elif slug == "crash":
        os._exit(9)
    elif slug == "fail":
        send({"kind": "error", "id": jid, "message": o.get("message", "")})
    elif slug == "names":
        names = json.loads(o["names"])
        for i, _ in enumerate(names):
            with open(os.path.join(out, str(i)), "w") as f:
                f.write(str(i))
        send({"kind": "result", "id": jid,
              "outputs": [({"name": n} if n is not None else {}) for n in names]})
    elif slug == "raw":
        send({"kind": "result", "id": jid, "outputs": json.loads(o["reply"])})
