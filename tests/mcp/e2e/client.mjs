// Drives `parvel --mcp` with the official MCP client, as an AI app would: the bridge finds no
// running Parvel, starts one hidden, and relays the session to its socket.
//   node client.mjs /path/to/parvel
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const parvel = process.argv[2];
assert.ok(parvel, "usage: node client.mjs PARVEL_EXECUTABLE");

const home = fs.mkdtempSync(path.join(os.tmpdir(), "parvel-e2e-"));
const runtime = path.join(home, "runtime");
fs.mkdirSync(runtime, { mode: 0o700 });
const settingsFile = path.join(home, ".config", "Parvel", "Parvel.json");
fs.mkdirSync(path.dirname(settingsFile), { recursive: true });
fs.writeFileSync(settingsFile, JSON.stringify({ mcpEnabled: true }));

const stderr = [];
let appPid = null;

// The application the bridge started: the one process with our private HOME and "--hidden".
function findApp() {
  for (const pid of fs.readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      const cmdline = fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
      const environ = fs.readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");
      if (cmdline.includes("--hidden") && environ.includes(`HOME=${home}`))
        return { pid: Number(pid), environ };
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return null;
}

async function stopApp() {
  if (!appPid) return;
  try {
    process.kill(appPid, "SIGTERM");
  } catch {
    return;
  }
  for (let i = 0; i < 50; i++) {
    try {
      process.kill(appPid, 0);
    } catch {
      return;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  try {
    process.kill(appPid, "SIGKILL");
  } catch {}
}

async function main() {
  const transport = new StdioClientTransport({
    command: parvel,
    args: ["--mcp"],
    env: {
      HOME: home,
      PATH: process.env.PATH,
      DISPLAY: process.env.DISPLAY ?? "",
      XAUTHORITY: process.env.XAUTHORITY ?? "",
      XDG_RUNTIME_DIR: runtime,
      // What an AI app's configuration might add: none of it may reach the application, and
      // this platform name would stop it from starting at all.
      QT_QPA_PLATFORM: "no-such-platform",
      PARVEL_STARTUP_TRACE: "exit",
      LD_LIBRARY_PATH: "/nonexistent",
    },
    stderr: "pipe",
  });
  transport.stderr?.on("data", (chunk) => stderr.push(chunk.toString()));

  const client = new Client({ name: "parvel-e2e", version: "1.0.0" });
  await client.connect(transport);

  assert.deepEqual(client.getServerVersion(), { name: "parvel", title: "Parvel", version: client.getServerVersion().version });
  assert.match(client.getServerVersion().version, /^\d+\.\d+/);
  assert.match(client.getInstructions(), /^Parvel is a PDF editor on this computer\. /);
  assert.deepEqual(client.getServerCapabilities(), {
    tools: { listChanged: false },
    prompts: { listChanged: false },
  });

  const app = findApp();
  assert.ok(app, "the bridge should have started Parvel with our HOME");
  appPid = app.pid;
  for (const name of ["QT_QPA_PLATFORM", "PARVEL_STARTUP_TRACE", "LD_LIBRARY_PATH"])
    assert.ok(!app.environ.some((e) => e.startsWith(`${name}=`)), `${name} reached the application`);

  const socketFolder = path.join(home, ".local", "share", "Parvel");
  assert.equal(fs.statSync(socketFolder).mode & 0o777, 0o700);
  assert.equal(fs.statSync(path.join(socketFolder, "mcp.sock")).mode & 0o777, 0o600);

  await client.ping();

  const { tools } = await client.listTools();
  const echo = tools.find((t) => t.name === "echo");
  assert.ok(echo, "the echo tool is listed");
  assert.equal(echo.description.endsWith(" Runs on this computer."), true);
  assert.deepEqual(echo.inputSchema.required, ["text"]);
  assert.equal(echo.annotations.readOnlyHint, true);
  assert.equal(echo.annotations.idempotentHint, true);

  const { prompts } = await client.listPrompts();
  assert.deepEqual(prompts.map((p) => p.name), ["contract_for_signature", "clean_before_sending", "fill_and_sign"]);
  const prompt = await client.getPrompt({ name: "fill_and_sign", arguments: { path: "/tmp/form.pdf" } });
  assert.equal(prompt.messages[0].role, "user");
  assert.match(prompt.messages[0].content.text, /^With Parvel, open \/tmp\/form\.pdf \(list_form_fields\)/);

  const secret = "a/b é 🙂 secret-hunter2";
  const called = await client.callTool({ name: "echo", arguments: { text: secret } });
  assert.deepEqual(called, { content: [{ type: "text", text: secret }], isError: false });
  const missing = await client.callTool({ name: "echo", arguments: {} });
  assert.deepEqual(missing, { content: [{ type: "text", text: 'Missing "text".' }], isError: true });
  const unknown = await client.callTool({ name: "nope", arguments: {} });
  assert.equal(unknown.isError, true);

  await assert.rejects(client.listResourceTemplates(), (error) => error.code === -32601);

  // Two calls logged, newest first, without what was sent.
  const stored = JSON.parse(fs.readFileSync(settingsFile, "utf8")).mcpActivity;
  const log = JSON.parse(Buffer.from(stored.$data, "base64").toString("utf8"));
  assert.deepEqual(log.map((e) => [e.client, e.tool, e.ok]), [
    ["parvel-e2e", "echo", false],
    ["parvel-e2e", "echo", true],
  ]);
  assert.ok(!JSON.stringify(log).includes("hunter2"), "the activity log holds the tool's arguments");

  await client.close();
}

const timer = setTimeout(() => {
  console.error("timed out\n" + stderr.join(""));
  process.exit(2);
}, 90_000);

let status = 0;
try {
  await main();
  console.log("MCP end-to-end: passed");
} catch (error) {
  console.error(error);
  console.error("bridge stderr:\n" + stderr.join(""));
  status = 1;
} finally {
  if (!appPid) appPid = findApp()?.pid ?? null;
  await stopApp();
  clearTimeout(timer);
  fs.rmSync(home, { recursive: true, force: true });
}
process.exit(status);
