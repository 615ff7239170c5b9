// Lists the tools of an MCP server with the official client and writes their names, as a
// JSON list, to a file:  node tests/e2e/mcp_list_tools.mjs URL OUTPUT
// A URL ending in /sse is reached over server-sent events, any other over streamable HTTP.
import { writeFileSync } from 'node:fs';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { SSEClientTransport } from '@modelcontextprotocol/sdk/client/sse.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const [address, output] = process.argv.slice(2);
const url = new URL(address);
const transport = url.pathname.endsWith('/sse')
  ? new SSEClientTransport(url)
  : new StreamableHTTPClientTransport(url);
const client = new Client({ name: 'orlune-list-tools', version: '1.0.0' });
await client.connect(transport);
const { tools } = await client.listTools();
writeFileSync(output, JSON.stringify(tools.map((t) => t.name)));
await client.close();
