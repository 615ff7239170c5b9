// Tool calls per second and median latency of the echo tool over streamable HTTP, with the
// official TypeScript SDK client against the C++ MCP test server.
//
//   node bench/mcp_echo.mjs [build dir]      (default: build)
//
// Latency: one session, calls one after another. Throughput: 16 sessions calling at once.
// Both with event-stream answers (the default) and with JSON answers.
import { setMaxListeners } from 'node:events';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// The SDK client adds an abort listener per request while answers are pending; thousands of
// calls on few sessions trip Node's leak warning, which says nothing about the server.
setMaxListeners(0);

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
process.env.MCP_TEST_SERVER ??= path.join(
  path.resolve(root, process.argv[2] ?? 'build'),
  'src/mcpservermanager/testserver/mcp_test_server',
);
const { connectHttp, startServer } = await import('../tests/e2e/mcp_helpers.mjs');

const WARMUP = 300;
const SEQUENTIAL = 3000;
const SESSIONS = 16;
const PER_SESSION = 1000;

async function echo(client, text) {
  const result = await client.callTool({ name: 'echo', arguments: { text } });
  if (result.content[0].text !== text) throw new Error('wrong echo');
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

async function measure(label, args) {
  const server = await startServer(['--transport', 'http', ...args]);
  try {
    const { client, transport } = await connectHttp(server);
    for (let i = 0; i < WARMUP; i += 1) await echo(client, `w${i}`);
    const latencies = [];
    for (let i = 0; i < SEQUENTIAL; i += 1) {
      const start = process.hrtime.bigint();
      await echo(client, `s${i}`);
      latencies.push(Number(process.hrtime.bigint() - start) / 1e6);
    }
    latencies.sort((a, b) => a - b);
    await transport.terminateSession();
    await client.close();

    const sessions = await Promise.all(Array.from({ length: SESSIONS }, () => connectHttp(server)));
    const start = process.hrtime.bigint();
    await Promise.all(
      sessions.map(async ({ client }, s) => {
        for (let i = 0; i < PER_SESSION; i += 1) await echo(client, `c${s}-${i}`);
      }),
    );
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    for (const { client, transport } of sessions) {
      await transport.terminateSession();
      await client.close();
    }
    console.log(
      `${label}: median ${percentile(latencies, 50).toFixed(3)} ms, p90 ${percentile(latencies, 90).toFixed(3)} ms` +
        ` (1 session, ${SEQUENTIAL} calls); ${Math.round((SESSIONS * PER_SESSION) / seconds)} calls/s` +
        ` (${SESSIONS} sessions x ${PER_SESSION} calls)`,
    );
  } finally {
    await server.stop();
  }
}

await measure('mcp_echo event-stream answers', []);
await measure('mcp_echo JSON answers', ['--json-response']);
