"""The service's web tool pages, as a web tool window of the app drives them.

GET /<slug> and /fr/<slug> serve one page per tool of the catalogue. The page has the parts the
app relies on: site chrome that the window hides (.site-header, .site-footer, .site-banner,
.skip-link, aside.ha), a "main" whose first child is the hero (.tool-hero with a .privacy-pill),
the tool right after it, and more sections below. Its file input is taken over by the page's
script a moment after load (it gains an own "__reactProps…" property, as a framework's would);
only then does a change event do anything. Chosen files go to the service as a job through
fetch under /api/ (so the app's token reaches the service only through the page), and each
result comes back as a download named by the job.
"""

import html
import json
import re

SLUG = re.compile(r"^/(?:fr/)?([a-z0-9][a-z0-9-]{0,80})$")

PAGE = """<!doctype html>
<html lang="{lang}"><head><meta charset="utf-8"><title>{name}</title>
<style>body{{font-family:sans-serif;margin:0}} main{{padding:24px}}
.tool-hero{{padding:48px 0}} .privacy-pill{{border-radius:12px;background:#eef;padding:2px 8px}}</style>
</head><body>
<a class="skip-link" href="#main">Skip to content</a>
<div class="site-banner">Try the desktop app</div>
<header class="site-header"><a href="/">Home</a> <a href="/pricing">Pricing</a></header>
<main id="main">
  <section class="tool-hero"><h1>{name}</h1>
    <span class="privacy-pill"><b>&#128274;</b> Files are processed in your browser</span></section>
  <section class="tool-body">
    <input type="file" id="files" multiple>
    <p id="status">Waiting for files</p>
  </section>
  <section class="tool-more"><h2>How it works</h2><p>Pick a file and get the result.</p>
    <a id="outside" href="/pricing">Pricing</a></section>
</main>
<aside class="ha">An ad</aside>
<footer class="site-footer">Footer</footer>
<script>
const SLUG = {slug_json};
function status(text) {{ document.getElementById('status').textContent = text; }}
async function runOn(files) {{
  status('Working');
  try {{
    for (const file of files) {{
      const form = new FormData();
      form.append('tool', SLUG);
      form.append('options', '{{}}');
      form.append('files', file, file.name);
      let reply = await fetch('/api/app/jobs?wait=25', {{ method: 'POST', body: form }});
      let job = await reply.json();
      while (reply.ok && (job.status === 'queued' || job.status === 'running')) {{
        await new Promise(function (r) {{ setTimeout(r, 300); }});
        reply = await fetch('/api/app/jobs/' + job.id);
        job = await reply.json();
      }}
      if (!reply.ok || job.status !== 'done') {{ status('Failed: ' + (job.error || reply.status)); return; }}
      for (const out of job.files) {{
        const bytes = await fetch(out.path);
        if (!bytes.ok) {{ status('Failed: ' + bytes.status); return; }}
        const link = document.createElement('a');
        link.href = URL.createObjectURL(await bytes.blob());
        link.download = out.name;
        document.body.appendChild(link);
        link.click();
      }}
    }}
    status('Done');
  }} catch (e) {{ status('Failed: ' + e); }}
}}
// The framework takes the input over a moment after load; a change before that goes unheard.
window.addEventListener('load', function () {{
  setTimeout(function () {{
    const input = document.getElementById('files');
    input['__reactProps$emulator'] = {{ onChange: true }};
    input.addEventListener('change', function () {{ runOn(Array.from(input.files)); }});
    document.body.dataset.ready = 'true';
  }}, 200);
}});
</script>
</body></html>
"""


def install(emulator):
    """Registers the pages with the emulator module (which runs as __main__). Installed last:
    the catch-all prefix only answers paths no other endpoint took."""
    global E
    E = emulator
    E.route_prefix("GET", "/")(tool_page)


def tool_page(request):
    match = SLUG.match(request.path)
    tools = {tool["slug"]: tool for tool in request.emulator.catalogue["tools"]}
    if not match or match.group(1) not in tools:
        return E.error_reply(
            404, "notFound", "No such endpoint: GET %s" % request.path)
    tool = tools[match.group(1)]
    lang = "fr" if request.path.startswith("/fr/") else "en"
    name = tool["nameFr"] if lang == "fr" else tool["name"]
    if isinstance(name, dict):
        name = name.get("@" + lang, name.get("@en", ""))
    body = PAGE.format(lang=lang, name=html.escape(name), slug_json=json.dumps(tool["slug"]))
    return E.Reply(200, body, "text/html; charset=utf-8")
