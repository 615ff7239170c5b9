// 200 concurrent streamable-HTTP sessions, each making 50 tool calls: every call answers,
// every session and task is gone afterwards, and a second round leaves the server's
// resident memory where the first left it.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { connectHttp, startServer, stats } from './mcp_helpers.mjs';

const SESSIONS = 200;
const CALLS = 50;
// Memory that a second identical round may add: allocator and page-cache noise is far
// below this, while a leak of even 1 KiB per call (10,000 calls) would exceed it.
const MARGIN_KIB = 8 * 1024;

let server;
before(async () => {
  server = await startServer(['--transport', 'http', '--heartbeat-ms', '60000']);
});
after(async () => server.stop());

async function round() {
  let errors = 0;
  await Promise.all(
    Array.from({ length: SESSIONS }, async (_, s) => {
      const { client, transport } = await connectHttp(server);
      for (let i = 0; i < CALLS; i += 1) {
        const text = `s${s}c${i}`;
        try {
          const result = await client.callTool({ name: 'echo', arguments: { text } });
          if (result.content[0].text !== text) errors += 1;
        } catch {
          errors += 1;
        }
      }
      await transport.terminateSession();
      await client.close();
    }),
  );
  return errors;
}

test('200 sessions x 50 calls: no error and no leak', { timeout: 600000 }, async (t) => {
  assert.equal(await round(), 0);
  const first = server.rssKiB();
  assert.equal(await round(), 0);
  const second = server.rssKiB();
  t.diagnostic(`server RSS after round 1: ${first} KiB, after round 2: ${second} KiB`);

  const { client, transport } = await connectHttp(server);
  const left = await stats(client);
  await transport.terminateSession();
  await client.close();
  assert.equal(left.sessions, 1, 'only the session asking is open');
  assert.equal(left.tasks, 0);
  assert.ok(
    second - first < MARGIN_KIB,
    `resident memory grew from ${first} KiB to ${second} KiB over the second round`,
  );
});
