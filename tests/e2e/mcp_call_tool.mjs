// Calls one tool of an MCP server with the official client and writes the text of its
// answer to a file:  node tests/e2e/mcp_call_tool.mjs URL TOOL OUTPUT
// A tool that the server does not list yet (its gene still loading) is called once the
// server says its tool list changed and lists it.
import { writeFileSync } from 'node:fs';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { ToolListChangedNotificationSchema } from '@modelcontextprotocol/sdk/types.js';

const [address, tool, output] = process.argv.slice(2);
const client = new Client({ name: 'orlune-call-tool', version: '1.0.0' });
let changed = () => {};
client.setNotificationHandler(ToolListChangedNotificationSchema, () => changed());
await client.connect(new StreamableHTTPClientTransport(new URL(address)));

const listed = async () => (await client.listTools()).tools.some((t) => t.name === tool);
while (!(await listed())) {
  await new Promise((resolve, reject) => {
    changed = resolve;
    setTimeout(() => reject(new Error(`no tool ${tool} within 20 s`)), 20000).unref();
  });
}
const result = await client.callTool({ name: tool, arguments: {} });
writeFileSync(output, result.content.map((c) => c.text ?? '').join(''));
await client.close();
