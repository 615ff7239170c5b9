// Starts the C++ MCP test server and connects the official TypeScript SDK client to it.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { SSEClientTransport } from '@modelcontextprotocol/sdk/client/sse.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

export const serverBinary =
  process.env.MCP_TEST_SERVER ?? path.join(root, 'build/src/mcpservermanager/testserver/mcp_test_server');

// Runs the server (or another test server binary) over HTTP (streamable or SSE); resolves
// once it listens.
export async function startServer(args = [], binary = serverBinary, env = process.env) {
  const proc = spawn(binary, ['--address', '127.0.0.1:0', ...args], {
    stdio: ['ignore', 'pipe', 'inherit'],
    env,
  });
  const lines = createInterface({ input: proc.stdout });
  const address = await new Promise((resolve, reject) => {
    proc.once('error', reject);
    proc.once('exit', (code) => reject(new Error(`${path.basename(binary)} exited with ${code}`)));
    lines.once('line', (line) => resolve(line.replace('listening on ', '').trim()));
  });
  return {
    proc,
    address,
    port: Number(address.split(':').pop()),
    url: `http://${address}/mcp`,
    rssKiB() {
      const status = readFileSync(`/proc/${proc.pid}/status`, 'utf8');
      return Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
    },
    async stop() {
      if (proc.exitCode !== null) return;
      const exited = new Promise((resolve) => proc.once('exit', resolve));
      proc.kill('SIGTERM');
      await exited;
    },
  };
}

export function newClient() {
  return new Client({ name: 'orlune-e2e', version: '1.0.0' }, { capabilities: {} });
}

export async function connectHttp(server) {
  const client = newClient();
  const transport = new StreamableHTTPClientTransport(new URL(server.url));
  await client.connect(transport);
  return { client, transport };
}

export async function connectSse(server) {
  const client = newClient();
  const transport = new SSEClientTransport(new URL(`http://${server.address}/mcp/sse`));
  await client.connect(transport);
  return { client, transport };
}

export async function connectStdio(args = []) {
  const client = newClient();
  const transport = new StdioClientTransport({
    command: serverBinary,
    args: ['--transport', 'stdio', ...args],
    stderr: 'inherit',
  });
  await client.connect(transport);
  return { client, transport };
}

// The parsed JSON of the test server's "stats" tool.
export async function stats(client) {
  const result = await client.callTool({ name: 'stats', arguments: {} });
  return JSON.parse(result.content[0].text);
}
