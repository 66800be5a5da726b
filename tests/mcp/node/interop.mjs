// Drives brenlo-mcp with the official MCP TypeScript SDK client through its stdio transport,
// against a stand-in for the browser that speaks the local agent socket's frames: a 4-byte
// big-endian length, then one JSON object.
//
//   node interop.mjs PATH-TO-brenlo-mcp

import assert from "node:assert/strict";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport, getDefaultEnvironment } from "@modelcontextprotocol/sdk/client/stdio.js";

const program = process.argv[2];
const deadline = setTimeout(() => {
  console.error("interop: timed out");
  process.exit(1);
}, 60_000);

function frame(object) {
  const body = Buffer.from(JSON.stringify(object), "utf8");
  const header = Buffer.alloc(4);
  header.writeUInt32BE(body.length);
  return Buffer.concat([header, body]);
}

const tabs = { tabs: [{ tab: "A1", title: "Example", url: "https://example.com/a", window: "W1", selected: true, loading: false }] };
const requests = [];

function reply(request) {
  switch (request.name) {
    case "browser_tabs": return tabs;
    case "browser_screenshot": return { png: "iVBORw0KGgo=", tab: request.arguments.tab };
    default: return { error: "No agent tab with this ID." };
  }
}

const runtime = fs.mkdtempSync(path.join(os.tmpdir(), "brenlo-interop-"));
fs.chmodSync(runtime, 0o700);
const socketPath = path.join(runtime, "brenlo.sock");
const browser = net.createServer((connection) => {
  let data = Buffer.alloc(0);
  connection.on("data", (chunk) => {
    data = Buffer.concat([data, chunk]);
    if (data.length < 4) return;
    const size = data.readUInt32BE(0);
    if (data.length < 4 + size) return;
    const request = JSON.parse(data.subarray(4, 4 + size).toString("utf8"));
    requests.push(request);
    connection.end(frame(reply(request)));
  });
});
await new Promise((resolve) => browser.listen(socketPath, resolve));

let failed = 0;
const client = new Client({ name: "sdk-interop", version: "1.0.0" });
try {
  // The SDK starts servers with only a few variables of its own environment; the runtime
  // directory is added so that this run has a socket of its own.
  const transport = new StdioClientTransport({
    command: program,
    args: [],
    env: { ...getDefaultEnvironment(), XDG_RUNTIME_DIR: runtime },
    stderr: "inherit",
  });
  await client.connect(transport);
  assert.deepEqual(client.getServerVersion(), { name: "Brenlo", version: "0.10.0" });
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
  assert.match(client.getInstructions(), /^Enable Agents in Brenlo\./);

  await client.ping();

  const { tools } = await client.listTools();
  assert.equal(tools.length, 28);
  assert.equal(tools[0].name, "browser_inbox");
  assert.equal(tools[27].name, "browser_close");
  const navigate = tools.find((tool) => tool.name === "browser_navigate");
  assert.deepEqual(navigate.inputSchema.required, ["tab", "url"]);
  assert.equal(navigate.annotations.readOnlyHint, false);

  const listed = await client.callTool({ name: "browser_tabs", arguments: {} });
  assert.equal(listed.isError, undefined);
  assert.deepEqual(listed.structuredContent, tabs);
  assert.equal(listed.content[0].type, "text");
  assert.deepEqual(JSON.parse(listed.content[0].text), tabs);

  const shot = await client.callTool({ name: "browser_screenshot", arguments: { tab: "A1" } });
  assert.deepEqual(shot.content, [{ type: "image", data: "iVBORw0KGgo=", mimeType: "image/png" }]);

  const refused = await client.callTool({ name: "browser_close", arguments: { tab: "Z9" } });
  assert.equal(refused.isError, true);
  assert.deepEqual(refused.content, [{ type: "text", text: "No agent tab with this ID." }]);

  const invalid = await client.callTool({ name: "browser_open", arguments: { url: "ftp://example.com/" } });
  assert.equal(invalid.isError, true);
  assert.equal(invalid.content[0].text, "Use a full HTTP(S) URL without embedded credentials or brenlo://playground");

  assert.deepEqual(requests.map((r) => r.name), ["browser_tabs", "browser_screenshot", "browser_close"]);
  for (const request of requests) {
    assert.equal(request.peer.name, "sdk-interop");
    assert.match(request.peer.id, /^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$/);
  }
  assert.deepEqual(requests[1].arguments, { tab: "A1" });
} catch (error) {
  failed = 1;
  console.error(error);
} finally {
  await client.close();
  browser.close();
  fs.rmSync(runtime, { recursive: true, force: true });
  clearTimeout(deadline);
}
console.log(`sdk interop: ${1 - failed} passed, ${failed} failed`);
process.exit(failed);
